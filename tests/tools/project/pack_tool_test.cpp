// pack_project through a project's tool host: a bundle in the Downloads folder and the
// report the model reads, its failures as results, and nothing without a context.
#include "tools/project/pack_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "lib/paths.h"
#include "platform/data_root.h"
#include "storage/local_fs.h"
#include "support/fake_command_runner.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "tools/host/host_context.h"
#include "tools/host/tool_host.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Packs a small project from a real temporary folder and compares the JSON report with what was
// seeded there. The fixture writes the project's files, points HOME into the temporary folder and
// overrides the factory that gives a tool host its context. run() then opens the host for "trip"
// and calls the tool by name. The override must be in place before the host is opened, and the
// host is closed before and after each test so that none carries over a context from another.
void writeFile(const std::string& path, const std::string& bytes) {
    QDir().mkpath(QString::fromStdString(parentOf(path)));
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The project "trip" in a real folder, its host's context over the local file system, and
// a home folder of the test's own, so Downloads is the test's too.
class PackToolTest : public ::testing::Test {
protected:
    PackToolTest() {
        closeToolHost();
        writeFile(joinPath(dir, "internals", "project.json"),
                  R"({"schemaVersion": 1, "id": "trip", "name": "Road Trip"})");
        // These 3000 bytes are the figure the report is expected to give. The second clip below
        // points to a file that does not exist, so it adds nothing to the size and is listed as
        // missing.
        writeFile(joinPath(dir, "library", "a.mp4"), std::string(3000, 'a'));
        writeFile(
            joinPath(dir, "internals", "library.json"),
            toJsonText(
                Json{{"version", 1},
                     {"clips",
                      Json::array({{{"id", "m1"}, {"filename", "a.mp4"}, {"path", "library/a.mp4"}},
                                   {{"id", "m2"},
                                    {"filename", "gone.mp4"},
                                    {"path", "/nowhere/gone.mp4"},
                                    {"external", true}}})},
                     {"folders", Json::array()}},
                2));
        // The lambda reads members through `this`, so the override must not outlive the fixture.
        // Holding it in `factory`, the last member, means that it is destroyed first, while `dir`
        // and `runner` still exist.
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
                ctx->runner = runner;
                ctx->baseRunner = runner;
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));
    }
    // The destructor body runs before the members are destroyed, so the host is closed while its
    // folder, environment and runner are still there.
    ~PackToolTest() override { closeToolHost(); }

    Json run() {
        const auto host = openToolHost("trip");
        return runUntilDone(host->run("pack_project", Json::object()));
    }

    QTemporaryDir temp;
    // The order of these members matters: both paths are built from `temp`, and the HOME override
    // below needs `home`.
    const std::string dir = temp.path().toStdString() + "/trip";
    const std::string home = temp.path().toStdString() + "/home";
    test::ScopedEnv homeEnv{"HOME", home};
    // User folder settings such as a moved Downloads are looked up here first. With it unset, the
    // lookup falls back to .config under the test's own HOME.
    test::ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    test::ScopedEnv projectsRoot{projectsDirEnvName(), std::nullopt};
    // Packing runs no program.
    std::shared_ptr<test::FakeCommandRunner> runner = std::make_shared<test::FakeCommandRunner>();
    std::optional<Seam<HostContextFactory>::Override> factory;
};

TEST_F(PackToolTest, WritesTheBundleToDownloadsAndReportsIt) {
    const Json result = run();
    // The bundle is named after the project's name, "Road Trip", not its id "trip". The test never
    // creates Downloads, so packing has to do that itself.
    const std::string path = home + "/Downloads/Road Trip.reelmint.zip";
    EXPECT_EQ(result,
              Json({{"ok", true},
                    {"path", path},
                    {"clips", 2},
                    {"collected", 0},
                    {"missing", Json::array({{{"id", "m2"}, {"path", "/nowhere/gone.mp4"}}})},
                    {"bytes", 3000}}));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(PackToolTest, FailuresAreResultsAndNothingRunsWithoutAContext) {
    // Downloads is a file, so no bundle can be written there.
    writeFile(home + "/Downloads", "not a folder");
    const Json result = run();
    EXPECT_EQ(result["ok"], false);
    // Only the start is compared, leaving the detail after the colon open. The size check below
    // makes sure that the failed result holds just "ok" and "error", without a path or counts.
    EXPECT_TRUE(result["error"].get<std::string>().starts_with("couldn't write the bundle: "))
        << result;
    EXPECT_EQ(result.size(), 2u);

    // Called directly, because a null context cannot come from the fixture's factory. The answer
    // is again a result, not an exception.
    EXPECT_EQ(runUntilDone(packProjectTool(Json::object(), nullptr)),
              Json({{"ok", false}, {"error", "client tool runtime not ready"}}));
}

}  // namespace
}  // namespace reelmint
