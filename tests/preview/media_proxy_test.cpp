// Proxies, markers and posters with a scripted runner over an in-memory project: which
// programs run with which arguments, and what is left on disk afterwards.
#include "preview/media_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/proxy_paths.h"
#include "support/fake_command_runner.h"
#include "support/fs_fixture.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;

const std::string PROJECT = "/mem/p";
// ffprobe gives MP4 and MOV files this one comma-separated list of names, so a container has to be
// matched against its parts rather than as a single word.
const std::string ISO = "mov,mp4,m4a,3gp,3g2,mj2";

// ffprobe's answer for a file with one stream of `type` and `codec` in `container`.
std::string probeAnswer(const std::string& type, const std::string& codec,
                        const std::string& container) {
    return Json{{"format", {{"format_name", container}}},
                {"streams", Json::array({{{"codec_type", type}, {"codec_name", codec}}})}}
        .dump();
}

// Turns a project-relative cache path, as posterRel and proxyRel give it, into the absolute one
// the programs are called with.
std::string cache(const std::string& rel) {
    return PROJECT + "/" + rel;
}

class MediaProxy : public ::testing::Test {
protected:
    // Only the internals folder exists at the start; the cache folders below it are left for the
    // code under test to create.
    void SetUp() override { memory->addDir(PROJECT + "/internals"); }

    // Each call replaces the omitted capabilities, so store() without arguments restores the full
    // set. The new store still sees the files of earlier ones, because they live in `memory`.
    ProjectStorePtr store(std::set<FsCapability> omit = {}) {
        memory->setOmitted(std::move(omit));
        return ProjectStoreAccess::create(PROJECT, faulty);
    }

    // ffmpeg writes its output (the last argument) unless told otherwise.
    void scriptFfmpeg(FakeCommandRunner& runner, int code = 0, std::string stderr = {},
                      bool writes = true) {
        FakeCommandRunner::Answer answer;
        // The flags and the text are captured by value, since the answer is called long after this
        // function has returned.
        answer.respond = [this, code, stderr, writes](const FakeCommandRunner::Call& call) {
            // Drops the five characters of "file:" from the output argument, so
            // "file:/mem/p/a.jpg" becomes "/mem/p/a.jpg". The exit code plays no part, so a
            // failing run can leave a partial file behind.
            if (writes) memory->addFile(call.args.back().substr(5), "out");
            return CommandResult{code, {}, stderr};
        };
        runner.on("ffmpeg", std::move(answer));
    }

    // Every file under the project's cache, relative to it.
    std::vector<std::string> cached() const {
        std::vector<std::string> files;
        // Cuts off the root and the slash after it, giving names such as "posters/…". Paths
        // without file text are skipped, so empty folders do not count.
        const std::string root = PROJECT + "/internals/cache";
        for (const std::string& path : memory->paths(root))
            if (memory->fileText(path)) files.push_back(path.substr(root.size() + 1));
        return files;
    }

    std::shared_ptr<test::MemoryFs> memory = std::make_shared<test::MemoryFs>();
    // Must follow `memory`, which it wraps. The store works through this one, while the tests add
    // and read files in `memory` directly and are not touched by a scripted failure.
    std::shared_ptr<test::FaultyFs> faulty = std::make_shared<test::FaultyFs>(memory);
};

TEST_F(MediaProxy, ProxiesOnlyWhatThePreviewCannotDecodeAndNeverTwice) {
    struct Case {
        const char* name;
        const char* source;
        std::string probe;
        bool proxy;
        bool marker;
    };
    // Container and codec must both suit. H.264 inside Matroska needs a proxy even though the file
    // is called .mp4, and the last case shows that the names are compared without regard to case.
    const Case cases[] = {
        {"h264 mp4", "library/a.mp4", probeAnswer("video", "h264", ISO), false, true},
        {"h264 in matroska named mp4", "library/b.mp4",
         probeAnswer("video", "h264", "matroska,webm"), true, false},
        {"hevc mov", "library/c.mov", probeAnswer("video", "hevc", ISO), true, false},
        {"prores", "library/d.mov", probeAnswer("video", "prores", ISO), true, false},
        {"vp9 webm", "library/e.webm", probeAnswer("video", "vp9", "matroska,webm"), true, false},
        {"av1 in mp4 upper case", "library/f.mp4", probeAnswer("video", "AV1", "MOV,MP4"), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->addFile(PROJECT + "/" + c.source, "media");
        const std::string key = proxyKey(c.source);
        FakeCommandRunner runner;
        runner.on("ffprobe", FakeCommandRunner::succeed(c.probe));
        scriptFfmpeg(runner);
        std::vector<std::size_t> transcodeAt;  // calls made when onTranscode ran
        // Notes how many programs had already been called, which fixes the moment of the callback
        // in the sequence and not merely the fact that it came.
        auto onTranscode = [&] { transcodeAt.push_back(runner.calls().size()); };
        // The runner lives on the stack, so the shared pointer gets a deleter that does nothing;
        // the usual one would try to delete a local variable.
        auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});

        EXPECT_TRUE(runUntilDone(processImportedMedia(store(), shared, c.source, onTranscode)));
        std::vector<std::string> expected = {"posters/" + posterName(key)};
        if (c.proxy) expected.push_back("proxies/" + proxyName(key));
        if (c.marker) expected.push_back("proxies/" + proxyMarkerName(key));
        std::vector<std::string> made;
        // The file system is shared by all the cases, so files of earlier ones are still there.
        // Filtering by key leaves those of this source.
        for (const std::string& file : cached())
            if (file.find(key) != std::string::npos) made.push_back(file);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);

        const auto& calls = runner.calls();
        ASSERT_EQ(calls.size(), c.proxy ? 3u : 2u);  // poster, probe, proxy
        EXPECT_EQ(calls[1].program, "ffprobe");
        if (c.proxy) {
            // The callback came exactly once, with two calls behind it: after the poster and the
            // probe, and before the ffmpeg run for the proxy.
            EXPECT_EQ(transcodeAt, std::vector<std::size_t>{2});
            EXPECT_EQ(calls[2].program, "ffmpeg");
        } else {
            EXPECT_TRUE(transcodeAt.empty());
        }

        // Examined once: the second call runs nothing at all.
        EXPECT_FALSE(runUntilDone(processImportedMedia(store(), shared, c.source, onTranscode)));
        // The second round uses a new store, so what keeps the programs from running again is the
        // files in the cache, not anything remembered by the first store.
        EXPECT_EQ(runner.calls().size(), c.proxy ? 3u : 2u);
    }
}

TEST_F(MediaProxy, RunsTheRecipesOnTheSourceIntoTemporariesWithTheirExtension) {
    memory->addFile(PROJECT + "/library/b.mkv", "media");
    const std::string key = proxyKey("library/b.mkv");
    FakeCommandRunner runner;
    runner.on("ffprobe", FakeCommandRunner::succeed(probeAnswer("video", "mpeg4", "matroska")));
    scriptFfmpeg(runner);
    auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
    ASSERT_TRUE(runUntilDone(processImportedMedia(store(), shared, "library/b.mkv")));

    const auto& calls = runner.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Both recipes start the same way; "-y" matters because ffmpeg otherwise asks before replacing
    // an existing file.
    const std::vector<std::string> head = {
        "-y", "-hide_banner", "-loglevel", "error", "-i", "file:" + PROJECT + "/library/b.mkv"};
    const std::vector<std::string> poster = {"-frames:v", "1", "-vf", "scale=-2:360", "-q:v", "4"};
    // "-g 15" limits a group to 15 frames, and "+faststart" moves the index to the front of the
    // finished file.
    const std::vector<std::string> proxy = {
        "-vf",  "scale=-2:720", "-c:v",     "libx264", "-preset",   "veryfast",
        "-crf", "24",           "-pix_fmt", "yuv420p", "-g",        "15",
        "-c:a", "aac",          "-b:a",     "128k",    "-movflags", "+faststart"};
    // Holds references, so it is valid only while the recorded calls and the recipes above live,
    // which they do for the whole loop.
    struct Expect {
        const FakeCommandRunner::Call& call;
        const std::vector<std::string>& recipe;
        std::string dest;
    };
    // Call 1 between these two is ffprobe, which has arguments of its own and is checked at the
    // end.
    for (const Expect& e : {Expect{calls[0], poster, cache(posterRel(key))},
                            Expect{calls[2], proxy, cache(proxyRel(key))}}) {
        // The last argument is the output with its random part, so it is split off here and
        // matched by pattern below.
        std::vector<std::string> args(e.call.args.begin(), e.call.args.end() - 1);
        std::vector<std::string> want = head;
        want.insert(want.end(), e.recipe.begin(), e.recipe.end());
        EXPECT_EQ(args, want);
        // Split at the last dot so that the temporary part goes between stem and extension. A name
        // then ends like ".tmp-abc123.mp4", and ffmpeg can still choose the output format from the
        // extension.
        const std::string ext = e.dest.substr(e.dest.rfind('.'));
        const std::string stem = e.dest.substr(0, e.dest.size() - ext.size());
        EXPECT_TRUE(test::matchesSuffixed(e.call.args.back(), "file:" + stem + ".tmp-", 6,
                                          test::BASE36, ext))
            << e.call.args.back();
    }
    // The "file:" prefix makes ffmpeg's tools take the rest as a plain path, so a colon in a name
    // is not read as a protocol.
    EXPECT_EQ(calls[1].args.back(), "file:" + PROJECT + "/library/b.mkv");
}

TEST_F(MediaProxy, ASourceWithoutVideoIsExaminedAgainAndOthersAreLeftAlone) {
    memory->addFile(PROJECT + "/library/talk.mp4", "media");
    memory->addFile(PROJECT + "/library/song.mp3", "media");
    memory->addFile(PROJECT + "/library/still.png", "media");
    // The container would suit, but the only stream is sound, so there is no picture for a poster
    // and nothing for a proxy.
    FakeCommandRunner runner;
    runner.on("ffprobe", FakeCommandRunner::succeed(probeAnswer("audio", "aac", ISO)));
    runner.on("ffmpeg", FakeCommandRunner::fail(1, "Output file #0 does not contain any stream"));
    auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
    test::LogCapture log;

    for (int round = 0; round < 2; ++round)
        EXPECT_FALSE(runUntilDone(processImportedMedia(store(), shared, "library/talk.mp4")));
    // One probe for each round: no marker was written, so an answer without video is not held
    // against the file later on.
    EXPECT_EQ(runner.callsTo("ffprobe").size(), 2u);
    EXPECT_TRUE(cached().empty());

    // Audio, a still the preview reads itself, a missing file and a folder: nothing runs.
    memory->addDir(PROJECT + "/library/folder.mp4");
    // A separate runner with no scripted answers. It records calls too, so an empty list proves
    // that no program was tried for these sources.
    FakeCommandRunner idle;
    auto idleShared = std::shared_ptr<CommandRunner>(&idle, [](CommandRunner*) {});
    for (const char* source : {"library/song.mp3", "library/still.png", "library/gone.mp4",
                               "library/folder.mp4", "library/notes.txt"})
        EXPECT_FALSE(runUntilDone(processImportedMedia(store(), idleShared, source))) << source;
    EXPECT_TRUE(idle.calls().empty());
}

TEST_F(MediaProxy, AFailedRunOrRenameLeavesNoFileAndIsLogged) {
    struct Case {
        const char* name;
        int code;
        bool writes;
        bool failRename;
        bool canRename;
        std::string line;  // the start of the warning; the poster's destination follows
    };
    // The second case exits with 0 but leaves no file, so the exit code alone is not proof of
    // success. The last one has no temporary to discard: the partial file is at the destination
    // itself.
    const Case cases[] = {
        {"ffmpeg fails mid-write", 1, true, false, true, "[mediaProxy] ffmpeg failed dest="},
        {"ffmpeg succeeds without output", 0, false, false, true,
         "[mediaProxy] ffmpeg failed dest="},
        {"rename fails", 0, true, true, true, "[mediaProxy] rename failed "},
        {"direct write fails mid-write", 1, true, false, false, "[mediaProxy] ffmpeg failed dest="},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, so a poster or marker from the case before cannot make the
        // work look already done.
        const std::string source = "library/v" + std::to_string(n++) + ".mp4";
        memory->addFile(PROJECT + "/" + source, "media");
        const std::string dest = cache(posterRel(proxyKey(source)));
        FakeCommandRunner runner;
        // H.264 in this container needs no proxy, so the poster is the one output ffmpeg is asked
        // for and a single warning can be expected.
        runner.on("ffprobe", FakeCommandRunner::succeed(probeAnswer("video", "h264", ISO)));
        scriptFfmpeg(runner, c.code, "boom", c.writes);
        if (c.failRename) faulty->failOperation("rename");
        auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
        test::LogCapture log;

        const std::set<FsCapability> omit =
            c.canRename ? std::set<FsCapability>{} : std::set<FsCapability>{FsCapability::Rename};
        EXPECT_FALSE(runUntilDone(processImportedMedia(store(omit), shared, source)));
        // `faulty` is shared by all the cases, so the failure has to be lifted here or the next
        // case would inherit it.
        faulty->healOperation("rename");
        // Only posters are looked for; other cache files, such as the marker for a source that
        // needs no proxy, may be there.
        for (const std::string& file : cached())
            EXPECT_EQ(file.find("posters/"), std::string::npos) << file;

        const auto lines = log.startingWith(c.line);
        ASSERT_EQ(lines.size(), 1u) << (log.warnings().empty() ? "" : log.warnings()[0]);
        if (c.failRename) {
            // The temporary name has a random part, so this line is checked in pieces: that it
            // names a temporary, and that it names the destination after the arrow.
            EXPECT_NE(lines[0].find(".tmp-"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(" -> " + dest + ": "), std::string::npos) << lines[0];
        } else {
            // For the first case this gives the destination followed by " code=1 stderr=boom". The
            // run without output reports code=0 and counts as failed all the same.
            EXPECT_EQ(lines[0], c.line + dest + " code=" + std::to_string(c.code) + " stderr=boom");
        }
    }
}

TEST_F(MediaProxy, AStoreWithoutRenameWritesTheDestinationDirectly) {
    memory->addFile(PROJECT + "/library/a.mov", "media");
    const std::string key = proxyKey("library/a.mov");
    FakeCommandRunner runner;
    // HEVC needs a proxy, so both ffmpeg runs take place and both destinations can be checked.
    runner.on("ffprobe", FakeCommandRunner::succeed(probeAnswer("video", "hevc", ISO)));
    scriptFfmpeg(runner);
    auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});

    EXPECT_TRUE(
        runUntilDone(processImportedMedia(store({FsCapability::Rename}), shared, "library/a.mov")));
    const auto ffmpeg = runner.callsTo("ffmpeg");
    ASSERT_EQ(ffmpeg.size(), 2u);
    // The final name without a ".tmp-" part: with no rename to move a finished file into place,
    // ffmpeg is given the destination itself.
    EXPECT_EQ(ffmpeg[0].args.back(), "file:" + cache(posterRel(key)));
    EXPECT_EQ(ffmpeg[1].args.back(), "file:" + cache(proxyRel(key)));
    EXPECT_EQ(cached(), (std::vector<std::string>{"posters/" + posterName(key),
                                                  "proxies/" + proxyName(key)}));
}

// ffmpeg leads its own process group: after the editor died mid-transcode it finished into
// a temporary nobody renamed.
TEST_F(MediaProxy, LeftoverTemporariesOfTheKeyGoBeforeItsNextTranscode) {
    memory->addFile(PROJECT + "/library/b.mp4", "media");
    const std::string key = proxyKey("library/b.mp4");
    const std::string other = proxyKey("library/other.mp4");
    const std::string proxies = PROJECT + "/internals/cache/proxies/";
    // Two leftovers that differ only in their key. The first belongs to the source about to be
    // transcoded; the second could be a job still running for another source and must survive.
    memory->addFile(proxies + key + ".r3.tmp-abc123.mp4", "gigabytes");
    memory->addFile(proxies + other + ".r3.tmp-abc123.mp4", "another job's");
    FakeCommandRunner runner;
    // H.264 is playable, but not in this container, so a transcode really starts. Without one the
    // leftover would have no reason to be cleared.
    runner.on("ffprobe", FakeCommandRunner::succeed(probeAnswer("video", "h264", "matroska")));
    scriptFfmpeg(runner);
    auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});

    EXPECT_TRUE(runUntilDone(processImportedMedia(store(), shared, "library/b.mp4")));
    std::vector<std::string> expected = {"posters/" + posterName(key), "proxies/" + proxyName(key),
                                         "proxies/" + other + ".r3.tmp-abc123.mp4"};
    // The order of the two proxy names depends on their keys, so the list is sorted before the
    // comparison instead of being written in a presumed order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cached(), expected);
}

}  // namespace
}  // namespace reelmint
