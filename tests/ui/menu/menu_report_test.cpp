// "Report a Problem…" through the project's chat to the stand-in backend: a stored report
// closes the dialog and thanks the user; a failed one keeps the dialog and says nothing.
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTest>

#include "api/api_base.h"
#include "store/chat_fixture.h"
#include "store/route_store.h"
#include "support/run_until_done.h"
#include "ui/button.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/toast.h"
#include "ui/report_problem_dialog.h"

namespace reelmint {
namespace {

class MenuReportTest : public test::ChatFixture {
protected:
    MenuReportTest() {
        window.resize(900, 600);
        MenuBarDeps deps;
        deps.routes = &routes;
        // Drops the callback, so a toast never hides by itself here and the case has to clear it.
        deps.timer = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
        bar = new MenuBar(&window, std::move(deps));
        routes.navigate(projectPath(std::string(ID)));
        window.show();
    }

    // Returns once the dialog is no longer busy, whether the report was stored or failed; the
    // caller tells the two apart by the dialog and the toast.
    void report(const QString& text) {
        bar->action("Report a Problem…")->trigger();
        ReportProblemDialog* dialog = bar->reportDialog();
        ASSERT_TRUE(test::spinUntil([&] { return dialog->isVisible(); }));
        QTest::keyClicks(dialog->noteEdit(), text);
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(test::spinUntil([&] { return !dialog->busy(); }, std::chrono::seconds(20)));
    }

    RouteStore routes;
    QMainWindow window;
    MenuBar* bar = nullptr;
};

TEST_F(MenuReportTest, AStoredReportThanksTheUserAFailedOneKeepsTheNote) {
    report("captions vanished");
    EXPECT_FALSE(bar->reportDialog()->isVisible());
    EXPECT_EQ(bar->toast()->text(), "Report sent — thank you");
    ASSERT_EQ(server.count("/telemetry/feedback"), 1u);
    EXPECT_EQ(server.requestsTo("/telemetry/feedback").at(0).json()["kind"], "report");

    // The thanks from the first report would still be up and would spoil the last check, which
    // expects no toast.
    bar->toast()->clear();
    // From here requests go to an address that doesn't answer, so the second report fails without
    // the test server being involved.
    setApiBase(test::unreachableBase());
    report("it broke");
    EXPECT_TRUE(bar->reportDialog()->isVisible());
    // The keys are typed into whatever the field holds, so an exact match also shows that the
    // first note was cleared after it was sent.
    EXPECT_EQ(bar->reportDialog()->note(), "it broke");
    EXPECT_FALSE(bar->toast()->isVisible());
}

}  // namespace
}  // namespace reelmint
