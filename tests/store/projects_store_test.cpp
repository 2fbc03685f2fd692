/*
 * Drives the projects store over an in-memory disk and checks the effects in the store's state,
 * the registry file and the project's own settings file. The store reaches the disk through a
 * FaultyFs, which can hold back or fail a named operation, while the tests read and write the disk
 * beneath it directly. Whether a project counts as open comes from the fixture's `open` set. Async
 * calls are run to their end one by one, except where a case holds a read to make two opens
 * overlap.
 */
#include "store/projects_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/json.h"
#include "project/mutation.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::FaultyFs;
using test::MemoryFs;
using test::runUntilDone;

// Stands in for an open project's document: logs each commit and runs it under a lease.
class LoggingAuthority : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "session-1"; }
    // Awaits the operation inside this call, so a rename has finished its writes by the time this
    // returns, and an exception from it reaches the caller. The name is logged first, so a failing
    // operation is logged too.
    QCoro::Task<void> runMutation(
        MutationRequest request,
        std::function<QCoro::Task<void>(MutationContextPtr)> operation) override {
        operations.push_back(request.operation);
        auto ctx = std::make_shared<MutationContext>();
        // The operation may call both hooks, so they are set, to functions that do nothing.
        ctx->assertCanCommit = [] {};
        ctx->markCommitted = [] {};
        co_await operation(ctx);
    }
    std::vector<std::string> operations;
};

class ProjectsStoreTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so `disk`, `fs` and `open` exist before `store`. The
    // callback reads `open` at each call, so a test can mark a project as open later with a plain
    // insert.
    ProjectsStoreTest()
        : disk(std::make_shared<MemoryFs>()),
          fs(std::make_shared<FaultyFs>(disk)),
          store(registryOver(fs), [this](const std::string& id) { return open.count(id) != 0; }) {}

    static ProjectRegistry registryOver(FsPtr fs) {
        ProjectRegistry registry("/data/projects", "/data/projects.json", std::move(fs));
        registry.setClock([] { return std::int64_t(1714557600000); });
        return registry;
    }

    std::string created(const std::string& name) { return runUntilDone(store.create(name)).id; }
    // Precondition: the registry file exists and parses, as it does after created().
    Json registryFile() const { return *parseJson(*disk->fileText("/data/projects.json")); }
    std::string settingsPath(const std::string& id) const {
        return "/data/projects/" + id + "/internals/project.json";
    }

    std::shared_ptr<MemoryFs> disk;
    std::shared_ptr<FaultyFs> fs;
    std::set<std::string> open;
    ProjectsStore store;
};

TEST_F(ProjectsStoreTest, CreateUsesTheAspectsSizeAndRegistersTheProjectAsActive) {
    struct Case {
        const char* aspect;
        int width;
        int height;
    };
    // 21:9 isn't a known aspect and falls back to the portrait size, 1080 by 1920.
    for (const Case& c : {Case{"1:1", 1080, 1080}, Case{"16:9", 1920, 1080},
                          Case{"9:16", 1080, 1920}, Case{"21:9", 1080, 1920}}) {
        SCOPED_TRACE(c.aspect);
        const ProjectSummary made = runUntilDone(store.create("Trip", c.aspect, 25));
        EXPECT_EQ(made.settings["settings"]["canvas"],
                  (Json{{"width", c.width}, {"height", c.height}, {"fps", 25}}));
        EXPECT_EQ(made.name, "Trip");
        EXPECT_EQ(made.path, "/data/projects/" + made.id);
        EXPECT_EQ(made.toJson()["manifest"], nullptr);
        EXPECT_EQ(store.state().activeId, made.id);
        const auto& listed = store.state().projects;
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                [&](const ProjectListEntry& p) { return p.id == made.id; }));
        EXPECT_EQ(registryFile()["activeProjectId"], made.id);
        EXPECT_FALSE(store.state().active);  // opening is the caller's step
    }
}

TEST_F(ProjectsStoreTest, OnlyTheLatestOpenRecordsItsProject) {
    const std::string a = created("A");
    const std::string b = created("B");
    // A's schema check waits until B's open has finished.
    Deferred<void> held = fs->hold("readTextFile");
    auto openingA = store.open(a);
    const ProjectSummary openedB = runUntilDone(store.open(b));
    held.resolve();
    const ProjectSummary openedA = runUntilDone(std::move(openingA));
    EXPECT_EQ(openedA.id, a);
    EXPECT_EQ(openedB.id, b);
    EXPECT_EQ(store.state().active->id, b);
    EXPECT_EQ(store.state().activeId, b);
    EXPECT_EQ(registryFile()["activeProjectId"], b);
}

TEST_F(ProjectsStoreTest, ANewerSchemaIsRefusedAndOnlyTheLatestOpenReportsIt) {
    const std::string a = created("A");
    const std::string newer = created("Newer");
    // Overwrites the created settings with schema version 2, one above the supported 1.
    disk->addFile(settingsPath(newer), R"({"id":"x","schemaVersion":2})");
    runUntilDone(store.open(a));
    const std::string message =
        "This project was created by a newer version of Reelmint (project schema v2, this app "
        "supports v1). Update Reelmint to open it.";
    EXPECT_EQ(newerSchemaMessage(2, 1), message);
    try {
        runUntilDone(store.open(newer));
        ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(store.state().error, message);
    EXPECT_EQ(store.state().active->id, a);
    EXPECT_EQ(registryFile()["activeProjectId"], a);

    // Superseded by a later open: the refusal still rejects but leaves `error` alone.
    Deferred<void> held = fs->hold("readTextFile");
    auto refused = store.open(newer);
    runUntilDone(store.open(a));
    held.resolve();
    EXPECT_THROW(runUntilDone(std::move(refused)), std::runtime_error);
    // The first refusal had set `error`; the later open of A cleared it, and the late refusal must
    // not put it back.
    EXPECT_FALSE(store.state().error);
    EXPECT_EQ(store.state().active->id, a);
}

TEST_F(ProjectsStoreTest, RenameOfAnOpenProjectGoesThroughItsGate) {
    const std::string a = created("A");
    runUntilDone(store.open(a));
    auto authority = std::make_shared<LoggingAuthority>();
    const auto lookup = mutationAuthoritySeam().overrideForScope(
        [&](const std::string& dir) -> MutationAuthorityPtr {
            // Just A's folder has an authority; a rename that asked about another folder would get
            // none and leave the log empty.
            return dir == "/data/projects/" + a ? authority : nullptr;
        });
    runUntilDone(store.rename(a, "Renamed"));
    EXPECT_EQ(authority->operations, std::vector<std::string>{"project.settings"});
    EXPECT_EQ((*parseJson(*disk->fileText(settingsPath(a))))["name"], "Renamed");
    EXPECT_EQ(registryFile()["projects"][0]["name"], "Renamed");
    EXPECT_EQ(store.state().active->name, "Renamed");
    EXPECT_EQ(store.state().projects.front().name, "Renamed");
}

TEST_F(ProjectsStoreTest, TheOpenProjectIsNeverDeleted) {
    const std::string a = created("A");
    // Marks A as open through the callback; store.open() isn't called, so the refusal rests on
    // this set and not on the active project.
    open.insert(a);
    const std::vector<std::string> before = disk->paths();
    const RemoveProjectResult removed = runUntilDone(store.remove(a));
    EXPECT_FALSE(removed.trashFailed);
    EXPECT_EQ(removed.error, REMOVE_OPEN_PROJECT_MESSAGE);
    runUntilDone(store.removePermanently(a));
    EXPECT_EQ(disk->paths(), before);
    EXPECT_EQ(store.state().activeId, a);
}

TEST_F(ProjectsStoreTest, AFailedTrashOffersAPermanentDelete) {
    const std::string a = created("A");
    runUntilDone(store.open(a));
    fs->failOperation("trash");
    const RemoveProjectResult removed = runUntilDone(store.remove(a));
    EXPECT_TRUE(removed.trashFailed);
    EXPECT_EQ(removed.error, TRASH_FAILED_MESSAGE);
    EXPECT_TRUE(disk->fileText(settingsPath(a)));
    EXPECT_EQ(store.state().active->id, a);

    // A is active in the store but not in `open`, so removal is allowed; it clears the active
    // project along with the files and the registry entry.
    runUntilDone(store.removePermanently(a));
    EXPECT_FALSE(disk->fileText(settingsPath(a)));
    EXPECT_TRUE(registryFile()["projects"].empty());
    EXPECT_FALSE(store.state().active);
    EXPECT_FALSE(store.state().activeId);
    EXPECT_TRUE(store.state().projects.empty());
}

TEST_F(ProjectsStoreTest, CanvasUpdateFillsMissingValuesFromTheCurrentCanvas) {
    const std::string a = created("A");
    runUntilDone(store.open(a));
    // The omitted height keeps the created canvas's 1920, while width and fps take the given 1920
    // and 60.
    runUntilDone(store.updateSettings(a, CanvasUpdate{1920, std::nullopt, 60}));
    EXPECT_EQ(store.state().active->settings["settings"]["canvas"],
              (Json{{"width", 1920}, {"height", 1920}, {"fps", 60}}));
}

}  // namespace
}  // namespace reelmint
