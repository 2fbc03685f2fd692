// Writers that add owned media, the catalogue and the chat session through the store are
// killed with SIGKILL at random moments, leaving staged copies and temporaries behind. Once
// those are old, one close's sweeps must leave no temporary anywhere and keep every file the
// catalogue, the timeline and the checkpoints name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "lib/json.h"
#include "lib/paths.h"
#include "media/media_gc.h"
#include "storage/local_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;
namespace stdfs = std::filesystem;

// One writer is forked and killed in each round. More than half of the rounds, at least 26 of 50,
// must have reported a finished write by the end.
constexpr int KILLS = 50;

// The last number printed after `word`, -1 for none.
long lastReported(const std::string& output, const std::string& word) {
    // The output is pairs of a word and a number, except for mark, which stands alone. From "child
    // 812 wrote 1 wrote 2" the word wrote gives 2.
    long last = -1;
    std::istringstream lines(output);
    std::string what;
    while (lines >> what) {
        if (what == "mark") continue;
        long n = 0;
        // The text may end in a word whose number has not been read yet; what was found before it
        // still counts.
        if (!(lines >> n)) break;
        if (what == word) last = n;
    }
    return last;
}

void age(const stdfs::path& file, std::chrono::seconds by) {
    const auto when = std::chrono::system_clock::now() - by;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec stamp{ns / 1'000'000'000, ns % 1'000'000'000};
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// A null Json, as for a checkpoint without timeline_after, adds nothing.
void addRefs(const Json& timeline, std::set<std::string>& refs) {
    if (!timeline.is_object()) return;
    for (const Json& track : timeline.value("tracks", Json::array()))
        for (const Json& clip : track.value("clips", Json::array()))
            refs.insert(clip.value("media_ref", ""));
}

Json readJsonFile(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return parseJson(text.str()).value_or(Json());
}

TEST(MediaGcCrash, KilledWritersLeaveNothingBehindAndLoseNothingNamed) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString() + "/crash_project";
    const std::string internals = joinPath(dir, INTERNAL_DIR);
    stdfs::create_directories(internals);
    stdfs::create_directories(joinPath(dir, "library"));
    std::ofstream(joinPath(dir, "library/media_base.mp4")) << "base";
    std::ofstream(joinPath(internals, "timeline.json")) << toJsonText(
        {{"tracks",
          Json::array({{{"id", "v1"},
                        {"clips", Json::array({{{"id", "c1"}, {"media_ref", "media_base"}}})}}})}});

    QProcess writers;
    writers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writers.start(test::binaryDir() + QStringLiteral("/tests/media/media_gc_crash_child"),
                  {QString::fromStdString(dir)});
    ASSERT_TRUE(writers.waitForStarted(10000));
    std::string output;
    // Takes in what the child program has printed before each look at the condition, and gives up
    // after 20 seconds.
    const auto readUntil = [&](auto done) {
        return spinUntil(
            [&] {
                output += writers.readAllStandardOutput().toStdString();
                return done();
            },
            20s);
    };

    std::mt19937 rng(104);
    int killedAfterAWrite = 0;
    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // An old child line would otherwise pass for this round's answer.
        output.clear();
        writers.write("fork\n");
        ASSERT_TRUE(readUntil([&] { return lastReported(output, "child") > 0; }));
        const auto pid = static_cast<pid_t>(lastReported(output, "child"));
        // A failed ASSERT leaves the test at once, and this guard then kills the writer. The
        // pointer only has to be non-null for the deleter to run; output is not freed by it.
        const std::unique_ptr<void, std::function<void(void*)>> reaper(
            &output, [pid](void*) { ::kill(pid, SIGKILL); });
        // Most kills land among writes; a few before the first one ended.
        if (rng() % 4 != 0) {
            ASSERT_TRUE(readUntil([&] { return lastReported(output, "wrote") > 0; })) << output;
        }
        // A condition that never holds makes this a plain wait of 0 to 59 ms, which moves the kill
        // to a different point of the writing.
        spinUntil([] { return false; }, std::chrono::milliseconds(rng() % 60));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Signal 0 only asks whether the process exists. A dead writer vanishes at once because
        // its parent ignores SIGCHLD; a zombie would still answer.
        ASSERT_TRUE(spinUntil([pid] { return ::kill(pid, 0) != 0; }, 10s));
        // The writer and its parent print into one pipe, so once mark arrives the dead writer's
        // last lines have been read and cannot spill into the next round.
        writers.write("mark\n");
        ASSERT_TRUE(readUntil([&] { return output.find("mark") != std::string::npos; }));
        killedAfterAWrite += lastReported(output, "wrote") > 0;
    }
    writers.closeWriteChannel();
    EXPECT_TRUE(writers.waitForFinished(10000));
    EXPECT_GT(killedAfterAWrite, KILLS / 2);

    // Looser than the forms the sweeps go by, so a leftover with an odd name is caught too.
    const auto isTemp = [](const std::string& name) {
        return name.find(".tmp-") != std::string::npos || name.find(".part-") != std::string::npos;
    };
    int temps = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        temps += isTemp(entry.path().filename().string());
        // Named files are aged as well, so they survive by their references and not by being
        // young.
        age(entry.path(), 2h);
    }
    EXPECT_GT(temps, 0) << "no kill cut a write short";

    // One close: the owned sweep, then the cache sweep.
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    ASSERT_NO_THROW(runUntilDone(sweepOwnedMedia(store)));
    ASSERT_NO_THROW(runUntilDone(sweepArtifactCache(store)));

    for (const auto& entry : stdfs::recursive_directory_iterator(dir))
        EXPECT_FALSE(isTemp(entry.path().filename().string())) << entry.path();

    std::set<std::string> refs;
    // A row without a path turns into a file called ?, which does not exist, and so fails.
    for (const Json& row :
         readJsonFile(joinPath(internals, "library.json")).value("clips", Json::array()))
        EXPECT_TRUE(stdfs::exists(joinPath(dir, row.value("path", "?")))) << row.dump();
    addRefs(readJsonFile(joinPath(internals, "timeline.json")), refs);
    for (const Json& request :
         readJsonFile(joinPath(internals, "transcript.json")).value("requests", Json::array())) {
        const Json checkpoint = request.value("checkpoint", Json::object());
        addRefs(checkpoint.value("timeline", Json()), refs);
        addRefs(checkpoint.value("timeline_after", Json()), refs);
    }
    ASSERT_FALSE(refs.empty());
    for (const std::string& ref : refs)
        EXPECT_TRUE(stdfs::exists(joinPath(dir, "library", ref + ".mp4"))) << ref;
    // And the writers' older files, named nowhere any more, are gone.
    std::size_t files = 0;
    for (const auto& entry : stdfs::directory_iterator(joinPath(dir, "library")))
        files += entry.is_regular_file();
    // The three are the catalogue's newest files, which no checkpoint names yet. After a writer's
    // round 10 the catalogue holds its files 8 to 10 and the checkpoints 4 to 7; with media_base
    // that makes 5 references and at most 8 files.
    EXPECT_LE(files, refs.size() + 3);
}

}  // namespace
}  // namespace reelmint
