/*
 * Exercises the transcript tool end to end: it reads the timeline on disk, extracts audio from
 * each source, runs whisper-cli and maps the words it hears to project frames. The fixture builds
 * a temporary project and data folder, points the model download at a local server and swaps
 * whisper-cli for a test binary whose log shows how often it ran. Other programs are located as
 * usual. The tests change the timeline, model or source and then check results, cached files and
 * run counts. Those on stopping wait until work is under way before they abort.
 */
#include "tools/transcribe/transcribe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "host/lib/probing_fs.h"
#include "lib/local_storage.h"
#include "platform/data_root.h"
#include "platform/process_command_runner.h"
#include "support/media_fixture.h"
#include "support/media_link_server.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "tools/import/link_download.h"
#include "tools/transcribe/get_transcript.h"
#include "tools/transcribe/whisper_model.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

const test::MediaFixtures& speechFixtures() {
    // Built on first use and shared by the tests of this process, so the audio need not be made
    // for each one.
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-speech-fixtures");
    return made;
}

// 24 s of tone, which the stand-in hears as 48 words, one every 0.5 s.
std::string speech() {
    return speechFixtures().make(
        "speech.wav",
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=24:sample_rate=16000", "-ac", "1"});
}

// A file that cannot be opened reads as empty, which lets callers treat a missing log as having no
// lines.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces old content. It returns void because ASSERT needs
// that.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// In and out are timeline frames. Anything else, such as source_in, speed or link_group, travels
// in extra, where media_ref is always overwritten by ref.
Json audioClip(const std::string& id, const std::string& ref, double in, double out,
               Json extra = Json::object()) {
    extra["media_ref"] = ref;
    return test::clip(id, in, out, std::move(extra));
}

class Transcribe : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        data = temp.filePath("data").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        writeFile(projectFile("library/talk.wav"), fileBytes(QString::fromStdString(speech())));
        dataEnv.emplace(dataDirEnvName(), data);
        logEnv.emplace("WHISPER_STANDIN_LOG", temp.filePath("whisper.log").toStdString());
        delayEnv.emplace("WHISPER_STANDIN_DELAY_MS", std::nullopt);
        cannedEnv.emplace("WHISPER_STANDIN_JSON", std::nullopt);
        // The old storage is kept for TearDown. Otherwise later tests in the process would go on
        // using a settings file inside a deleted folder.
        previousStorage =
            LocalStorage::setShared(std::make_shared<LocalStorage>(temp.filePath("settings.ini")));
        // Must come after the swap above, or the test address would be written into the previous
        // storage.
        LocalStorage::shared().setItem(WHISPER_MODEL_HOST_KEY, server.url("media.test", "/m/"));
        LinkPolicy policy;
        // Any host name resolves to this machine, so media.test reaches the local server without a
        // DNS lookup.
        policy.resolve = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
        };
        policy.extraRoots = server.certificate();
        testPolicy.emplace(linkPolicySeam(), std::move(policy));
        placeModel();
        // Needs the project path set above, since it also builds the default context.
        useWhisper(true);
        // 720 frames at 30 fps are 24 s, the whole recording, so an untouched timeline gives all
        // 48 words.
        setTimeline(Json::array({test::track(
            "a1", "audio", Json::array({audioClip("a", "library/talk.wav", 0, 720)}))}));
    }
    void TearDown() override { LocalStorage::setShared(previousStorage); }

    QString projectFile(const std::string& rel) const {
        return QString::fromStdString(project + "/" + rel);
    }
    QString modelFile() const { return QString::fromStdString(data + "/models/ggml-small.bin"); }
    // Non-empty bytes pass as a model for the test binary. Empty bytes make it fail to load, and
    // no file at all leads to a download.
    void placeModel(const QByteArray& bytes = "model weights") { writeFile(modelFile(), bytes); }

    void useWhisper(bool installed) {
        const std::string standin =
            test::binaryDir().toStdString() + "/bin/reelmint_whisper_standin";
        // Only whisper-cli is redirected. The remaining programs, ffmpeg among them, go through
        // the normal lookup.
        runner = std::make_shared<ProcessCommandRunner>(
            [standin, installed](std::string_view program) -> ProgramLocation {
                if (program != "whisper-cli") return locateSidecar(program);
                if (installed) return {standin, ""};
                // Empty search arguments make the lookup find nothing, even on a machine where
                // whisper-cli is installed.
                return locateSidecar(program, {}, {});
            });
        // A context holds the runner it was made with, so the default one must be rebuilt after
        // the runner changes.
        ctx = context(nullptr);
    }
    // Each call opens its own store on the same project folder. Tests that stop a call pass in a
    // signal of their own.
    ClientToolContextPtr context(AbortSignalPtr signal) const {
        auto made = std::make_shared<ClientToolContext>();
        made->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        made->runner = runner;
        made->baseRunner = runner;
        made->signal = std::move(signal);
        return made;
    }
    // Replaces the timeline file, so the next context or call works from the new tracks.
    void setTimeline(Json tracks) {
        writeFile(projectFile("internals/timeline.json"),
                  QByteArray::fromStdString(toJsonText(test::doc(std::move(tracks))->toJson())));
    }
    Json transcript(Json args = Json::object(), ClientToolContextPtr with = nullptr) {
        return runUntilDone(getTranscriptTool(std::move(args), with ? with : ctx),
                            std::chrono::milliseconds(60000));
    }
    // whisper-cli runs that transcribed (not the -h checks).
    int whisperRuns() const {
        int runs = 0;
        // The log is read afresh each time, so this can be polled while whisper-cli is still
        // running.
        for (const QByteArray& line : fileBytes(temp.filePath("whisper.log")).split('\n'))
            if (line.startsWith("-m ")) ++runs;
        return runs;
    }
    QStringList cacheFiles(const std::string& dir) const {
        // Hidden files are listed too, so a leftover temporary file with a leading dot is not
        // missed. A folder that does not exist gives an empty list.
        return QDir(projectFile("internals/cache/" + dir)).entryList(QDir::Files | QDir::Hidden);
    }
    static std::vector<std::string> texts(const Json& clip) {
        std::vector<std::string> words;
        // A row is index, text, start frame, so the text is at 1.
        for (const Json& row : clip["words"]) words.push_back(row[1]);
        return words;
    }

    // Declared first and therefore destroyed last, after the members that use paths inside it.
    QTemporaryDir temp;
    std::string project;
    std::string data;
    test::MediaLinkServer server;
    std::optional<test::ScopedEnv> dataEnv, logEnv, delayEnv, cannedEnv;
    std::shared_ptr<LocalStorage> previousStorage;
    std::optional<Seam<LinkPolicy>::Override> testPolicy;
    std::shared_ptr<CommandRunner> runner;
    ClientToolContextPtr ctx;
};

// First in the file: a whisper-cli check that once succeeded is not made again in a process.
TEST_F(Transcribe, WithoutWhisperCliNothingIsDownloaded) {
    // With the model gone and a download on offer, the request list stays empty only if the check
    // for whisper-cli comes before the download.
    QFile::remove(modelFile());
    server.serve("/m/ggml-small.bin", "weights");
    useWhisper(false);
    const Json result = transcript();
    ASSERT_FALSE(result["ok"]) << result.dump();
    const std::string error = result["error"];
    EXPECT_NE(error.find("whisper-cli failed (code=-1): "), std::string::npos) << error;
    EXPECT_NE(error.find("whisper-cli is not installed"), std::string::npos) << error;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(QFileInfo::exists(modelFile()));

    warmWhisperModel(ctx);
    // The condition is never true, so this runs the event loop for the full 300 ms and gives a
    // background download time to show itself.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transcribe, WordsFollowTheTimelineInProjectFrames) {
    // A video clip whose sound was split to a linked audio clip trimmed to source 10-20 s at
    // speed 2, placed at frame 300; a second clip of the same source elsewhere.
    setTimeline(Json::array(
        {test::track(
             "v1", "video",
             Json::array({audioClip("v", "library/talk.wav", 300, 450, {{"link_group", "g"}})})),
         test::track(
             "a1", "audio",
             Json::array(
                 {audioClip(
                      "a", "library/talk.wav", 300, 450,
                      {{"source_in", 300}, {"source_out", 600}, {"speed", 2}, {"link_group", "g"}}),
                  audioClip("b", "library/talk.wav", 0, 30,
                            {{"source_in", 0}, {"source_out", 30}})}))}));
    // The stand-alone v clip yields no entry of its own: only the two audio clips are transcribed.
    // In source time, word n starts at (n - 1) * 0.5 s.
    const Json all = transcript();
    ASSERT_TRUE(all["ok"]) << all.dump();
    EXPECT_EQ(all["fps"], 30);
    EXPECT_EQ(all["timing"], "project_frames");
    EXPECT_EQ(all["word_format"], Json({"index", "text", "start_frame"}));
    ASSERT_EQ(all["clips"].size(), 2u);
    // Ordered by timeline_in: b (0-30) first; source 0-1 s holds word1 and word2.
    EXPECT_EQ(all["clips"][0]["clip_id"], "b");
    EXPECT_EQ(all["clips"][0]["words"], Json::parse(R"([[0,"word1",0],[1,"word2",15]])"));
    const Json& a = all["clips"][1];
    EXPECT_EQ(a["track_id"], "a1");
    // Source 10 s to 20 s: word21 (10 s) to word40 (19.5 s); 12 s (word25) lands on 330.
    ASSERT_EQ(a["words"].size(), 20u);
    // The index runs on across clips: b used 0 and 1, so the first word here is 2.
    EXPECT_EQ(a["words"][0], Json::parse(R"([2,"word21",300])"));
    EXPECT_EQ(a["words"][4], Json::parse(R"([6,"word25",330])"));
    // word40 starts 9.5 s after the clip's source start. At speed 2 that is 4.75 s, or 142.5
    // frames, so 442.5 is rounded up to 443.
    EXPECT_EQ(a["words"][19], Json::parse(R"([21,"word40",443])"));
    EXPECT_EQ(all["word_count"], 22);
    EXPECT_EQ(all["truncated"], false);
    EXPECT_TRUE(std::string(all["script_preview"]).starts_with("word1 word2 word21 word22"));
    EXPECT_FALSE(all.contains("failed"));
    // Both clips use the same source, so one run serves them.
    EXPECT_EQ(whisperRuns(), 1);

    // A video clip is answered through its link group, which leads to the audio clip holding the
    // split-off sound.
    const Json viaVideo = transcript({{"clip_id", "v"}});
    ASSERT_EQ(viaVideo["clips"].size(), 1u);
    EXPECT_EQ(viaVideo["clips"][0]["clip_id"], "a");

    // Words are 7.5 frames apart at this speed. word26 falls at 337.5 and is inside the window,
    // while word27 at 345 is past its end.
    const Json window = transcript({{"start_frame", 330}, {"end_frame", 340}});
    ASSERT_EQ(window["clips"].size(), 1u);
    EXPECT_EQ(texts(window["clips"][0]), std::vector<std::string>({"word25", "word26"}));
    // The narrower requests were answered from the stored transcript.
    EXPECT_EQ(whisperRuns(), 1);

    EXPECT_EQ(transcript({{"clip_id", "nope"}})["error"], "clip not found on the timeline: nope");
}

TEST_F(Transcribe, NoAudioClipsIsAnEmptyTranscript) {
    // The video clip has no linked audio clip, so there is nothing to transcribe. That is a
    // success with no words, unlike a failure in which every clip went wrong.
    setTimeline(Json::array(
        {test::track("v1", "video", Json::array({audioClip("v", "library/talk.wav", 0, 30)}))}));
    const Json result = transcript();
    ASSERT_TRUE(result["ok"]) << result.dump();
    EXPECT_EQ(result["clips"], Json::array());
    EXPECT_EQ(result["word_count"], 0);
    EXPECT_EQ(result["script_chars"], 0);
    EXPECT_EQ(whisperRuns(), 0);
}

TEST_F(Transcribe, TwoRequestsAtOnceRunWhisperOnce) {
    auto first = ensureTranscript(ctx, "library/talk.wav");
    // Started before the event loop has driven the first to its end, so it has to join that run
    // instead of starting another.
    auto second = ensureTranscript(ctx, "library/talk.wav");
    const TranscriptFile one = runUntilDone(std::move(first), std::chrono::milliseconds(60000));
    const TranscriptFile two = runUntilDone(std::move(second), std::chrono::milliseconds(60000));
    EXPECT_EQ(one.path, two.path);
    EXPECT_EQ(one.parsed.words.size(), 48u);
    EXPECT_EQ(two.parsed.words.size(), 48u);
    EXPECT_EQ(whisperRuns(), 1);
    const TranscriptFile again = runUntilDone(ensureTranscript(ctx, "library/talk.wav"));
    // This later call finds the finished file on disk and reports that it was already there.
    EXPECT_TRUE(again.existed);
    EXPECT_EQ(again.parsed.words.size(), 48u);
    const Json stored =
        parseJson(fileBytes(QString::fromStdString(one.path)).toStdString()).value();
    EXPECT_EQ(stored["input"]["original_path"], project + "/library/talk.wav");
    EXPECT_EQ(stored["transcription"]["language"], "en");

    // A hand-cut transcript is made again, never read as silence.
    const QByteArray whole = fileBytes(QString::fromStdString(one.path));
    // Half of a JSON document no longer parses. Treating that as a transcript without words would
    // hide the damage, so the file must be rebuilt to its full size.
    writeFile(QString::fromStdString(one.path), whole.left(whole.size() / 2));
    const TranscriptFile rebuilt = runUntilDone(ensureTranscript(ctx, "library/talk.wav"));
    EXPECT_FALSE(rebuilt.existed);
    EXPECT_EQ(rebuilt.parsed.words.size(), 48u);
    EXPECT_EQ(fileBytes(QString::fromStdString(one.path)).size(), whole.size());
}

TEST_F(Transcribe, FailuresNameTheirCause) {
    // Runs the tool on the current timeline, expects a failure and hands back its text, or an
    // empty text if there was none.
    const auto failure = [this] {
        const Json result = transcript();
        EXPECT_FALSE(result["ok"]) << result.dump();
        return result.value("error", std::string());
    };
    const std::string prefix =
        "transcription failed for all 1 audio clip(s) — this is a tool failure, NOT an absence "
        "of speech: ";
    struct Download {
        const char* name;
        std::function<void(test::MediaLinkServer&)> route;
        std::string error;
    };
    const Download downloads[] = {
        {"missing", [](test::MediaLinkServer& s) { s.answer("/m/ggml-small.bin", 404); },
         "whisper model 'small' unavailable: whisper model download failed: HTTP 404"},
        {"empty", [](test::MediaLinkServer& s) { s.serve("/m/ggml-small.bin", ""); },
         "whisper model 'small' unavailable: whisper model download was empty"},
        {"cut short",
         [](test::MediaLinkServer& s) {
             // The body holds 5000 bytes, fewer than the 100000 given beside it, so the transfer
             // ends early.
             s.cut("/m/ggml-small.bin", 100000, std::string(5000, 'w'));
         },
         "whisper model 'small' unavailable: whisper model download failed: "},
    };
    // The model has to be missing for a download to happen. Each failed case must leave the folder
    // empty, or the next one would find a file and never reach its route.
    QFile::remove(modelFile());
    for (const Download& d : downloads) {
        d.route(server);
        // Only the start is compared, because the message for a cut transfer goes on with details
        // of the connection error.
        EXPECT_TRUE(failure().starts_with(prefix + d.error)) << d.name;
        EXPECT_TRUE(QDir(QString::fromStdString(data + "/models"))
                        .entryList(QDir::Files | QDir::Hidden)
                        .isEmpty())
            << d.name;
    }
    // The same path now answers properly, which also shows that earlier failures are not
    // remembered.
    server.serve("/m/ggml-small.bin", "fetched weights");
    ASSERT_TRUE(transcript()["ok"]);
    EXPECT_EQ(fileBytes(modelFile()), "fetched weights");

    // A model whisper-cli cannot load.
    QDir(projectFile("internals/cache")).removeRecursively();
    // The cache had to go first, since the transcript just made would answer without loading a
    // model. The empty file counts as present, so no download is tried and whisper-cli itself
    // reports the error.
    placeModel("");
    EXPECT_EQ(failure(), prefix +
                             "whisper-cli failed (code=3): error: failed to initialize "
                             "whisper context");
    EXPECT_TRUE(cacheFiles("transcribe").filter(".json").isEmpty());
    // Puts a loadable model back for the cases below.
    placeModel();

    // Not media: extraction fails and says so, leaving no WAV behind.
    writeFile(projectFile("library/notes.wav"), "not audio at all");
    setTimeline(
        Json::array({test::track("a1", "audio",
                                 Json::array({audioClip("bad", "library/notes.wav", 0, 30),
                                              audioClip("good", "library/talk.wav", 30, 60)}))}));
    // One good clip is enough for the call to succeed. The bad one is listed under failed with its
    // own reason.
    const Json partly = transcript();
    ASSERT_TRUE(partly["ok"]) << partly.dump();
    ASSERT_EQ(partly["failed"].size(), 1u);
    EXPECT_EQ(partly["failed"][0]["clip_id"], "bad");
    EXPECT_TRUE(
        std::string(partly["failed"][0]["error"]).starts_with("audio extraction failed (code="))
        << partly["failed"][0];
    EXPECT_EQ(partly["clips"][0]["clip_id"], "good");

    setTimeline(Json::array(
        {test::track("a1", "audio",
                     Json::array({audioClip("bad", "library/notes.wav", 0, 30),
                                  audioClip("gone", "library/missing.wav", 30, 60)}))}));
    const Json none = transcript();
    ASSERT_FALSE(none["ok"]);
    // With no clip left, the call fails, counts both clips and quotes the cause of the first one.
    EXPECT_TRUE(std::string(none["error"])
                    .starts_with("transcription failed for all 2 audio clip(s) — this is a tool "
                                 "failure, NOT an absence of speech: audio extraction failed"))
        << none["error"];
    // The source that does not exist is reported as not found, so its reason differs from that of
    // the unreadable one.
    EXPECT_EQ(none["failed"][1],
              Json({{"clip_id", "gone"}, {"error", "file not found: library/missing.wav"}}));
    EXPECT_TRUE(cacheFiles("transcribe").filter(".part-").isEmpty());
}

TEST_F(Transcribe, StopDuringWhisperLeavesNothingHalfMade) {
    delayEnv.reset();
    // Thirty seconds of delay keep whisper-cli busy well past the moment of the abort.
    delayEnv.emplace("WHISPER_STANDIN_DELAY_MS", "30000");
    AbortController stop;
    auto running = getTranscriptTool(Json::object(), context(stop.signal()));
    // The log line appears when whisper-cli starts, before its delay, so a count of 1 means that
    // it is running now.
    ASSERT_TRUE(spinUntil([this] { return whisperRuns() == 1; }, std::chrono::milliseconds(30000)));
    stop.abort("stopped");
    // A stop comes out as AbortError, not as a result with ok set to false.
    EXPECT_THROW(runUntilDone(std::move(running)), AbortError);
    EXPECT_TRUE(cacheFiles("transcribe").filter(".json").isEmpty())
        << cacheFiles("transcribe").join(",").toStdString();
    EXPECT_TRUE(cacheFiles("transcripts").isEmpty());

    delayEnv.reset();
    // A fresh call afterwards must succeed in full, so the stopped one has left nothing behind
    // that blocks or misleads it.
    const Json whole = transcript();
    ASSERT_TRUE(whole["ok"]) << whole.dump();
    EXPECT_EQ(whole["word_count"], 48);
}

TEST_F(Transcribe, AWaiterRunsItselfWhenTheRunItWaitedForWasStopped) {
    delayEnv.reset();
    // Long enough for two more requests to join the first run before it ends.
    delayEnv.emplace("WHISPER_STANDIN_DELAY_MS", "1500");
    AbortController stopFirst;
    auto first = ensureTranscript(context(stopFirst.signal()), "library/talk.wav");
    ASSERT_TRUE(spinUntil([this] { return whisperRuns() == 1; }, std::chrono::milliseconds(30000)));
    AbortController stopThird;
    auto second = ensureTranscript(ctx, "library/talk.wav");
    auto third = ensureTranscript(context(stopThird.signal()), "library/talk.wav");
    // Aborting a waiter ends only its own wait. The run it was waiting for belongs to the first
    // call and goes on.
    stopThird.abort("mine");
    EXPECT_THROW(runUntilDone(std::move(third)), AbortError);
    // Now the call that owns the run is stopped. The second request was not aborted, so it must
    // not inherit this error and starts whisper-cli itself.
    stopFirst.abort("theirs");
    EXPECT_THROW(runUntilDone(std::move(first)), AbortError);
    const TranscriptFile file = runUntilDone(std::move(second), std::chrono::milliseconds(60000));
    EXPECT_EQ(file.parsed.words.size(), 48u);
    // One run by the first call and one by the second. The third never started any.
    EXPECT_EQ(whisperRuns(), 2);
}

TEST_F(Transcribe, StopDuringExtractionLeavesNoCutWav) {
    // The source is a pipe fed half of the audio, so ffmpeg is mid-way when the call stops.
    ::signal(SIGPIPE, SIG_IGN);
    const QString source = projectFile("library/talk.wav");
    const QByteArray audio = fileBytes(source);
    QFile::remove(source);
    ASSERT_EQ(::mkfifo(source.toLocal8Bit().constData(), 0600), 0);
    // Both values are set on the writer thread and read on this one, so they are atomic.
    std::atomic<bool> fed{false};
    std::atomic<int> pipe{-1};
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until someone opens it for reading, so this waits for
        // the extraction to begin. It needs its own thread to keep the event loop free.
        const int fd = ::open(source.toLocal8Bit().constData(), O_WRONLY);
        pipe = fd;
        const QByteArray half = audio.left(audio.size() / 2);
        for (qsizetype at = 0; fd >= 0 && at < half.size();) {
            // A pipe may take fewer bytes than offered, so the loop continues from where the last
            // write ended.
            const ssize_t n = ::write(fd, half.constData() + at, std::size_t(half.size() - at));
            if (n <= 0) break;
            at += n;
        }
        // The descriptor stays open here. Closing it would signal the end of the input, and ffmpeg
        // could then finish with half of the audio.
        fed = true;
    });
    AbortController stop;
    auto running = getTranscriptTool(Json::object(), context(stop.signal()));
    // Kept in a variable and asserted only after the join, because leaving the test with the
    // thread still joinable would terminate the process.
    const bool halfway = spinUntil([&] { return fed.load(); }, std::chrono::milliseconds(30000));
    // Runs the event loop for another 200 ms, so that ffmpeg has time to take in what was written.
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    stop.abort("stopped");
    EXPECT_THROW(runUntilDone(std::move(running)), AbortError);
    if (pipe >= 0) ::close(pipe);
    writer.join();
    ASSERT_TRUE(halfway);
    // Here the whole folder must be empty, not just free of JSON, as a cut WAV could be taken for
    // a complete one by the next call.
    EXPECT_TRUE(cacheFiles("transcribe").isEmpty())
        << cacheFiles("transcribe").join(",").toStdString();

    // The FIFO must be removed first: opening it for writing would block without a reader.
    QFile::remove(source);
    writeFile(source, audio);
    const Json whole = transcript();
    ASSERT_TRUE(whole["ok"]) << whole.dump();
    EXPECT_EQ(whole["word_count"], 48);
}

}  // namespace
}  // namespace reelmint
