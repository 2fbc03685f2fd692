// Linking files on disk into a temporary project through the editor's own file system and
// the host's media probe: batches, their one notice, their import jobs and their events.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "host/lib/host_commands.h"
#include "lib/events.h"
#include "media/catalogue_rows.h"
#include "platform/desktop_store.h"
#include "store/editor/upload.h"
#include "store/import_jobs.h"
#include "store/project_notice.h"
#include "support/run_until_done.h"
#include "tools/host/host_fs.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Runs importPaths against real files in a temporary folder. The overrides send its probe to the
// host commands, its progress to the import job list and its project lookup to one store on disk;
// the tests then read the results back from the catalogue file, the notice and the recorded job
// lists.
class ImportPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(commands)));
        progress.emplace(importProgressSeam().overrideForScope(importJobsProgressSink()));
        store = ProjectStoreAccess::create(project, std::make_shared<HostFs>());
        // Returns the same store whatever id is asked for, so the "p1" in the tests names no
        // folder.
        provider.emplace(editorStoreSeam().overrideForScope(
            EditorStoreProvider{[this](const std::string&) { return store; }, {}}));
        // The notice is shared by the whole process. Clearing it here and in TearDown keeps one
        // test's message from being read by another.
        useProjectNotice().clear();
        QObject::connect(&useImportJobs(), &ImportJobsStore::changed, &watching, [this] {
            std::vector<std::string> paths;
            for (const ImportJob& job : useImportJobs().jobs()) paths.push_back(job.path);
            // A change that leaves the paths as they were, such as progress within a job, adds no
            // entry. The first signal is recorded even if the list is empty.
            if (jobs.empty() || jobs.back() != paths) jobs.push_back(paths);
        });
    }
    void TearDown() override { useProjectNotice().clear(); }

    std::string file(const std::string& name, const std::string& contents) {
        const std::string path = temp.filePath("src/" + QString::fromStdString(name)).toStdString();
        QDir().mkpath(temp.filePath("src"));
        QFile out(QString::fromStdString(path));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents.data(), qint64(contents.size()));
        return path;
    }
    // Gives a path in the same folder as file() but creates nothing, so importing it fails.
    std::string missing(const std::string& name) {
        return temp.filePath("src/" + QString::fromStdString(name)).toStdString();
    }
    // Reads the file afresh on each call, so it shows what reached the disk. A catalogue that is
    // absent, unparsable or without "clips" counts as having no rows.
    Json rows() const {
        QFile catalogue(QString::fromStdString(catalogueFilePath(project)));
        if (!catalogue.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(catalogue.readAll().toStdString())
            .value_or(Json::object())
            .value("clips", Json::array());
    }

    QTemporaryDir temp;
    std::string project;
    // Declared before bridge and therefore destroyed after it, since the bridge in that override
    // was built on these commands.
    HostCommands commands;
    std::optional<Seam<HostBridge>::Override> bridge;
    std::optional<Seam<ImportProgressSink>::Override> progress;
    ProjectStorePtr store;
    std::optional<Seam<EditorStoreProvider>::Override> provider;
    QObject watching;
    // The import jobs after each change, repeats dropped.
    std::vector<std::vector<std::string>> jobs;
};

// The two failures come before the good file, so a batch that stopped at its first error would
// land nothing.
TEST_F(ImportPaths, ABatchGoesOnPastFailuresAndReportsThemOnce) {
    int changed = 0;
    const Subscription listening =
        EventHub::instance().on(EVENT_FILES_CHANGED, [&](const Json&) { ++changed; });
    const std::string a = missing("a.mp4");
    const std::string b = missing("b.mov");
    const std::string c = file("c.mp4", "footage");

    const std::vector<Uploaded> landed = runUntilDone(importPaths("p1", {a, b, c}));
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].path, c);
    EXPECT_EQ(landed[0].name, "c.mp4");
    EXPECT_EQ(landed[0].rel, c);  // linked in place
    EXPECT_EQ(changed, 1);
    const Json catalogue = rows();
    ASSERT_EQ(catalogue.size(), 1u);
    // The row holds the absolute path outside the project and is marked external: the file was
    // linked, not copied into the library.
    EXPECT_EQ(catalogue[0]["path"], c);
    EXPECT_EQ(catalogue[0]["external"], true);

    const std::string message = useProjectNotice().message().value_or("");
    EXPECT_TRUE(message.starts_with("Couldn't import 2 files (a.mp4, b.mov): ")) << message;
    EXPECT_NE(message.find("b.mov"), std::string::npos);  // b's reason, the last one
    // Each path is a job exactly while it is imported.
    EXPECT_EQ(jobs, (std::vector<std::vector<std::string>>{{a}, {}, {b}, {}, {c}, {}}));

    useProjectNotice().clear();
    // A single failure is named directly, without the count and the list in brackets. Clearing
    // first makes sure the message read is the new one.
    EXPECT_TRUE(runUntilDone(importPaths("p1", {a})).empty());
    EXPECT_TRUE(useProjectNotice().message().value_or("").starts_with("Couldn't import a.mp4: "));
}

// The second import succeeds and returns the existing row's id, so a repeat is neither an error
// with a notice nor a duplicate in the catalogue.
TEST_F(ImportPaths, LinkingAFileTwiceGivesOneRow) {
    const std::string clip = file("clip.wav", "sound");
    const auto first = runUntilDone(importPaths("p1", {clip}));
    const auto second = runUntilDone(importPaths("p1", {clip}));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].id, second[0].id);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(useProjectNotice().message());
}

TEST_F(ImportPaths, WithoutAStoreEveryPathFailsWithTheReason) {
    // The fixture's override is released before the next one is set, so the two do not overlap on
    // the seam.
    provider.reset();
    // An empty provider has no function to give a store. The override is kept in a variable
    // because it must last through the import.
    const auto none = editorStoreSeam().overrideForScope(EditorStoreProvider{});
    // The file does exist, so the reason in the notice can come from the absent store and not from
    // the path.
    EXPECT_TRUE(runUntilDone(importPaths("p1", {file("a.mp4", "x")})).empty());
    EXPECT_EQ(useProjectNotice().message(),
              std::string("Couldn't import a.mp4: ") + NO_PROJECT_STORE);
}

}  // namespace
}  // namespace reelmint
