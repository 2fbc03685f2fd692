// The background indexer with the installed ffmpeg: closing a project in the middle of a
// proxy transcode stops it without a trace.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/proxy_paths.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "store/editor/index_coordinator.h"
#include "support/media_fixture.h"
#include "support/process_state.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// Counts the programs it starts on the real runner.
class CountingRunner : public CommandRunner {
public:
    int started = 0;

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        ++started;
        auto running = real_.run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    ProcessCommandRunner real_;
};

TEST(IndexCoordinatorFfmpeg, DisposeStopsARunningTranscodeWithoutATrace) {
    // MPEG-4 Part 2 is no preview codec, so the source is proxied; long enough that the
    // transcode is still running when the project goes.
    const std::string source = test::testMedia().make(
        "index-mpeg4.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=40",
                            "-c:v", "mpeg4", "-q:v", "8"});
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.filePath("p").toStdString();
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    QDir().mkpath(QString::fromStdString(dir + "/library"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(source),
                            QString::fromStdString(dir + "/library/clip.mov")));

    auto runner = std::make_shared<CountingRunner>();
    int proxyReady = 0;
    std::vector<bool> overlay;
    IndexCoordinator index(
        ProjectStoreAccess::create(dir, std::make_shared<LocalFs>()), [runner] { return runner; },
        [&] { ++proxyReady; }, [&](bool on) { overlay.push_back(on); });
    index.indexSource("library/clip.mov");

    const std::string proxies = dir + "/internals/cache/proxies/";
    ASSERT_TRUE(spinUntil([&] { return !test::childProcesses(proxies).empty(); }, 120s));
    const std::vector<long> transcodes = test::childProcesses(proxies);
    ASSERT_EQ(overlay, std::vector<bool>{true});
    const int startedBefore = runner->started;

    index.dispose();
    EXPECT_TRUE(spinUntil([&] { return overlay.size() == 2; }));
    // The runner answers at once and the kill lands a moment later.
    EXPECT_TRUE(spinUntil(
        [&] { return std::none_of(transcodes.begin(), transcodes.end(), test::isAlive); }));
    spinUntil([] { return false; }, 300ms);  // anything it would start next, it would by now

    EXPECT_EQ(overlay, (std::vector<bool>{true, false}));
    EXPECT_EQ(proxyReady, 0);
    EXPECT_EQ(runner->started, startedBefore);
    EXPECT_TRUE(test::childProcesses("ffmpeg").empty());
    std::vector<std::string> cached;
    QDirIterator files(QString::fromStdString(dir + "/internals/cache"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) cached.push_back(files.next().toStdString());
    // The poster came before the transcode and stays; nothing under the proxy folder.
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0], dir + "/" + posterRel(proxyKey(dir + "/library/clip.mov")));
}

}  // namespace
}  // namespace reelmint
