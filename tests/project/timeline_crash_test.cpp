// A child commits one-clip moves to a 1,000-clip timeline in a project on the local file
// system and is killed with SIGKILL at random moments. After every kill the project must
// open, and its timeline.json must hold a document the child committed, no older than the
// last one it reported saved, with no temp file left once it has been opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "crash_scenario.h"
#include "lib/paths.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/local_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

constexpr int DEFAULT_KILLS = 200;

int killCount() {
    const char* raised = std::getenv("REELMINT_CRASH_KILLS");
    return raised != nullptr && std::atoi(raised) > 0 ? std::atoi(raised) : DEFAULT_KILLS;
}

// The last number printed after `word` in the child's output, -1 for none.
std::int64_t lastReported(const std::string& output, const std::string& word) {
    std::int64_t last = -1;
    std::istringstream lines(output);
    std::string what;
    std::int64_t n = 0;
    while (lines >> what) {
        if (what == "ready" || what == "mark") continue;
        if (!(lines >> n)) break;
        if (what == word) last = n;
    }
    return last;
}

TEST(TimelineCrash, EveryKillLeavesACommittedTimelineThatOpens) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString() + "/crash_project";
    const std::string internals = joinPath(dir, INTERNAL_DIR);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(internals)));
    {
        std::ofstream out(timelinePath(dir), std::ios::binary);
        out << serializeTimeline(*test::crash::initialTimeline());
    }

    QProcess editors;
    editors.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editors.start(test::binaryDir() + QStringLiteral("/tests/project/timeline_crash_child"),
                  {QString::fromStdString(dir)});
    ASSERT_TRUE(editors.waitForStarted(10000));
    std::string output;
    // Reads what the editors printed until `done` holds.
    const auto readUntil = [&](auto done) {
        return spinUntil(
            [&] {
                output += editors.readAllStandardOutput().toStdString();
                return done();
            },
            20s);
    };

    std::mt19937 rng(20240611);
    std::int64_t saved = 0;
    std::int64_t held = 0;  // the last commit the file holds
    int killedWhileCommitting = 0;
    const int kills = killCount();
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        output.clear();
        editors.write(("fork " + std::to_string(held) + "\n").c_str());
        ASSERT_TRUE(readUntil([&] { return lastReported(output, "child") > 0; }));
        const auto pid = static_cast<pid_t>(lastReported(output, "child"));
        // A failed assertion must not leave an editor running.
        const std::unique_ptr<void, std::function<void(void*)>> reaper(
            &output, [pid](void*) { ::kill(pid, SIGKILL); });
        // Most kills land among commits and saves, some right after a save, some during
        // the editor's first load.
        const unsigned kind = rng() % 4;
        if (kind == 0) {
            readUntil([&] { return output.find("saved") != std::string::npos; });
        } else if (kind != 3) {
            ASSERT_TRUE(readUntil([&] { return output.find("commit") != std::string::npos; }))
                << output;
        }
        // Long enough to span several commits and a save or two, short enough for hundreds
        // of rounds.
        spinUntil([] { return false; }, std::chrono::milliseconds(rng() % 150));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(spinUntil([pid] { return ::kill(pid, 0) != 0; }, 10s));
        // Everything the killed editor printed comes before the mark.
        editors.write("mark\n");
        ASSERT_TRUE(readUntil([&] { return output.find("mark") != std::string::npos; }));
        const std::int64_t committed = lastReported(output, "commit");
        saved = std::max(saved, lastReported(output, "saved"));
        killedWhileCommitting += committed > 0;

        // Reopening validates the file and clears the temps of cut-short saves.
        const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        TimelinePtr onDisk;
        ASSERT_NO_THROW(onDisk = runUntilDone(ensureStarterTimeline(store)));
        held = test::crash::lastCommitIn(*onDisk);
        EXPECT_GE(held, saved);
        // A commit may reach the disk before the editor prints it.
        if (committed >= 0) {
            EXPECT_LE(held, committed + 1);
        }
        ASSERT_EQ(test::crash::differenceFromCommit(*onDisk, held), "");
        const QStringList left = QDir(QString::fromStdString(internals)).entryList(QDir::Files);
        ASSERT_EQ(left, QStringList{"timeline.json"});
    }
    editors.closeWriteChannel();
    EXPECT_TRUE(editors.waitForFinished(10000));
    // The kills really cut into edits and saves, not only into start-ups.
    EXPECT_GT(killedWhileCommitting, kills / 2);
    EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace reelmint
