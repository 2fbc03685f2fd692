// The library panel in a window with the desktop drop router and a stand-in timeline lane,
// over a real project folder linked through the host's media probe.
#include "ui/files/file_tree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "host/lib/host_bridge.h"
#include "host/lib/host_commands.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "media/catalogue_rows.h"
#include "platform/desktop_store.h"
#include "store/chat/chat_store.h"
#include "store/editor/editor_store.h"
#include "store/import_jobs.h"
#include "store/project_notice.h"
#include "support/artifacts.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "tools/host/host_fs.h"
#include "ui/clip_drop.h"
#include "ui/files/import_progress.h"
#include "ui/os_drop.h"
#include "ui/theme.h"

namespace reelmint::test {
namespace {

// The themed application and a settings store of its own, so no test touches the user's.
class UiTest : public ::testing::Test {
protected:
    // The theme is applied once per program, on the first call, because a static initialiser runs
    // a single time and the application object has to exist by then. The settings store is
    // replaced for every test and the former one kept for TearDown.
    void SetUp() override {
        static const bool themed = (theme::applyTheme(*qApp), true);
        (void)themed;
        ASSERT_TRUE(dir.isValid());
        storage = std::make_shared<LocalStorage>(dir.filePath("prefs.ini"));
        previous = LocalStorage::setShared(storage);
    }
    void TearDown() override { LocalStorage::setShared(previous); }

    // Declared before the stores, so it is destroyed after them and the settings file's folder is
    // still there when its store goes.
    QTemporaryDir dir;
    std::shared_ptr<LocalStorage> storage;
    std::shared_ptr<LocalStorage> previous;
};

// A timeline lane as far as the tree cares: a "track" zone that records clip drops.
class FakeLane : public QWidget {
public:
    explicit FakeLane(QWidget* parent) : QWidget(parent) {
        // The drop router recognises zones by this property, so a plain widget can take the place
        // of a timeline lane.
        setProperty(TOVEL_DROP_PROPERTY, QStringLiteral("track"));
    }
    // The media reference and the point of each drop, in the lane's own coordinates.
    std::vector<std::pair<std::string, QPoint>> drops;

protected:
    // The cast is valid only after the type check, since the clip drop has an event type of its
    // own. Returning true marks the event as handled; all other events take the normal path.
    bool event(QEvent* e) override {
        if (e->type() == ClipDropEvent::eventType()) {
            auto* drop = static_cast<ClipDropEvent*>(e);
            drops.emplace_back(drop->ref(), drop->point());
            return true;
        }
        return QWidget::event(e);
    }
};

// A catalogue row for media that stays outside the project: the path is absolute and external is
// set. Whether the item counts as offline then depends on a file existing at that path.
Json linked(const std::string& id, const std::string& path, const std::string& name) {
    return Json{
        {"id", id}, {"filename", name}, {"path", path}, {"kind", "video"}, {"external", true}};
}

// Wires a real FileTree to a project in a temporary folder. Host calls go to a local command
// object, file access passes through a wrapper that can be told to fail, and each finished listing
// raises a counter. Tests change files or the catalogue on disk, call relist() and then look at
// the models, the menus or the message.
class FileTreeTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        QDir().mkpath(QString::fromStdString(project + "/library"));
        // The overrides come before the tree is built, because the tree starts working with the
        // project as soon as it exists.
        bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(commands)));
        progress.emplace(importProgressSeam().overrideForScope(importJobsProgressSink()));
        // Real files, but any named operation can be made to fail and later healed, which is how
        // the error messages are reached.
        fs = std::make_shared<FaultyFs>(std::make_shared<HostFs>());
        store = ProjectStoreAccess::create(project, fs);
        // The same store is returned for every project id, so the "p1" given to the tree needs no
        // registration.
        provider.emplace(editorStoreSeam().overrideForScope(
            EditorStoreProvider{[this](const std::string&) { return store; }, {}}));
        useProjectNotice().clear();

        window.resize(900, 560);
        window.setAcceptDrops(true);  // as the main window does
        tree = new FileTree("p1", &window);
        tree->setGeometry(0, 0, 300, 560);
        lane = new FakeLane(&window);
        lane->setGeometry(400, 200, 480, 60);
        QObject::connect(tree, &FileTree::listed, [this] { ++listings; });
        // The router stays active for as long as this subscription is held.
        router = startOsDropRouter(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Takes in the first listing, so that a test's own counting starts from a quiet tree.
        settle();
    }
    void TearDown() override {
        // A listing still under way uses the store and the fixture's members, so it has to end
        // before they go. Running out of the five seconds counts as a failure.
        EXPECT_TRUE(drainDetachedTasks(std::chrono::seconds(5)));  // a listing still running
        // Dropped while the window it watches still exists.
        router.reset();
        useProjectNotice().clear();
        UiTest::TearDown();
    }

    // Writes a file under the temporary folder, making its parents, and returns the absolute path.
    // Names under "project/library/" land in the library, others stand for media elsewhere on the
    // disk. The default contents are not real video.
    std::string file(const std::string& rel, const std::string& contents = "footage") {
        const QString path = temp.filePath(QString::fromStdString(rel));
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents.data(), qint64(contents.size()));
        return path.toStdString();
    }
    // Replaces the whole catalogue with these rows. The file is written behind the tree's back, so
    // a test has to call relist() before it expects to see them.
    void catalogue(const std::vector<Json>& rows) {
        Json doc = emptyCatalogue();
        for (const Json& row : rows) doc["clips"].push_back(row);
        QFile out(QString::fromStdString(catalogueFilePath(project)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(toJsonText(doc)));
    }
    // Reads the file itself, not the tree's view of it, so a test sees what was really saved. A
    // missing or unreadable catalogue counts as empty.
    Json rows() const {
        QFile in(QString::fromStdString(catalogueFilePath(project)));
        if (!in.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(in.readAll().toStdString())
            .value_or(Json::object())
            .value("clips", Json::array());
    }
    // Lists again and waits for the answer.
    void relist() {
        // The count is taken before the refresh, so an answer that arrives quickly is not missed.
        const int before = listings;
        tree->refresh();
        ASSERT_TRUE(spinUntil([&] { return listings > before; }));
    }
    // Waits up to 300 ms for a listing but does not fail without one, which suits the places where
    // none may be due. Use relist() where a listing must come.
    void settle() {
        const int before = listings;
        spinUntil([&] { return listings > before; }, std::chrono::milliseconds(300));
        QCoreApplication::processEvents();
    }
    std::vector<std::string> gridNames() const {
        std::vector<std::string> names;
        auto* model = tree->grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names.push_back(model->index(row, 0).data().toString().toStdString());
        return names;
    }
    // Gives an invalid index when no tile has the name.
    QModelIndex tile(const std::string& name) const {
        auto* model = tree->grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString().toStdString() == name)
                return model->index(row, 0);
        return {};
    }
    // A point of the window at the centre of a tile.
    QPoint tileCentre(const std::string& name) const {
        // The grid reports rectangles in its viewport's coordinates. They are mapped to the window
        // because the drag tests send their mouse events to the native window.
        const QRect r = tree->grid()->visualRect(tile(name));
        return tree->grid()->viewport()->mapTo(&window, r.center());
    }
    QWindow* win() { return window.windowHandle(); }

    // A desktop drag of `paths` over the window point, as Qt delivers it.
    bool osDrag(QEvent::Type type, QPoint point, const std::vector<std::string>& paths) {
        // The data lives on this stack frame. That is enough because sendEvent() returns only
        // after the handlers have run, but a handler that kept the pointer would be left with a
        // dangling one.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& p : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        data.setUrls(urls);
        // The widget under the point need not accept drops, so the search climbs to the nearest
        // parent that does and falls back to the window. The position is then converted to that
        // widget's coordinates.
        QWidget* to = window.childAt(point);
        while (to && !to->acceptDrops()) to = to->parentWidget();
        if (!to) to = &window;
        const QPoint local = to->mapFrom(&window, point);
        if (type == QEvent::Drop) {
            QDropEvent drop(local, Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(to, &drop);
            return drop.isAccepted();
        }
        // Enter and move share one event class here, told apart by the type passed in. The result
        // says whether the receiver accepted the drag at this point.
        QDragMoveEvent move(local, Qt::CopyAction, &data, Qt::LeftButton, {}, type);
        QApplication::sendEvent(to, &move);
        return move.isAccepted();
    }
    void osLeave() {
        QDragLeaveEvent leave;
        QApplication::sendEvent(&window, &leave);
        QCoreApplication::processEvents();
    }

    void rightClickTile(const std::string& name) {
        const QRect r = tree->grid()->visualRect(tile(name));
        QTest::mouseClick(tree->grid()->viewport(), Qt::RightButton, {}, r.center());
    }
    // Null when no menu is open or when it has no entry with exactly this text, including any
    // check mark or padding.
    QAction* menuAction(const QString& text) const {
        if (!tree->menu()) return nullptr;
        for (QAction* a : tree->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    std::vector<QString> menuTexts() const {
        std::vector<QString> texts;
        if (tree->menu())
            for (QAction* a : tree->menu()->actions())
                if (!a->isSeparator()) texts.push_back(a->text());
        return texts;
    }
    void runAction(const QString& text) {
        QAction* action = menuAction(text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        // Read before the trigger, so a copy that finishes at once still counts. A test that
        // copies must have connected actionDone to the done counter, or the wait below runs out.
        const int before = done;
        action->trigger();
        tree->menu()->close();
        // "Link Media…" is not waited for, because it first opens a picker and the caller has to
        // choose a file. The remaining actions used here take effect at once.
        if (text == QStringLiteral("Copy into project")) {
            ASSERT_TRUE(spinUntil([&] { return done > before; }));
        }
    }

    QTemporaryDir temp;
    std::string project;
    // Declared before the override that refers to it and so destroyed after it. The window comes
    // later still, so the tree goes first, while all the overrides stand.
    HostCommands commands;
    std::optional<Seam<HostBridge>::Override> bridge;
    std::optional<Seam<ImportProgressSink>::Override> progress;
    std::shared_ptr<FaultyFs> fs;
    ProjectStorePtr store;
    std::optional<Seam<EditorStoreProvider>::Override> provider;
    QWidget window;
    FileTree* tree = nullptr;
    FakeLane* lane = nullptr;
    Subscription router;
    int listings = 0;
    // Counts finished menu actions, in the tests that connect actionDone to it.
    int done = 0;
};

TEST_F(FileTreeTest, DesktopDropLinksOnlyTheMediaAndRefreshes) {
    const std::string a = file("drop/a.mp4");
    const std::string b = file("drop/b.mov", "other footage");
    const std::string notes = file("drop/notes.txt", "words");
    const QPoint over = tree->mapTo(&window, QPoint(150, 300));

    EXPECT_TRUE(osDrag(QEvent::DragEnter, over, {a, b, notes}));
    EXPECT_TRUE(tree->highlighted());
    // Taken just before the drop, so that an earlier listing cannot satisfy the wait.
    const int before = listings;
    EXPECT_TRUE(osDrag(QEvent::Drop, over, {a, b, notes}));
    EXPECT_FALSE(tree->highlighted());
    ASSERT_TRUE(spinUntil([&] { return listings > before && !tree->loading(); }));
    settle();
    // Three files were dropped and two rows exist: the text file was skipped without failing the
    // others or raising a notice.
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"a.mp4", "b.mov"}));
    EXPECT_FALSE(useProjectNotice().message().has_value());

    // Only a text file and a folder: nothing imported, the highlight gone.
    QDir().mkpath(temp.filePath("drop/folder.mp4"));
    const std::string folder = temp.filePath("drop/clips").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    osDrag(QEvent::DragEnter, over, {notes, folder});
    // The highlight follows the position of the drag and not its contents: it shows although
    // nothing here can be imported. The sorting out happens at the drop.
    EXPECT_TRUE(tree->highlighted());
    osDrag(QEvent::Drop, over, {notes, folder});
    // No listing is expected after this drop, so waiting for one would fail. This gives an
    // unwanted import the time to show itself.
    settle();
    EXPECT_FALSE(tree->highlighted());
    EXPECT_FALSE(tree->loading());
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(FileTreeTest, DropLabelShowsExactlyWhileTheTargetIsTheLibrary) {
    const std::string a = file("drop/a.mp4");
    auto* label = tree->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QLabel* dropLabel = nullptr;
    for (QLabel* l : tree->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Drop to import")) dropLabel = l;
    ASSERT_NE(dropLabel, nullptr);
    (void)label;
    struct Step {
        QEvent::Type type;
        QPoint point;
        bool shown;
    };
    // The tree covers x from 0 to 299 over the full height and the lane the area from (400, 200)
    // to (879, 259). The points thus go from tree to tree, to the lane, to bare window and back.
    const std::vector<Step> steps{{QEvent::DragEnter, {150, 300}, true},
                                  {QEvent::DragMove, {20, 10}, true},
                                  {QEvent::DragMove, {500, 220}, false},  // over the lane
                                  {QEvent::DragMove, {600, 450}, false},  // over no zone
                                  {QEvent::DragMove, {100, 100}, true}};
    // All the steps belong to one drag without a leave in between, so the label must go and come
    // back on moves alone.
    for (const Step& step : steps) {
        osDrag(step.type, step.point, {a});
        EXPECT_EQ(tree->highlighted(), step.shown) << step.point.x();
        EXPECT_EQ(dropLabel->isVisible(), step.shown) << step.point.x();
    }
    osLeave();
    EXPECT_FALSE(dropLabel->isVisible());
}

TEST_F(FileTreeTest, ItemMenuRelinksAndSaysHowMany) {
    struct Case {
        std::vector<std::string> offline;  // names under gone/, the first one picked
        std::vector<std::string> present;  // of those, the ones found beside the picked file
        const char* message;
    };
    const std::vector<Case> cases{
        {{"a.mp4"}, {"a.mp4"}, "Relinked 1 file."},
        {{"a.mp4", "b.mp4", "c.mp4"}, {"a.mp4", "b.mp4", "c.mp4"}, "Relinked 3 files."},
        {{"a.mp4", "b.mp4", "c.mp4"}, {"a.mp4", "b.mp4"}, "Relinked 2; 1 still offline."}};
    // Gives each round a folder of its own. Otherwise c.mp4 from the second round would lie beside
    // the picked file in the third, where it has to stay offline.
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        std::vector<Json> entries;
        // The id uses the first letter of the name, so a.mp4 becomes media_a. Names within one
        // case therefore need different first letters.
        for (const std::string& name : c.offline)
            entries.push_back(
                linked("media_" + name.substr(0, 1),
                       temp.filePath("gone/" + QString::fromStdString(name)).toStdString(), name));
        catalogue(entries);
        std::string picked;
        // The first file made is the one picked, and the rest are left for the relink to find
        // beside it.
        for (const std::string& name : c.present) {
            const std::string path = file("found" + std::to_string(round) + "/" + name);
            if (picked.empty()) picked = path;
        }
        relist();
        rightClickTile(c.offline[0]);
        // "Link Media…" is offered because the file of this item is missing. The end of the test
        // checks that it is gone once the file has been found.
        ASSERT_EQ(menuTexts(), (std::vector<QString>{QStringLiteral("Add to chat"),
                                                     QStringLiteral("Link Media…"),
                                                     QStringLiteral("Copy into project")}));
        runAction(QStringLiteral("Link Media…"));
        ASSERT_NE(tree->relinkPicker(), nullptr);
        EXPECT_EQ(tree->relinkPicker()->windowTitle(),
                  QStringLiteral("Locate \"%1\"").arg(QString::fromStdString(c.offline[0])));
        EXPECT_EQ(tree->relinkPicker()->windowModality(), Qt::WindowModal);
        QObject::connect(tree, &FileTree::actionDone, [this] { ++done; });
        const int before = done;
        // Emitting the picker's signal by hand stands for the user's choice, so no file dialog has
        // to be operated.
        Q_EMIT tree->relinkPicker()->fileSelected(QString::fromStdString(picked));
        tree->relinkPicker()->close();
        ASSERT_TRUE(spinUntil([&] { return done > before; }));
        // Picking one file also relinks the missing ones found in its folder. In the last case
        // a.mp4 and b.mp4 are there and c.mp4 is not, which gives 2 relinked and 1 offline.
        EXPECT_EQ(tree->message().toStdString(), c.message);
    }
    // A present item offers no relink.
    settle();
    rightClickTile("a.mp4");
    EXPECT_EQ(menuTexts(), (std::vector<QString>{QStringLiteral("Add to chat"),
                                                 QStringLiteral("Copy into project")}));
    tree->menu()->close();
}

TEST_F(FileTreeTest, RelinkAndCopyInFailuresAreShown) {
    QObject::connect(tree, &FileTree::actionDone, [this] { ++done; });
    const std::string present = file("outside/here.mp4");
    catalogue({linked("media_h", present, "here.mp4"),
               linked("media_g", temp.filePath("gone/lost.mp4").toStdString(), "lost.mp4")});
    relist();

    // The file exists outside the project, so this copy succeeds and gives the message that the
    // failures below are told apart from.
    rightClickTile("here.mp4");
    runAction(QStringLiteral("Copy into project"));
    EXPECT_EQ(tree->message(), QStringLiteral("Copied into the project."));

    rightClickTile("lost.mp4");
    // The source file does not exist, so the copy must fail. The exact wording is left open: it
    // has to say something, and not the success text.
    runAction(QStringLiteral("Copy into project"));
    EXPECT_FALSE(tree->message().isEmpty());
    EXPECT_NE(tree->message(), QStringLiteral("Copied into the project."));

    // A click dismisses the box.
    QPushButton* box = nullptr;
    // The message box is a button without a handle in the tree's interface, so it is found by its
    // accessible name.
    for (QPushButton* b : tree->findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Library message")) box = b;
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(tree->message().isEmpty());

    // The file system fails under both: each says what went wrong.
    fs->failOperation("readTextFile");
    fs->failOperation("copyFile");
    rightClickTile("lost.mp4");
    runAction(QStringLiteral("Link Media…"));
    const int before = done;
    Q_EMIT tree->relinkPicker()->fileSelected(QString::fromStdString(present));
    tree->relinkPicker()->close();
    ASSERT_TRUE(spinUntil([&] { return done > before; }));
    EXPECT_TRUE(tree->message().startsWith(QStringLiteral("Couldn't relink: ")))
        << tree->message().toStdString();
    // Listing needs to read again, while copyFile keeps failing for the last step.
    fs->healOperation("readTextFile");
    relist();
    // A row with a new id and name, because the first item has already been copied into the
    // project.
    catalogue({linked("media_h2", present, "here again.mp4")});
    relist();
    rightClickTile("here again.mp4");
    runAction(QStringLiteral("Copy into project"));
    EXPECT_TRUE(tree->message().startsWith(QStringLiteral("Couldn't copy into the project: ")))
        << tree->message().toStdString();
}

TEST_F(FileTreeTest, AddToChatStagesAMediaMention) {
    // Placed in the library folder without a catalogue row. Such a file is listed all the same and
    // is referred to by its path relative to the project.
    file("project/library/still.png");
    relist();
    // The chat store is shared, so mentions are cleared before the count and again at the end.
    activeChatStore()->clearMentions();
    rightClickTile("still.png");
    runAction(QStringLiteral("Add to chat"));
    const auto& staged = activeChatStore()->state().pendingMentions;
    ASSERT_EQ(staged.size(), 1u);
    // A mention is one of several types, so the check for null comes before any field is read.
    const auto* media = std::get_if<MediaMention>(&staged[0]);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->ref, "library/still.png");
    EXPECT_EQ(media->name, std::optional<std::string>("still.png"));
    EXPECT_EQ(media->mediaKind, std::optional<std::string>("image"));
    activeChatStore()->clearMentions();
}

TEST_F(FileTreeTest, LibraryDragDeliversOneClipDropToTheLane) {
    // The mouse events below go to the native window and not to a widget, so Qt itself decides who
    // receives them, as in real use.
    file("project/library/clip.mp4");
    relist();
    const QPoint from = tileCentre("clip.mp4");

    // A 4 px wobble is a click: it selects for the source monitor and drops nothing.
    QTest::mousePress(win(), Qt::LeftButton, {}, from);
    QTest::mouseMove(win(), from + QPoint(4, 4));
    QTest::mouseRelease(win(), Qt::LeftButton, {}, from + QPoint(4, 4));
    EXPECT_EQ(getState().selectedLibraryRef, std::optional<std::string>("library/clip.mp4"));
    EXPECT_TRUE(lane->drops.empty());

    // Onto the lane: one clip drop with the ref and the point in the lane.
    const QPoint onLane = lane->mapTo(&window, QPoint(120, 30));
    QTest::mousePress(win(), Qt::LeftButton, {}, from);
    // The first move takes the pointer far enough from the press to start a drag, and the second
    // carries it to the target.
    QTest::mouseMove(win(), from + QPoint(30, 0));
    QTest::mouseMove(win(), onLane);
    QTest::mouseRelease(win(), Qt::LeftButton, {}, onLane);
    ASSERT_EQ(lane->drops.size(), 1u);
    EXPECT_EQ(lane->drops[0].first, "library/clip.mp4");
    // The point arrives in the lane's coordinates although the mouse moved in those of the window.
    EXPECT_EQ(lane->drops[0].second, QPoint(120, 30));

    // Anywhere else: nothing.
    const QPoint nowhere(600, 450);
    QTest::mousePress(win(), Qt::LeftButton, {}, from);
    QTest::mouseMove(win(), from + QPoint(30, 0));
    QTest::mouseMove(win(), nowhere);
    QTest::mouseRelease(win(), Qt::LeftButton, {}, nowhere);
    // Still the one drop from before: releasing over bare window adds nothing.
    EXPECT_EQ(lane->drops.size(), 1u);
    // The selection lives in a shared store and would otherwise reach the next test.
    activeEditorStore()->setSelectedLibraryRef(std::nullopt);
}

TEST_F(FileTreeTest, ViewsMenuAndListRows) {
    // The sizes are chosen for the texts at the end: 1572864 bytes are 1.5 x 1024 x 1024 and read
    // "1.5M", while 1536 bytes are 1.5 x 1024 and read "2K", rounded to a whole number.
    file("project/library/Sub/Deeper/deep.mp4", std::string(1572864, 'x'));
    file("project/library/Sub/inner.wav", std::string(1536, 'x'));
    file("project/library/small.png", std::string(1023, 'x'));
    relist();
    EXPECT_EQ(tree->view(), LibraryView::Thumbnails);
    // The thumbnails show files from all depths in one flat row of tiles, without the folders.
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"deep.mp4", "inner.wav", "small.png"}));

    // A point just above the bottom edge, clear of the few tiles at the top, so the menu is the
    // one for the view and not for an item.
    const QPoint empty = tree->grid()->viewport()->rect().bottomLeft() + QPoint(10, -10);
    QTest::mouseClick(tree->grid()->viewport(), Qt::RightButton, {}, empty);
    EXPECT_EQ(menuTexts(),
              (std::vector<QString>{QStringLiteral("✓ Thumbnails"), QStringLiteral("   List"),
                                    QStringLiteral("Import media…")}));
    // The unchecked entry is padded with three spaces to line up with the check mark, and the
    // lookup compares the text as it is.
    runAction(QStringLiteral("   List"));
    EXPECT_EQ(tree->view(), LibraryView::List);
    // The choice is saved at once, here in the test's own settings file.
    EXPECT_EQ(LocalStorage::shared().getItem(LIBRARY_VIEW_KEY), std::optional<std::string>("list"));
    EXPECT_TRUE(tree->list()->isVisible());

    QTreeView* list = tree->list();
    // Row 0 is the folder: folders come before files at each level, which is also why inner.wav is
    // row 1 within "Sub".
    const QModelIndex sub = list->model()->index(0, 0);
    ASSERT_EQ(sub.data().toString(), QStringLiteral("Sub"));
    // Top-level folders start open and deeper ones closed.
    EXPECT_TRUE(list->isExpanded(sub));
    const QModelIndex deeper = list->model()->index(0, 0, sub);
    ASSERT_EQ(deeper.data().toString(), QStringLiteral("Deeper"));
    EXPECT_FALSE(list->isExpanded(deeper));
    const QModelIndex inner = list->model()->index(1, 0, sub);
    EXPECT_EQ(formatFileSize(inner.data(SizeRole).toULongLong()), "2K");
    // Read through the model, so it works although the folder above it is closed in the view.
    const QModelIndex deep = list->model()->index(0, 0, deeper);
    EXPECT_EQ(formatFileSize(deep.data(SizeRole).toULongLong()), "1.5M");
}

class ImportProgressTest : public UiTest {
protected:
    void TearDown() override {
        // Loops over a copy, because finish() removes the job from the list being walked. The jobs
        // are shared, and leftovers would show up as cards in the next test.
        for (const ImportJob& job : std::vector<ImportJob>(useImportJobs().jobs()))
            useImportJobs().finish(job.path);
        UiTest::TearDown();
    }
};

TEST_F(ImportProgressTest, CardsFollowTheJobsAndLetClicksThrough) {
    QWidget window;
    window.resize(800, 500);
    auto* below = new QPushButton(QStringLiteral("below"), &window);
    // Placed under the bottom left corner, where the cards appear. The cards are created later and
    // so lie on top of the button.
    below->setGeometry(0, 380, 400, 120);
    int clicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++clicks; });
    auto* cards = new ImportProgress(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(cards->isVisible());
    EXPECT_EQ(cards->accessibleName(), QStringLiteral("importing media"));

    useImportJobs().begin("/media/long take.mov");
    ASSERT_EQ(cards->cards().size(), 1u);
    // Refers into the list of cards, so it is used only until the job is finished further down.
    const ImportProgress::Card& card = cards->cards()[0];
    EXPECT_TRUE(cards->isVisible());
    EXPECT_EQ(cards->geometry().left(), ImportProgress::MARGIN_PX);
    // QRect::bottom() is top + height - 1, so 1 is added before comparing with the window's height
    // less the margin.
    EXPECT_EQ(cards->geometry().bottom() + 1, window.height() - ImportProgress::MARGIN_PX);
    EXPECT_EQ(cards->width(), ImportProgress::WIDTH_PX);
    EXPECT_EQ(card.name->text(), QStringLiteral("long take.mov"));
    EXPECT_EQ(card.status->text(), QStringLiteral("analysing…"));
    // No amount is known yet, so the bar pulses until the first progress report arrives.
    EXPECT_TRUE(card.bar->pulsing());

    useImportJobs().progress("/media/long take.mov", 42, 100);
    EXPECT_EQ(card.status->text(), QStringLiteral("42%"));
    EXPECT_FALSE(card.bar->pulsing());
    // The text changes at once but the bar eases to its width, so its fraction is waited for, with
    // a little slack for rounding.
    ASSERT_TRUE(spinUntil([&] { return card.bar->shownFraction() >= 0.42 - 1e-9; }));

    useImportJobs().progress("/media/long take.mov", 100, 100);
    // A full amount does not end the job. The card returns to the text for work of unknown length
    // and stays until finish().
    EXPECT_EQ(card.status->text(), QStringLiteral("analysing…"));

    // The cards never take the pointer: a click on one reaches the button under it.
    const QPoint onCard = cards->geometry().center();
    ASSERT_TRUE(below->geometry().contains(onCard));
    // Sent to the native window so that Qt looks up the receiver. A click sent straight to the
    // button would pass even if the cards were in the way.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onCard);
    EXPECT_EQ(clicks, 1);

    useImportJobs().finish("/media/long take.mov");
    EXPECT_FALSE(cards->isVisible());
}

TEST_F(FileTreeTest, Screenshot) {
    file("project/library/beach.mp4");
    file("project/library/interview.mov");
    QImage still(320, 180, QImage::Format_RGB32);
    // A strong blue, 160 above its red, which the tile can be recognised by later.
    still.fill(QColor(40, 140, 200));
    ASSERT_TRUE(still.save(temp.filePath("project/library/logo.png")));
    file("project/library/theme.mp3");
    catalogue({linked("media_g", temp.filePath("gone/b-roll.mp4").toStdString(), "b-roll.mp4")});
    relist();
    tree->grid()->setCurrentIndex(tile("beach.mp4"));
    auto* cards = new ImportProgress(&window);
    useImportJobs().begin("/media/wedding full.mov");
    useImportJobs().begin("/media/drone.mp4");
    useImportJobs().progress("/media/drone.mp4", 42, 100);
    const std::string a = file("drop/a.mp4");
    // The drag is left hanging over the library so that the picture includes the drop highlight.
    osDrag(QEvent::DragEnter, tree->mapTo(&window, QPoint(150, 300)), {a});
    ASSERT_TRUE(tree->highlighted());
    QTest::qWait(ImportProgress::EASE_MS + 50);
    // The still's own picture shows on its tile, once decoded.
    const QPoint logo = tileCentre("logo.png") + QPoint(20, 0);
    // The thumbnail is decoded in the background, so the window is grabbed again until the pixel
    // turns clearly blue. The margin of 80 leaves room for scaling and blending.
    EXPECT_TRUE(spinUntil([&] {
        const QColor seen = window.grab().toImage().pixelColor(logo);
        return seen.blue() > seen.red() + 80;
    })) << window.grab().toImage().pixelColor(logo).name().toStdString();
    const QString path = artifactPath(QStringLiteral("file-tree.png"));
    ASSERT_TRUE(window.grab().save(path));
    osLeave();
    // This fixture does not clear the shared import jobs in its TearDown, so the test ends its
    // own.
    useImportJobs().finish("/media/wedding full.mov");
    useImportJobs().finish("/media/drone.mp4");
    // Deleting a child takes it off its parent's list, so the window will not delete it a second
    // time.
    delete cards;
}

}  // namespace
}  // namespace reelmint::test
