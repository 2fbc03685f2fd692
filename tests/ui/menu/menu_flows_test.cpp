// The menu's flows over a real project folder: its tool host with a scripted export tool on
// the application's export queue, the real bundle packer, links and copies, and Save As over
// a real registry; the test accepts or rejects the real save dialog.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "export/export_queue.h"
#include "lib/async.h"
#include "lib/events.h"
#include "lib/export_dir.h"
#include "lib/subscription.h"
#include "menu_fixture.h"
#include "platform/desktop_store.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "store/close_coordinator.h"
#include "store/editor/upload.h"
#include "support/run_until_done.h"
#include "tools/host/host_context.h"
#include "tools/host/tool_host.h"
#include "ui/export_dialog.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// This one id names the folder under root, the project in the route "/p/film" and the only id the
// store provider answers to, so the three must change together.
constexpr const char* FILM = "film";

// Serves one film project from a temporary folder through two seam overrides, while Save As works
// on a separate registry in the same folder. The flows run as coroutines on the event loop, so a
// case starts one and then spins until its effect shows; checking straight after the start would
// look too early.
class MenuFlowTest : public MenuTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* dir : {"film/internals", "film/library", "out", "media"})
            ASSERT_TRUE(QDir().mkpath(root.filePath(dir)));
        // The tool host and the export job belong to the application, not to the fixture, so
        // whatever an earlier case left in them is dropped before this case begins.
        closeToolHost();
        useExportJob().reset();
        // The factory reads filmStore when it is called, not here, which is why it can be
        // installed before the store is created. A host opened before that assignment would get a
        // context with a null store.
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = filmStore;
                ctx->runner = std::make_shared<ProcessCommandRunner>();
                ctx->baseRunner = ctx->runner;
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));
        filmStore = ProjectStoreAccess::create(filmDir(), std::make_shared<LocalFs>());
        writeCatalogue(Json::array());
        // Any id other than the film's gets a null store from this provider, including the id of
        // the project that the Save As case creates.
        provider.emplace(editorStoreSeam().overrideForScope(EditorStoreProvider{
            [this](const std::string& id) { return id == FILM ? filmStore : nullptr; }, nullptr}));
        setState([this](EditorState& state) {
            state.projectId = FILM;
            state.store = filmStore;
        });
        // The dependencies are handed over by value in mount(), so each replacement has to be made
        // before that call.
        MenuBarDeps given = deps();
        given.projects = &realProjects;
        given.coordinator = &coordinator;
        given.switchTo = [this](std::optional<std::string> target) -> QCoro::Task<void> {
            switched.push_back(target);
            // A target of nullopt means closing the project. With failClose set, the close is left
            // pending and the route stays put; the dereference requires the current route to name
            // a project.
            if (!target && failClose) {
                coordinator.setPending(PendingClose{*currentProjectId(routes.current()), target});
                co_return;
            }
            routes.navigate(projectPath(target));
        };
        mount(std::move(given));
        routes.navigate("/p/film");
        showWindow();
    }

    void TearDown() override {
        // The queued run and the scripted tool both capture this fixture, so the queue has to go
        // quiet and the host has to close before the members they use are destroyed.
        spinUntil([] { return !exportQueue().busy(); });
        closeToolHost();
        setState([](EditorState& state) {
            state.projectId.reset();
            state.store = nullptr;
        });
    }

    std::string filmDir() const { return root.filePath("film").toStdString(); }
    std::string at(const char* rel) const { return root.filePath(rel).toStdString(); }

    void writeFile(const std::string& path, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file when the helper returns. An existing file is replaced, and the parent folder
        // must already exist.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& path) {
        // A file that can't be opened reads as an empty string, the same as an empty file, so a
        // caller that needs the file to exist must check for that.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Replaces the whole catalogue; rows are not added to earlier ones. A row's path is either
    // relative to the project folder or absolute for media kept elsewhere.
    void writeCatalogue(Json rows) {
        writeFile(
            filmDir() + "/internals/library.json",
            Json{{"version", 1}, {"clips", std::move(rows)}, {"folders", Json::array()}}.dump());
    }

    // The one save dialog that is up.
    QFileDialog* saveDialog() {
        // The dialog comes up from the event loop, so this waits for it and returns null if none
        // shows in time. Visibility decides, because a dialog that has been closed can remain a
        // child of the window for a while.
        QFileDialog* found = nullptr;
        spinUntil([&] {
            for (QFileDialog* dialog : window.findChildren<QFileDialog*>())
                if (dialog->isVisible()) found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // Counts without waiting, so the caller must let pending events run first or a dialog about to
    // open is missed.
    int saveDialogsUp() {
        int up = 0;
        for (QFileDialog* dialog : window.findChildren<QFileDialog*>())
            if (dialog->isVisible()) ++up;
        return up;
    }
    // Chooses `path`; an existing file is taken as the user's confirmed choice.
    void pick(QFileDialog* dialog, const std::string& path) {
        // A failed assertion in a helper returns from the helper only; the case itself goes on and
        // fails at its next wait.
        ASSERT_NE(dialog, nullptr);
        // Typed into the name field, as a user would.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(path));
        // QFileDialog makes done() protected while QDialog has it public, so the cast is what
        // allows the call; it is virtual and still runs the file dialog's own version. Going past
        // accept() also avoids the question about overwriting, which would block the case.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    }

    bool toastReads(const QString& text) {
        return spinUntil([&] { return bar->toast()->isVisible() && bar->toast()->text() == text; },
                         20s);
    }

    // The export tool, scripted on the real queue: it refuses, or queues an encode that waits
    // for the test before its progress and before it ends.
    void scriptExport() {
        // Opening the host here builds its context through the factory override, so SetUp must
        // have run. The tool is registered under the film's id because the menu looks for the host
        // of the project in the route.
        openToolHost(FILM)->registry().registerTool(
            "export", [this](Json args, ClientToolContextPtr ctx) -> QCoro::Task<ToolResult> {
                calls.push_back(args);
                // The call is recorded before the refusal is returned, so a refused export still
                // counts in calls, but nothing reaches the queue.
                if (refusal) co_return *refusal;
                ExportSpec job;
                job.store = ctx->store;
                job.destPath = args.value("output_path", at("out/film.mp4"));
                // Stage and destination are the same path because the scripted run writes no file
                // at all; the case checks paths and phases, not output.
                job.stagePath = job.destPath;
                job.filename = "film.mp4";
                job.run = [this](AbortSignalPtr,
                                 ExportProgressFn onProgress) -> QCoro::Task<ExportRunOutcome> {
                    // Tells the case that the queue has really started the run, which happens some
                    // time after the tool was called.
                    encoding = true;
                    // The copy lives in the coroutine's frame while it is suspended and shares its
                    // outcome with the member, so resolving progressGate from the case wakes this
                    // wait.
                    Deferred<void> progress = progressGate;
                    co_await progress;
                    onProgress(RenderProgress{30, 60, 1000, 2, false});
                    Deferred<void> end = endGate;
                    co_await end;
                    co_return ExportRunOutcome{};
                };
                QCoro::Task<ExportSubmission> submit = exportQueue().submitExport(std::move(job));
                const ExportSubmission submission = co_await std::move(submit);
                co_return Json{{"ok", true},
                               {"status", "exporting"},
                               {"job_id", submission.jobId},
                               {"saved_to", "film.mp4"},
                               {"duration_s", 4.0}};
            });
    }

    // Must stay declared before realProjects, whose initializer already asks root for its paths;
    // members are initialized in the order of declaration.
    QTemporaryDir root;
    ProjectsStore realProjects{ProjectRegistry(root.filePath("data/projects").toStdString(),
                                               root.filePath("data/projects.json").toStdString(),
                                               std::make_shared<LocalFs>()),
                               nullptr};
    CloseCoordinator coordinator;
    bool failClose = false;
    ProjectStorePtr filmStore;
    // Optional because the overrides begin in SetUp. They last until the fixture is destroyed,
    // which is after TearDown has closed the host that was built through them.
    std::optional<Seam<HostContextFactory>::Override> factory;
    std::optional<Seam<EditorStoreProvider>::Override> provider;
    std::vector<Json> calls;
    std::optional<Json> refusal;
    bool encoding = false;
    Deferred<void> progressGate;
    Deferred<void> endGate;
};

// Runs four starts in one case: one cancelled, one ignored, one encoded to the end and one
// refused. The gates are resolved once, which is enough because the refused export returns before
// it would wait on them.
TEST_F(MenuFlowTest, ExportAsksWhereFirstThenFollowsTheJob) {
    scriptExport();

    // A cancelled save leaves nothing behind.
    bar->startExport({});
    QFileDialog* dialog = saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Export video");
    EXPECT_EQ(dialog->defaultSuffix(), "mp4");
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("/film.mp4"))
        << dialog->selectedFiles().value(0).toStdString();
    // While it is up the export counts as running: a second Start does nothing.
    bar->startExport({});
    // Gives a wrongly opened second dialog the chance to appear; without this turn of the loop the
    // count of one would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(saveDialogsUp(), 1);
    dialog->reject();
    // The next start would be ignored while this one still counts as asking, so the case waits for
    // the flag to clear, not just for the dialog to close.
    ASSERT_TRUE(spinUntil([&] { return !bar->exportAsking(); }));
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Idle);
    EXPECT_TRUE(calls.empty());

    // A chosen path: the tool gets the settings and the path; the badge follows the job.
    bar->startExport({"720p", "high", 30});
    pick(saveDialog(), at("out/cut.mp4"));
    ASSERT_TRUE(spinUntil([&] { return encoding; }));
    ASSERT_EQ(calls.size(), 1u);
    // Compares the whole object, so an extra argument fails the case as surely as a missing one.
    EXPECT_EQ(calls[0], (Json{{"format", "mp4"},
                              {"resolution", "720p"},
                              {"quality", "high"},
                              {"fps", 30},
                              {"output_path", at("out/cut.mp4")}}));
    EXPECT_TRUE(bar->exportBadge()->isVisible());
    EXPECT_EQ(bar->exportBadge()->text(), "● Exporting…");
    progressGate.resolve();
    // The run sends a single progress report and then stops at the second gate, so the badge holds
    // this text for as long as the case needs to see it.
    ASSERT_TRUE(spinUntil([&] { return bar->exportBadge()->text() == "● Exporting 25%"; }))
        << bar->exportBadge()->text().toStdString();
    endGate.resolve();
    ASSERT_TRUE(spinUntil([] { return useExportJob().job().phase == ExportPhase::Done; }));
    // The tool's reply said "film.mp4", so this full path shows that the job keeps the destination
    // that was chosen and not the name in the reply.
    EXPECT_EQ(useExportJob().job().savedTo, at("out/cut.mp4"));
    EXPECT_EQ(lastExportDir(), at("out"));
    EXPECT_FALSE(bar->exportBadge()->isVisible());

    // No frame rate chosen: no "fps"; a refusal ends the job "failed".
    useExportJob().reset();
    refusal = Json{{"ok", false}, {"error", "timeline is empty — add clips before rendering"}};
    bar->startExport({"source", "medium", std::nullopt});
    QFileDialog* third = saveDialog();
    ASSERT_NE(third, nullptr);
    // The remembered folder is offered next time.
    EXPECT_EQ(third->selectedFiles().value(0).toStdString(), at("out/film.mp4"));
    pick(third, at("out/again.mp4"));
    ASSERT_TRUE(spinUntil([] { return useExportJob().job().phase == ExportPhase::Failed; }));
    EXPECT_EQ(useExportJob().job().error, "timeline is empty — add clips before rendering");
    // The cancelled start never reached the tool, so the encoded export and this refused one make
    // two.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].contains("fps"));
}

TEST_F(MenuFlowTest, BundleReportsMissingFilesAndKeepsAnEarlierFileOnFailure) {
    writeFile(at("film/library/media_a.png"), "png bytes");
    // The first row points at the file just written inside the project, while the other two name
    // absolute paths that were never created. That gives the toast its three clips with two
    // missing.
    writeCatalogue(Json::array(
        {{{"id", "media_a"}, {"filename", "a.png"}, {"path", "library/media_a.png"}},
         {{"id", "media_b"}, {"filename", "b.mp4"}, {"path", at("media/gone-b.mp4")}},
         {{"id", "media_c"}, {"filename", "c.mp4"}, {"path", at("media/gone-c.mp4")}}}));

    choose("Export Project Bundle (.zip)…");
    QFileDialog* dialog = saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Export project bundle");
    EXPECT_EQ(dialog->selectedFiles().value(0).section('/', -1), "film.reelmint.zip");
    pick(dialog, at("out/film.reelmint.zip"));
    EXPECT_TRUE(toastReads("Saved film.reelmint.zip (3 clips, 2 missing)"));
    ASSERT_FALSE(timers.empty());
    EXPECT_EQ(timers.back().delay, TOAST_LONG);
    // The fixture's timer only records the callback, so the toast stays up until the case fires
    // it, with no real waiting.
    timers.back().fire();
    EXPECT_FALSE(bar->toast()->isVisible());

    // Over the size limit: the pack fails before writing, the earlier file stays as it was.
    const std::string earlier = readFile(at("out/film.reelmint.zip"));
    // A missing file would read as an empty string, and the comparison after the failed pack could
    // then pass without any bundle having been kept.
    ASSERT_FALSE(earlier.empty());
    {
        QFile huge(root.filePath("film/library/media_h.mov"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // Growing the file by resize sets its length without writing 3 GiB of data, on file
        // systems that support sparse files. The LL suffix matters, since 3 << 30 is 3221225472
        // and does not fit a 32-bit int.
        ASSERT_TRUE(huge.resize(3LL << 30));
    }
    ASSERT_EQ(QFileInfo(root.filePath("film/library/media_h.mov")).size(), 3LL << 30);
    writeCatalogue(Json::array(
        {{{"id", "media_h"}, {"filename", "huge.mov"}, {"path", "library/media_h.mov"}}}));
    choose("Export Project Bundle (.zip)…");
    // The same path as the first bundle, so a pack that opened its target too early would damage
    // the file being compared.
    pick(saveDialog(), at("out/film.reelmint.zip"));
    ASSERT_TRUE(spinUntil([&] { return bar->toast()->text().startsWith("Export failed: "); }, 20s))
        << bar->toast()->text().toStdString();
    EXPECT_EQ(readFile(at("out/film.reelmint.zip")), earlier);

    // A cancelled dialog clears the message and writes nothing.
    choose("Export Project Bundle (.zip)…");
    saveDialog()->reject();
    // The failure message from the step before is still up at this point, so it is the cancelled
    // choice that has to clear it.
    ASSERT_TRUE(spinUntil([&] { return !bar->toast()->isVisible(); }));
}

TEST_F(MenuFlowTest, ImportsLinkThenCopyCountingWhatLanded) {
    writeFile(at("media/one.png"), "one");
    writeFile(at("media/two.png"), "two");
    std::vector<std::string> titles;
    // The override has to be held in a named variable, since it ends with its scope and both
    // imports below need it.
    const auto picker = mediaFilePickerSeam().overrideForScope(
        [&](std::string title) -> QCoro::Task<std::vector<std::string>> {
            titles.push_back(title);
            co_return std::vector<std::string>{at("media/one.png"), at("media/two.png")};
        });

    choose("Import Media…");
    EXPECT_TRUE(toastReads("Linked 2 file(s)"));
    EXPECT_EQ(titles.back(), "Link media (referenced in place — not copied)");
    EXPECT_EQ(timers.back().delay, TOAST_SHORT);

    // The second file goes offline once linked, so only the first is copied in.
    int landed = 0;
    // Subscribed only after the linking import has finished, so its events are not counted and
    // landed starts from the copying import.
    const Subscription filesChanged =
        EventHub::instance().on(EVENT_FILES_CHANGED, [&](const Json&) {
            if (++landed == 2) QFile::remove(root.filePath("media/two.png"));
        });
    choose("Import Media (copy into project)…");
    EXPECT_TRUE(toastReads("Copied 1/2 file(s) into the project"));
    EXPECT_EQ(titles.back(), "Import media (copied into the project)");
}

TEST_F(MenuFlowTest, APickerThatFailsSaysSo) {
    const auto picker = mediaFilePickerSeam().overrideForScope(
        [](std::string) -> QCoro::Task<std::vector<std::string>> {
            throw std::runtime_error("no portal");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // be thrown straight at the caller instead of coming out where the task is awaited.
            co_return std::vector<std::string>{};
        });
    choose("Import Media…");
    EXPECT_TRUE(toastReads("Import failed: no portal"));
}

TEST_F(MenuFlowTest, SaveAsReopensAtTheNewPlaceOrKeepsTheProject) {
    const ProjectSummary made = runUntilDone(realProjects.create("Film: Cut", "16:9", 30));
    // Moves the route from the film to the project made in the real registry, so that Save As acts
    // on an entry the registry knows.
    routes.navigate(projectPath(made.id));
    switched.clear();

    // A close that fails leaves the project open and untouched.
    failClose = true;
    choose("Save Project As…");
    QFileDialog* dialog = saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save project as");
    // The project is called "Film: Cut"; the colon becomes an underscore in the suggested name and
    // the space stays.
    EXPECT_EQ(dialog->selectedFiles().value(0).section('/', -1), "Film_ Cut");
    pick(dialog, at("kept"));
    ASSERT_TRUE(spinUntil([&] { return coordinator.pending().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return !bar->toast()->isVisible(); }));
    // One entry means that a close was tried and nothing was reopened, as the project had never
    // been left.
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(routes.current(), projectPath(made.id));
    EXPECT_FALSE(QDir(root.filePath("kept")).exists());
    // A pending close left here would still be set during the later attempts, which are meant to
    // close normally.
    coordinator.clearPending();
    failClose = false;

    // A copy that fails reopens the project where it was.
    switched.clear();
    writeFile(at("out/plain-file"), "x");
    choose("Save Project As…");
    // The parent of this path is an ordinary file, so no folder can be created under it and the
    // copy fails after the project has been closed.
    pick(saveDialog(), at("out/plain-file/copy"));
    ASSERT_TRUE(spinUntil([&] { return bar->toast()->text().startsWith("Save As failed: "); }))
        << bar->toast()->text().toStdString();
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{std::nullopt, made.id}));
    EXPECT_EQ(routes.current(), projectPath(made.id));

    // Success: the project continues at the new place and is opened there.
    switched.clear();
    choose("Save Project As…");
    pick(saveDialog(), at("saved-film"));
    EXPECT_TRUE(toastReads(QString::fromStdString("Saved to " + at("saved-film"))))
        << bar->toast()->text().toStdString();
    // The same pair of switches as after the failed copy: the id survives the move, so neither the
    // switches nor the route tell the two outcomes apart. The entry's path, checked below, does.
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{std::nullopt, made.id}));
    EXPECT_EQ(routes.current(), projectPath(made.id));
    EXPECT_EQ(timers.back().delay, TOAST_LONG);
    // Stays false when the id is no longer listed, so a lost entry fails the case as well as an
    // unchanged path.
    bool moved = false;
    for (const ProjectListEntry& entry : realProjects.state().projects)
        if (entry.id == made.id) moved = entry.path == at("saved-film");
    EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace reelmint::test
