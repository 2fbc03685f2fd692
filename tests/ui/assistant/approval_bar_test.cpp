// The approval bar: its words for each kind of call, model text shown literally on one
// line, and one answer however the buttons are clicked.
#include "ui/assistant/approval_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "support/source_tree.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// Hosts real bars in a real window and counts their answers. The window owns the layout and the
// bars, so a bar that a test does not delete goes with the window.
class ApprovalBarTest : public ::testing::Test {
protected:
    // Applied once for the suite and needs a running QApplication, since qApp is dereferenced.
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }

    void SetUp() override {
        window.resize(640, 300);
        // The window paints the panel colour itself, so the tint test grabs the bars against that
        // background.
        window.setAutoFillBackground(true);
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, theme::PANEL.toQColor());
        window.setPalette(dark);
        column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch takes the spare height, so bars sit at the bottom at their own height
        // instead of being spread over the 300 pixels.
        column->addStretch(1);
    }

    ApprovalBar* addBar(const Json& pending) {
        auto* bar = new ApprovalBar(
            pending, [this] { ++approvals; }, [this] { ++denials; }, &window);
        column->addWidget(bar);
        // A bar added to a shown window shows at once, laid out.
        bar->show();
        // Runs the layout now instead of on a later event, so sizes and click positions are valid
        // when this returns.
        column->activate();
        return bar;
    }

    void showWindow() {
        window.show();
        // A failure here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    QVBoxLayout* column = nullptr;
    int approvals = 0;
    int denials = 0;
};

// Builds the record a bar is made from. The call id is the same each time, so tests tell bars
// apart by pointer or position and not by id.
Json pendingCall(std::string name, Json args, std::string rationale = "") {
    return {{"call_id", "c1"},
            {"name", std::move(name)},
            {"arguments", std::move(args)},
            {"rationale", std::move(rationale)},
            {"reasoning_summary", Json::array()}};
}

TEST_F(ApprovalBarTest, EachButtonAnswersOnceHoweverItIsClicked) {
    struct Case {
        const char* what;
        bool approve;
        bool doubleClick;
    };
    const Case cases[] = {
        {"Allow clicked", true, false},
        {"Allow double-clicked", true, true},
        {"Deny clicked", false, false},
        {"Deny double-clicked", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters belong to the fixture and outlive each bar, so they start again from zero
        // for every row.
        approvals = denials = 0;
        ApprovalBar* bar = addBar(pendingCall("generate_music", {{"prompt", "calm"}}));
        showWindow();
        Button* button = c.approve ? bar->approveButton() : bar->denyButton();
        QTest::mouseClick(button, Qt::LeftButton);
        if (c.doubleClick) {
            // The second press of a double-click arrives as a double-click event.
            QTest::mouseDClick(button, Qt::LeftButton);
            QTest::mouseRelease(button, Qt::LeftButton);
        }
        // A click on the other button afterwards is no second answer.
        QTest::mouseClick(c.approve ? bar->denyButton() : bar->approveButton(), Qt::LeftButton);
        // Exactly one answer of the chosen kind and none of the other covers both the repeated
        // press and the later click on the opposite button.
        EXPECT_EQ(approvals, c.approve ? 1 : 0);
        EXPECT_EQ(denials, c.approve ? 0 : 1);
        EXPECT_TRUE(bar->answered());
        EXPECT_FALSE(bar->approveButton()->isEnabled());
        EXPECT_FALSE(bar->denyButton()->isEnabled());
        // Removes the bar from the window, so the next row's bar is laid out alone.
        delete bar;
    }
}

// In the first row the prompt wins over the rationale. In the third there is no subject, so the
// rationale is shown with each run of line breaks and spaces folded to a single space. The last
// row has no wording of its own and falls back to the tool's name.
TEST_F(ApprovalBarTest, ShowsTheCallsWordsAndModelTextLiterallyOnOneLine) {
    struct Case {
        const char* what;
        Json pending;
        QString action, detail, because, approve;
    };
    const Case cases[] = {
        {"a paid call names its subject",
         pendingCall("generate_image", {{"prompt", "<img src=x>"}}, "for the intro"),
         "Generate an image", "“<img src=x>”", "This spends your credits.", "Allow"},
        {"a destructive call", pendingCall("library_op", {{"action", "delete"}, {"id", "media_1"}}),
         "Delete media from your library", "",
         "This removes the file and every clip using it. It can't be undone.", "Delete"},
        {"without a subject the rationale is the detail",
         pendingCall("download_video", {{"output_name", "clip"}},
                     "The user asked for\nthe <b>trailer</b>\r\n  today"),
         "Download a video from the internet", "“The user asked for the <b>trailer</b> today”",
         "This pulls a file from the internet onto your computer.", "Allow"},
        {"a call without words keeps its tool name", pendingCall("get_timeline", Json::object()),
         "get_timeline", "", "", "Allow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApprovalBar* bar = addBar(c.pending);
        // Must come before the visibility checks, because Qt reports a child as not visible while
        // its window is hidden.
        showWindow();
        EXPECT_EQ(bar->actionLabel()->text(), c.action);
        // An empty expected text means the label is hidden as well as blank, so it leaves no gap.
        EXPECT_EQ(bar->detailLabel()->isVisible(), !c.detail.isEmpty());
        EXPECT_EQ(bar->detailLabel()->text(), c.detail);
        EXPECT_EQ(bar->becauseLabel()->isVisible(), !c.because.isEmpty());
        EXPECT_EQ(bar->becauseLabel()->text(), c.because);
        EXPECT_EQ(bar->approveButton()->text(), c.approve);
        EXPECT_EQ(bar->denyButton()->text(), "Deny");
        // Painted as text, one line high, never as markup.
        if (!c.detail.isEmpty()) {
            // Equal to the full text, so at this width nothing is cut and the angle brackets
            // remain. A height of one font line rules out wrapping.
            EXPECT_EQ(bar->detailLabel()->shownText(), c.detail);
            EXPECT_EQ(bar->detailLabel()->height(), bar->detailLabel()->fontMetrics().height());
        }
        // Required in every row, including the call that has no words of its own.
        EXPECT_FALSE(bar->accessibleName().isEmpty());
        delete bar;
    }
}

TEST_F(ApprovalBarTest, StackedBarsOnTheirAmberTint) {
    addBar(
        pendingCall("generate_video", {{"prompt",
                                        "A slow aerial shot over a foggy pine forest at sunrise, "
                                        "golden light breaking through, cinematic and calm"}}));
    addBar(pendingCall("library_op", {{"action", "delete"}, {"id", "media_7"}},
                       "The user asked to remove the unused take"));
    showWindow();
    const auto bars = window.findChildren<ApprovalBar*>();
    // Fatal because both bars are indexed below. They come in the order they were added, so the
    // first has the long prompt.
    ASSERT_EQ(bars.size(), 2);
    // The long prompt is cut with an ellipsis rather than wrapped or pushing the buttons.
    const QString shown = bars[0]->detailLabel()->shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_GT(bars[0]->approveButton()->x(), bars[0]->detailLabel()->geometry().right());
    // The layout has no margins, so a bar spans the window from edge to edge even when its text is
    // too long.
    EXPECT_EQ(bars[0]->width(), window.width());

    const QImage shot = window.grab().toImage();
    // Inside a bar the fill is warmer than the panel above it: red over blue.
    const QColor tint = shot.pixelColor(4, bars[1]->geometry().bottom() - 4);
    // The sample is taken 4 pixels in from the left and just above the lower edge of the second
    // bar. Only a difference of more than 8 between red and blue is asked for, so the exact shade
    // may change.
    EXPECT_GT(tint.red() - tint.blue(), 8);
    const QString dir = test::binaryDir() + QStringLiteral("/artifacts");
    // Creates the folder if it is missing, since saving the picture does not do so.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/approval-bars.png")));
}

}  // namespace
}  // namespace reelmint
