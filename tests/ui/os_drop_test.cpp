/*
 * Sends hand-made drag and drop events into a small window and checks what the router reports for
 * them. Each event goes to the widget Qt would choose, in that widget's coordinates, so the router
 * has to find both the zone and the point in the window. Drops carrying local files reach the
 * handlers subscribed for the zone, and hovers are gathered in one list as short strings. A leave
 * is reported only after the event loop turns, so the cases settle before they judge the list.
 */
#include "ui/os_drop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "ui_test_env.h"

namespace reelmint::test {
namespace {

// A window with a library zone (a label and a text field inside), a track zone and an
// area that is no zone, routed as the main window routes its drags.
class OsDropRouterTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_unique<QWidget>();
        window->setAcceptDrops(true);
        window->resize(400, 300);
        library = new QWidget(window.get());
        library->setGeometry(0, 0, 200, 200);
        // The property is what makes a widget a zone. The label and the field carry none, so a
        // point over either one belongs to the library around them.
        library->setProperty(TOVEL_DROP_PROPERTY, QStringLiteral("library"));
        label = new QLabel(QStringLiteral("clips"), library);
        label->setGeometry(10, 10, 100, 50);
        field = new QLineEdit(library);
        field->setGeometry(10, 100, 150, 30);
        track = new QWidget(window.get());
        track->setGeometry(200, 0, 200, 200);
        track->setProperty(TOVEL_DROP_PROPERTY, QStringLiteral("track"));
        window->show();
        router = startOsDropRouter(window.get());
        overs = onOsDragOver([this](const std::optional<OsDragOver>& over) {
            // A hover is written as its zone and point, such as "library@20,20"; an empty value
            // means the drag is gone and is written as "left".
            hovers.push_back(over ? over->target + "@" + std::to_string(over->x) + "," +
                                        std::to_string(over->y)
                                  : std::string("left"));
        });
    }
    void TearDown() override {
        // The router is stopped before the window it was started on is destroyed.
        router.reset();
        window.reset();
        UiTest::TearDown();
    }

    static std::unique_ptr<QMimeData> urls(const QStringList& links) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const QString& link : links) list.push_back(QUrl(link));
        data->setUrls(list);
        // The text field takes its text from here, so the case without local files can see that
        // the drop reached it.
        data->setText(links.join(QLatin1Char('\n')));  // as file managers offer it
        return data;
    }

    // What Qt does for a drag at a window point: the event goes to the deepest widget
    // there that takes drops, in its own coordinates. Returns whether it was accepted.
    QWidget* receiverAt(QPoint point) {
        // At {20, 20} the label and the library refuse drops, so the climb ends at the window. At
        // {20, 110} the text field accepts them and gets the event itself. Where no child lies
        // under the point, the window is the answer.
        QWidget* widget = window->childAt(point);
        while (widget && !widget->acceptDrops()) widget = widget->parentWidget();
        return widget ? widget : window.get();
    }
    bool send(QEvent::Type type, QPoint point, const QMimeData& data) {
        QWidget* to = receiverAt(point);
        // For {20, 110} the field's corner at {10, 100} is taken off, so the event carries {10,
        // 10}.
        const QPointF local = to->mapFrom(window.get(), point);
        if (type == QEvent::Drop) {
            QDropEvent drop(local, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(to, &drop);
            return drop.isAccepted();
        }
        if (type == QEvent::DragEnter) {
            QDragEnterEvent enter(local.toPoint(), Qt::CopyAction | Qt::LinkAction, &data,
                                  Qt::LeftButton, {});
            QApplication::sendEvent(to, &enter);
            return enter.isAccepted();
        }
        // Whatever is neither a drop nor an enter is sent as a move.
        QDragMoveEvent move(local.toPoint(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                            {});
        QApplication::sendEvent(to, &move);
        return move.isAccepted();
    }
    void leave(QWidget* from) {
        QDragLeaveEvent event;
        QApplication::sendEvent(from, &event);
    }
    void settle() { QCoreApplication::processEvents(); }

    std::unique_ptr<QWidget> window;
    QWidget* library = nullptr;
    QLabel* label = nullptr;
    QLineEdit* field = nullptr;
    QWidget* track = nullptr;
    Subscription router;
    Subscription overs;
    std::vector<std::string> hovers;
};

TEST_F(OsDropRouterTest, DropsReachTheZoneUnderThePointWithTheirLocalPaths) {
    struct Case {
        QPoint point;
        std::string target;
        QWidget* element;
    };
    // The points cover the label, bare library, the text field, the track and the strip below y =
    // 200, where no zone lies and both the target and the element are empty.
    const std::vector<Case> cases{{{20, 20}, "library", library},
                                  {{150, 150}, "library", library},
                                  {{20, 110}, "library", library},
                                  {{300, 50}, "track", track},
                                  {{300, 250}, "", nullptr}};
    // Two of the four links are local: "%20" is decoded to a space and the host "localhost" counts
    // as this machine. The web link and the one on another host are left out.
    const auto data = urls(
        {QStringLiteral("file:///media/a%20b.mp4"), QStringLiteral("https://example.com/c.mp4"),
         QStringLiteral("file://localhost/media/d.mov"), QStringLiteral("file://nas/share/e.mp4")});
    for (const Case& c : cases) {
        std::vector<OsDrop> libraryDrops;
        std::vector<OsDrop> trackDrops;
        std::vector<OsDrop> noZoneDrops;
        // The subscriptions end with each pass of the loop, so a drop is never counted by the
        // handlers of an earlier case.
        auto a = onOsDrop("library", [&](const OsDrop& d) { libraryDrops.push_back(d); });
        auto b = onOsDrop("track", [&](const OsDrop& d) { trackDrops.push_back(d); });
        auto n = onOsDrop("", [&](const OsDrop& d) { noZoneDrops.push_back(d); });
        EXPECT_TRUE(send(QEvent::DragEnter, c.point, *data));
        EXPECT_TRUE(send(QEvent::Drop, c.point, *data));

        const auto& got = c.target == "library" ? libraryDrops
                          : c.target == "track" ? trackDrops
                                                : noZoneDrops;
        ASSERT_EQ(got.size(), 1u) << c.target;
        EXPECT_EQ(libraryDrops.size() + trackDrops.size() + noZoneDrops.size(), 1u);
        EXPECT_EQ(got[0].paths, (std::vector<std::string>{"/media/a b.mp4", "/media/d.mov"}));
        EXPECT_EQ(got[0].target, c.target);
        EXPECT_EQ(got[0].element.data(), c.element);
        // The point is expected in window coordinates, even when the event went to the text field
        // with coordinates of its own.
        EXPECT_EQ(QPoint(got[0].x, got[0].y), c.point);
    }
    // The text field under the drop got nothing from it.
    EXPECT_EQ(field->text(), QString());
}

TEST_F(OsDropRouterTest, DragsWithoutLocalFilesPassToTheWidgets) {
    auto drops = onOsDrop("library", [](const OsDrop&) { ADD_FAILURE() << "routed"; });
    for (const QString& link :
         {QStringLiteral("https://example.com/a.mp4"), QStringLiteral("file://nas/share/a.mp4")}) {
        // A drop inserts into the text already there, so the first link has to go before the
        // second is compared.
        field->clear();
        const auto data = urls({link});
        EXPECT_TRUE(send(QEvent::DragEnter, {20, 110}, *data));
        send(QEvent::DragMove, {20, 110}, *data);
        send(QEvent::Drop, {20, 110}, *data);
        EXPECT_EQ(field->text(), link);  // the field handled it as it handles any text
    }
    // A hover reported late would only show after a turn of the loop, so the empty list is checked
    // after one.
    settle();
    EXPECT_TRUE(hovers.empty());
}

TEST_F(OsDropRouterTest, CrossingChildrenIsNoLeaveLeavingTheWindowIs) {
    const auto data = urls({QStringLiteral("file:///media/a.mp4")});
    send(QEvent::DragEnter, {20, 20}, *data);
    send(QEvent::DragMove, {25, 30}, *data);
    // Into the text field and on to the track: Qt says leave, then enter, each time.
    leave(window.get());
    send(QEvent::DragEnter, {20, 110}, *data);
    leave(field);
    send(QEvent::DragEnter, {300, 50}, *data);
    settle();
    EXPECT_EQ(hovers, (std::vector<std::string>{"library@20,20", "library@25,30", "library@20,110",
                                                "track@300,50"}));
    leave(window.get());
    EXPECT_EQ(hovers.size(), 4u);  // not before the turn ends
    settle();
    EXPECT_EQ(hovers.back(), "left");
    // Together with the check before it, this shows that leaving the window adds exactly one
    // entry.
    EXPECT_EQ(hovers.size(), 5u);
}

TEST_F(OsDropRouterTest, StoppedRouterRoutesNothing) {
    // The hover subscription is still alive, so the empty list at the end comes from the stopped
    // router and not from a missing listener.
    router.reset();
    auto drops = onOsDrop("library", [](const OsDrop&) { ADD_FAILURE() << "routed"; });
    const auto data = urls({QStringLiteral("file:///media/a.mp4")});
    send(QEvent::DragEnter, {20, 20}, *data);
    send(QEvent::Drop, {20, 20}, *data);
    settle();
    EXPECT_TRUE(hovers.empty());
}

}  // namespace
}  // namespace reelmint::test
