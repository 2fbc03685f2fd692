// Installing an update over real files from the stand-in release host: every refusal leaves
// the installation byte for byte as it was and nothing of the attempt beside it; a good
// package swaps the whole tree, asks the window to close once, and the relaunch starts the
// new program with the same arguments.
#include "host/lib/updater.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_commands.h"
#include "platform/exit_request.h"
#include "support/run_until_done.h"
#include "support/update_feed.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::ZipEntry;

// A path that cannot be opened yields an empty string, since both iterators are then at the end.
// The relaunch test relies on this when it polls a marker that may not have been written yet.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hidden names are included, while "." and ".." are not. The order is whatever the file system
// gives, so compare the result only with lists of one name unless it is sorted first.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Gives each test its own rig, command table and updater, and replaces the exit handler so that a
// request to close only raises a counter.
class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override {
        exits.emplace(exitHandlerSeam().overrideForScope([this] { ++closeRequests; }));
        updater = rig.updater();
        updater->addCommands(commands);
    }

    // Goes through the command table, as a caller of the command would, and runs the event loop
    // until the reply is there or 60 seconds have passed.
    HostReply install() { return test::runUntilDone(commands.invoke("install_update"), 60s); }

    // The 0.13.0 package with `change` applied to its entries.
    std::vector<ZipEntry> release(const std::function<void(std::vector<ZipEntry>&)>& change) {
        std::vector<ZipEntry> entries =
            test::zipEntriesOf(test::installationTree("0.13.0", rig.marker()));
        change(entries);
        return entries;
    }

    // Members are destroyed from the bottom up: the exit override ends first, then the updater
    // goes, and only then the command table and the rig it was set up with.
    test::UpdateRig rig;
    HostCommands commands;
    std::unique_ptr<Updater> updater;
    std::optional<Seam<ExitHandler>::Override> exits;
    int closeRequests = 0;
};

TEST_F(UpdaterInstall, EveryRefusalLeavesTheInstallationAsItWas) {
    const test::MinisignSigner stranger;
    // The entry is captured by value because the returned function runs after the parameter of
    // this lambda is gone.
    const auto add = [](ZipEntry entry) {
        return [entry](std::vector<ZipEntry>& entries) { entries.push_back(entry); };
    };
    // The downloads flag says whether the package must have been requested before the refusal. A
    // request answered with 404 counts as one too.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;  // the start of the message
        bool downloads = true;
    };
    // The cases share one rig and one installation, so each begins by publishing its own release.
    // The first two place the installed version at 0.12.0 or later and below 0.13.0.
    const Case cases[] = {
        {"nothing newer", [&] { rig.publish("0.12.0"); }, "no update available", false},
        {"an older release", [&] { rig.publish("0.9.0"); }, "no update available", false},
        {"the package is not there",
         [&] {
             // Publish first, then replace the answer for the package: the feed goes on offering
             // 0.13.0 and only the package request fails.
             rig.publish("0.13.0");
             rig.server.serve("/packages/reelmint.zip", rig.packagePath(), {.status = 404});
         },
         "Download request failed with status: 404"},
        {"signed with another key", [&] { rig.publish("0.13.0", {}, &stranger); },
         "the update is signed with key "},
        {"a tampered byte",
         [&] {
             // The signature is made over the intact package, so the damage has to come after
             // publishing. Flipping one bit always changes the byte and keeps the file length, for
             // example 0x41 becomes 0x61. Reading moved the file position on, hence the second
             // seek before writing.
             rig.publish("0.13.0");
             std::fstream file(rig.packagePath(), std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(40);
             const char byte = char(file.get() ^ 0x20);
             file.seekp(40);
             file.put(byte);
         },
         "the update package's signature does not verify"},
        {"a cut-off download",
         [&] {
             rig.publish("0.13.0");
             const auto size = std::int64_t(std::filesystem::file_size(rig.packagePath()));
             rig.server.serve("/packages/reelmint.zip", rig.packagePath(), {.cutAfter = size / 2});
         },
         "the download was cut off"},
        {"an entry climbing out",
         [&] {
             rig.publish("0.13.0", release(add({"../evil", "x"})));
         },
         "the update package holds an unsafe entry (\"..\" in its name): ../evil"},
        {"an absolute entry",
         [&] {
             rig.publish("0.13.0", release(add({"/tmp/evil", "x"})));
         },
         "the update package holds an unsafe entry (absolute name): /tmp/evil"},
        {"a link leading out",
         [&] {
             // Mode 0120777 marks a symbolic link, with the second field as its target. From
             // share/reelmint, two steps up reach the package root and the third leaves it.
             rig.publish("0.13.0", release(add({"share/reelmint/up", "../../..", 0120777})));
         },
         "the update package holds an unsafe entry (link leading outside the package)"},
        {"a link to an absolute path",
         [&] {
             rig.publish("0.13.0", release(add({"share/reelmint/etc", "/etc", 0120777})));
         },
         "the update package holds an unsafe entry (link leading outside the package)"},
        {"links that climb out together",
         [&] {
             // Neither link looks bad when its text alone is read: "top" points at the package
             // root, and "top/.." seems to stay in share/reelmint. Followed through "top", though,
             // it means the parent of the root, so the check has to resolve links through other
             // links.
             rig.publish("0.13.0", release([](std::vector<ZipEntry>& entries) {
                             entries.push_back({"share/reelmint/top", "../..", 0120777});
                             entries.push_back({"share/reelmint/out", "top/..", 0120777});
                         }));
         },
         "the update package holds an unsafe entry (link leading outside the package)"},
        {"a set-user-id program",
         [&] {
             // In 0104755 the leading 010 is a regular file and the 4 after it is the set-user-id
             // bit.
             rig.publish("0.13.0", release(add({"libexec/reelmint/su", "x", 0104755})));
         },
         "the update package holds an unsafe entry (set-user-id or set-group-id)"},
        {"no program",
         [&] {
             // The program stays in the package but loses its execute bits, 0644, so finding the
             // name is not enough to pass.
             rig.publish("0.13.0", release([](std::vector<ZipEntry>& entries) {
                             for (ZipEntry& e : entries)
                                 if (e.name == "bin/reelmint") e.mode = 0100644;
                         }));
         },
         "the update package has no executable bin/reelmint"},
        {"a shared installation folder",
         [&] {
             // A file the package does not own makes the folder shared. This is refused before
             // anything is downloaded.
             rig.publish("0.13.0");
             std::ofstream(rig.installDir() + "/bin/other-tool") << "not ours";
         },
         std::string(SHARED_INSTALLATION), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Taken after arrange, so that a file the case itself put into the installation belongs to
        // the expected state.
        const auto before = test::snapshotTree(rig.installDir());
        const int downloadsBefore = rig.server.hits("/packages/reelmint.zip");

        const HostReply reply = install();
        EXPECT_EQ(reply.kind, HostReplyKind::Failed);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Some messages go on with details such as a key.
        EXPECT_EQ(reply.error.rfind(c.error, 0), 0u) << reply.error;
        EXPECT_EQ(test::snapshotTree(rig.installDir()), before);
        // A staging or backup folder left next to the installation would show up here as a second
        // name.
        EXPECT_EQ(entriesOf(rig.installDir() + "/.."), std::vector<std::string>{"app"});
        // The server's count runs on through the cases, so only growth since this case began tells
        // whether it downloaded.
        EXPECT_EQ(rig.server.hits("/packages/reelmint.zip") > downloadsBefore, c.downloads);
        EXPECT_EQ(closeRequests, 0);
        EXPECT_FALSE(updater->relaunchPending());
        std::filesystem::remove(rig.installDir() + "/bin/other-tool");
    }
}

TEST_F(UpdaterInstall, AGoodPackageReplacesTheTreeAndRestartsIntoIt) {
    rig.publish("0.13.0");
    // Two levels up, outside the folder that is checked below to hold nothing but "app".
    const std::string expected = rig.installDir() + "/../../expected";
    test::writeTree(expected, test::installationTree("0.13.0", rig.marker()));

    const HostReply reply = install();
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.value, Json(nullptr));
    EXPECT_EQ(test::snapshotTree(rig.installDir()), test::snapshotTree(expected));
    EXPECT_EQ(entriesOf(rig.installDir() + "/.."), std::vector<std::string>{"app"});
    EXPECT_EQ(closeRequests, 1);
    ASSERT_TRUE(updater->relaunchPending());

    // A close the user cancelled keeps the relaunch; asking again only asks to close again.
    EXPECT_TRUE(install().ok());
    EXPECT_EQ(closeRequests, 2);
    EXPECT_EQ(rig.server.hits("/packages/reelmint.zip"), 1);

    // Starting the relaunch uses it up: it is no longer pending, and the second call at the end
    // returns false.
    ASSERT_TRUE(updater->startRelaunch());
    EXPECT_FALSE(updater->relaunchPending());
    // The new program is a separate process, so its marker is polled. Comparing the whole line,
    // newline included, keeps a half-written marker from passing.
    ASSERT_TRUE(
        test::spinUntil([&] { return readText(rig.marker()) == "0.13.0 --from-update\n"; }, 10s))
        << readText(rig.marker());
    EXPECT_FALSE(updater->startRelaunch());
}

}  // namespace
}  // namespace reelmint
