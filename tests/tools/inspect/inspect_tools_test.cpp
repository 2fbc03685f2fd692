#include "tools/inspect/inspect_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <mutex>

#include "host/lib/probing_fs.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "platform/data_root.h"
#include "platform/process_command_runner.h"
#include "platform/sidecar_programs.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "tools/tool_args.h"

namespace reelmint::test {
namespace {

bool hasArg(const std::vector<std::string>& args, std::string_view needle) {
    return std::find(args.begin(), args.end(), needle) != args.end();
}

bool isRender(const std::vector<std::string>& args) {
    // Renders are recognized by their filter graph, so other ffmpeg calls, such as an audio
    // extract, are not counted as renders.
    return hasArg(args, "-filter_complex");
}

// Real programs (the stand-in for whisper-cli), with every call remembered. A call that
// `failWhen` picks fails without running; with `holdRenders` a render writes a cut file at
// its output and then waits for its stop, as a long encode stopped midway would.
class InspectRunner : public CommandRunner {
public:
    std::function<bool(const std::vector<std::string>&)> failWhen;
    // Takes effect only on requests that carry a stop signal, since nothing else could end the
    // wait.
    bool holdRenders = false;
    // Set once a held render has written its cut file, which tells a test that the moment to abort
    // has come.
    bool holding = false;

    std::vector<std::vector<std::string>> ffmpegCalls() {
        // Returns a copy made under the lock, so callers can loop over it while further calls are
        // being recorded.
        std::lock_guard lock(mutex_);
        return ffmpeg_;
    }
    int renders() {
        int count = 0;
        for (const auto& args : ffmpegCalls()) count += isRender(args) ? 1 : 0;
        return count;
    }
    std::vector<std::string> lastRender() {
        std::vector<std::string> found;
        // Each match overwrites the one before, which leaves the latest render, or an empty list
        // if there was none.
        for (const auto& args : ffmpegCalls())
            if (isRender(args)) found = args;
        return found;
    }

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        if (request.program == "ffmpeg") {
            // Recorded before any failure or hold is decided, so failed and stopped calls count
            // too.
            std::lock_guard lock(mutex_);
            ffmpeg_.push_back(request.args);
        }
        // Asked for whichever program is called, not only ffmpeg. The command returns exit code 1
        // and this text on stderr, which the tools then quote in their error.
        if (failWhen && failWhen(request.args)) {
            CommandResult failed{1, "", "boom: forced failure"};
            co_return failed;
        }
        if (holdRenders && request.signal && isRender(request.args)) {
            // The output is the last argument, written as file: plus the path; dropping 5
            // characters leaves the path itself.
            QFile cut(QString::fromStdString(request.args.back().substr(5)));  // "file:"
            if (cut.open(QIODevice::WriteOnly)) cut.write("a cut render");
            cut.close();
            holding = true;
            Deferred<void> stopped;
            // The subscription is kept in a local so that it is still in place during the wait
            // below; an abort then rejects `stopped` and ends it.
            const Subscription stop = rejectOnAbort(stopped, request.signal);
            try {
                co_await stopped;
            } catch (const AbortError&) {
            }
            // An abort is reported as an ordinary failed result, not thrown, so it is up to the
            // tool to turn it into an AbortError.
            CommandResult cancelled{-1, "", "cancelled"};
            co_return cancelled;
        }
        // The local copy keeps the real runner alive in the coroutine frame for as long as the
        // command runs.
        const std::shared_ptr<CommandRunner> real = real_;
        auto running = real->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> ffmpeg_;
    std::shared_ptr<CommandRunner> real_ =
        std::make_shared<ProcessCommandRunner>([](std::string_view program) -> ProgramLocation {
            if (program == "whisper-cli")
                return {binaryDir().toStdString() + "/bin/reelmint_whisper_standin", ""};
            return locateSidecar(program);
        });
};

std::string silentVideo() {
    // Ten seconds of picture with no audio stream, for which the transcript has to be null.
    return testMedia().make("inspect-silent-10.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=10", "-c:v",
                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

std::string talkingVideo() {
    // The same picture with a tone as sound, so there is an audio stream to transcribe.
    return testMedia().make(
        "inspect-talk-10.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p", "-c:a", "aac", "-shortest"});
}

// One second of red, then one of blue, at 30 fps: frame 29 is red and frame 30 blue.
std::string redThenBlue() {
    return testMedia().make(
        "inspect-red-blue.mp4",
        {"-f", "lavfi", "-i", "color=c=red:s=64x36:r=30:d=1", "-f", "lavfi", "-i",
         "color=c=blue:s=64x36:r=30:d=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// 24 s of tone, which the stand-in whisper-cli hears as a word every 0.5 s.
std::string speech() {
    return testMedia().make(
        "inspect-speech.wav",
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=24:sample_rate=16000", "-ac", "1"});
}

// Drawn in RGB, so the pixels hold exactly the colour named.
std::string stillOf(const std::string& color) {
    return testMedia().make("inspect-" + color + ".png",
                            {"-f", "lavfi", "-i", "color=c=" + color + ":s=64x36,format=rgb24",
                             "-frames:v", "1", "-pix_fmt", "rgb24"});
}

class InspectTools : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        // Points the application's data directory into the temporary folder, so the model is
        // looked up there and not in the user's own data.
        dataEnv.emplace(dataDirEnvName(), temp.filePath("data").toStdString());
        placeModel("model weights");
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        // Both runner slots get the recorder, so calls made through either of them are seen.
        context->runner = runner;
        context->baseRunner = runner;
        context->signal = stop.signal();
        ctx = context;
    }
    void placeModel(const QByteArray& bytes) {
        const QString model = temp.filePath("data/models/ggml-small.bin");
        QDir().mkpath(QFileInfo(model).path());
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString file(const std::string& rel) const {
        return QString::fromStdString(project + "/" + rel);
    }
    std::string add(const std::string& made, const std::string& rel) {
        QDir().mkpath(QFileInfo(file(rel)).path());
        // QFile::copy refuses to overwrite, so an earlier file has to go first. That lets a test
        // replace a source under the same name.
        QFile::remove(file(rel));
        EXPECT_TRUE(QFile::copy(QString::fromStdString(made), file(rel)));
        return rel;
    }
    void writeTimeline(const QByteArray& text) {
        QFile out(file("internals/timeline.json"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }
    // A frames document with these tracks on a small canvas, so renders stay cheap.
    void setTimeline(Json tracks, double width = 160, double height = 90) {
        const TimelinePtr made =
            doc(std::move(tracks))
                ->with("canvas", Json{{"width", width}, {"height", height}, {"fps", 30}});
        writeTimeline(QByteArray::fromStdString(toJsonText(made->toJson())));
    }
    QStringList cacheFiles() const {
        // Hidden is included so that leftover temporaries whose names start with a dot show up in
        // the list.
        return QDir(file("internals/cache/inspect")).entryList(QDir::Files | QDir::Hidden);
    }
    Json media(Json args) {
        // Real encodes run behind these calls, hence the wait of up to two minutes.
        return runUntilDone(inspectMediaTool(std::move(args), ctx), std::chrono::seconds(120));
    }
    Json timeline(Json args) {
        return runUntilDone(inspectTimelineTool(std::move(args), ctx), std::chrono::seconds(120));
    }
    Json color(Json args) {
        return runUntilDone(inspectColorTool(std::move(args), ctx), std::chrono::seconds(120));
    }
    static std::vector<std::string> captions(const Json& result) {
        std::vector<std::string> out;
        for (const Json& attachment : result["_attachments"]) out.push_back(attachment["caption"]);
        return out;
    }

    // Declared first and so destroyed last, after the environment override and the context that
    // refer to paths inside it.
    QTemporaryDir temp;
    std::string project;
    // Optional because its value is known only in SetUp, once the temporary path exists.
    std::optional<ScopedEnv> dataEnv;
    std::shared_ptr<InspectRunner> runner = std::make_shared<InspectRunner>();
    AbortController stop;
    ClientToolContextPtr ctx;
};

TEST_F(InspectTools, MediaRefusesBadSourcesWithoutRunningAnything) {
    add(silentVideo(), "media/a.mp4");
    add(stillOf("gray"), "media/b.png");
    setTimeline(Json::array(
        {track("v1", "video", Json::array({clip("c1", 0, 60, Json{{"media_ref", "media/a.mp4"}})})),
         track("t1", "text",
               Json::array({clip("txt", 0, 30, Json{{"kind", "text"}, {"text", "Hi"}})}))}));
    struct Case {
        Json args;
        std::string error;
    };
    // The path ../project/media/a.mp4 leads back to a file that does exist, so it is refused for
    // its form and not for being missing. A clip and a media_ref together are accepted only if
    // they name the same source.
    const Case cases[] = {
        {Json::object(),
         "provide media_ref (a library asset) or clip_id (a placed timeline clip)."},
        {{{"media_ref", "/etc/hostname"}},
         "media not found: /etc/hostname. Pass a library id/filename or a clip_id."},
        {{{"media_ref", "../project/media/a.mp4"}},
         "media not found: ../project/media/a.mp4. Pass a library id/filename or a clip_id."},
        {{{"clip_id", "gone"}}, "clip not found on the timeline: gone"},
        {{{"clip_id", "txt"}}, "clip txt has no source media to inspect (e.g. a text clip)."},
        {{{"clip_id", "c1"}, {"media_ref", "media/b.png"}},
         "clip_id c1 references media/a.mp4, which does not match media_ref media/b.png. Pass "
         "just one, or matching values."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(media(c.args), toolFailure(c.error));
    }
    writeTimeline("not json");
    // Only the start of the message is compared, because the reason for the parse failure follows
    // it.
    const std::string error = media({{"clip_id", "c1"}})["error"];
    EXPECT_TRUE(error.starts_with("clip_id given but the timeline could not be read: ")) << error;
    // Covers the cases above as well: a bad request has to be turned down before ffmpeg is
    // started.
    EXPECT_TRUE(runner->ffmpegCalls().empty());
    EXPECT_EQ(runUntilDone(inspectMediaTool(Json::object(), nullptr))["error"],
              "client tool runtime not ready");
}

TEST_F(InspectTools, MediaStillsSpreadOverTheWindow) {
    const std::string ref = add(silentVideo(), "media/a.mp4");
    setTimeline(Json::array(
        {track("v1", "video", Json::array({clip("c1", 0, 300, Json{{"media_ref", ref}})}))}));
    struct Case {
        Json args;
        std::vector<double> times;
    };
    // The window is cut into equal parts and each still is taken from the middle of its part: 10 s
    // in 4 parts of 2.5 s gives 1.25, 3.75, 6.25 and 8.75. A max_frames of 0 is raised to 1, which
    // gives the middle at 5 s.
    const Case cases[] = {
        {{{"media_ref", ref}, {"max_frames", 4}}, {1.25, 3.75, 6.25, 8.75}},
        {{{"media_ref", ref}, {"max_frames", 0}}, {5}},
        // A placed clip with the same file named twice is fine.
        {{{"clip_id", "c1"}, {"media_ref", ref}, {"max_frames", 2}}, {2.5, 7.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Json result = media(c.args);
        ASSERT_EQ(result["ok"], true) << result.dump();
        EXPECT_EQ(result["kind"], "video");
        EXPECT_EQ(result["media_ref"], ref);
        EXPECT_EQ(result["metadata"]["ok"], true);
        EXPECT_EQ(result["duration_s"], 10);
        EXPECT_EQ(result["transcript"], nullptr);  // no audio stream
        std::vector<std::string> expected;
        Json frames = Json::array();
        for (double t : c.times) {
            expected.push_back("inspect_media frame @" + toFixed(t, 2) + "s");
            frames.push_back({{"t", jsonNumber(t)}});
        }
        EXPECT_EQ(result["frames"], frames);
        EXPECT_EQ(result["frames_attached"], c.times.size());
        EXPECT_EQ(captions(result), expected);
        for (const Json& attachment : result["_attachments"]) {
            EXPECT_EQ(attachment["kind"], "image");
            EXPECT_GT(QFileInfo(QString::fromStdString(attachment["path"])).size(), 0);
        }
    }
    // The number of stills is capped at 12, whatever is asked for.
    EXPECT_EQ(media({{"media_ref", ref}, {"max_frames", 50}})["frames_attached"], 12);
    // Whole files only: no temporary is left beside the stills.
    for (const QString& name : cacheFiles())
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();

    // A picture has no window to sample, so it is attached as a single frame.
    const Json image = media({{"media_ref", add(stillOf("gray"), "media/grey.png")}});
    ASSERT_EQ(image["ok"], true) << image.dump();
    EXPECT_EQ(image["kind"], "image");
    EXPECT_EQ(image["width"], 64);
    EXPECT_EQ(image["height"], 36);
    EXPECT_EQ(image["frames_attached"], 1);
    EXPECT_EQ(captions(image), std::vector<std::string>{"inspect_media image grey.png"});
}

TEST_F(InspectTools, NativeVideoAndAudioForModelsThatReadThem) {
    const std::string video = add(talkingVideo(), "media/a.mp4");
    const std::string wav = add(speech(), "media/speech.wav");
    // The model id is matched without regard to case or surrounding spaces, so " Gemini-x " counts
    // as a model that reads video.
    Json result = media({{"media_ref", video},
                         {"_model_id", " Gemini-x "},
                         {"start_seconds", 1},
                         {"end_seconds", 3},
                         {"sample_fps", 2}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["window_s"], Json::array({1, 3}));
    EXPECT_EQ(result["attach_fps"], 2);
    EXPECT_EQ(result["video_attached"], true);
    // The source has sound, but the attached clip goes without it; the speech reaches the model as
    // a transcript.
    EXPECT_EQ(result["audio_attached_with_video"], false);
    EXPECT_FALSE(result.contains("frames"));
    ASSERT_EQ(result["_attachments"].size(), 1u);
    EXPECT_EQ(result["_attachments"][0]["kind"], "video");
    EXPECT_EQ(result["_attachments"][0]["fps"], 2);
    EXPECT_EQ(captions(result),
              std::vector<std::string>{"inspect_media video a.mp4 [1.00-3.00s] @ 2fps"});
    // The file has sound: its speech in the window, in source seconds.
    EXPECT_EQ(result["transcript"]["format"], "[text, start_s, end_s]");
    EXPECT_EQ(result["transcript"]["segments"][0][1], 0);  // 0-2.4 s reaches into 1-3 s
    EXPECT_EQ(result["transcript"]["segments"].size(), 2u);

    // Another model, or none, sees stills.
    for (const Json& model : {Json("x-gemini"), Json()}) {
        Json args{{"media_ref", video}, {"max_frames", 1}};
        if (!model.is_null()) args["_model_id"] = model;
        EXPECT_EQ(media(args)["frames_attached"], 1) << model.dump();
    }

    // Only the encoders for attachments fail. Probing and transcription keep working, so the
    // result must stay ok and carry the failure in attach_error.
    runner->failWhen = [](const std::vector<std::string>& args) {
        return hasArg(args, "libx264") || hasArg(args, "libmp3lame");
    };
    result = media({{"media_ref", video}, {"_model_id", "gemini"}, {"end_seconds", 4}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["video_attached"], false);
    EXPECT_EQ(result["attach_error"], "encode for gemini failed: boom: forced failure");
    EXPECT_EQ(result["metadata"]["ok"], true);
    EXPECT_EQ(result["_attachments"], Json::array());

    result = media({{"media_ref", wav}, {"_model_id", "gemini"}, {"start_seconds", 2}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["kind"], "audio");
    EXPECT_EQ(result["audio_attached"], false);
    EXPECT_EQ(result["attach_error"], "extract audio for attach failed: boom: forced failure");
    // The length of the whole file, even though the window starts at 2 s.
    EXPECT_EQ(result["duration_s"], 24);

    runner->failWhen = nullptr;
    const Json args{
        {"media_ref", wav}, {"_model_id", "gemini"}, {"start_seconds", 2}, {"end_seconds", 4}};
    result = media(args);
    ASSERT_EQ(result["audio_attached"], true) << result.dump();
    EXPECT_EQ(captions(result), std::vector<std::string>{"inspect_media audio speech.wav"});
    EXPECT_EQ(result["_attachments"][0]["kind"], "audio");
    const auto extracts = [&] {
        int count = 0;
        for (const auto& call : runner->ffmpegCalls()) count += hasArg(call, "libmp3lame") ? 1 : 0;
        return count;
    };
    // Forced failures above were recorded too, so the count is taken here and compared, not
    // expected to be a fixed number.
    const int before = extracts();
    EXPECT_EQ(media(args)["audio_attached"], true);
    EXPECT_EQ(extracts(), before);  // the extract is reused
    // Speech from 2 s to 4 s: rows reaching into the window are kept whole.
    EXPECT_EQ(result["transcript"]["segments"],
              Json::parse(R"([["word1 word2 word3 word4 word5",0,2.4],
                              ["word6 word7 word8 word9 word10",2.5,4.9]])"));

    const Json plain = media({{"media_ref", wav}});
    EXPECT_EQ(plain["frames_attached"], 0);
    EXPECT_EQ(plain["_attachments"], Json::array());
    // A word every 0.5 s makes 48 words in 24 s; at five to a segment that is nine full segments
    // and one of three.
    EXPECT_EQ(plain["transcript"]["segments"].size(), 10u);
}

TEST_F(InspectTools, ClipSpeechInProjectFramesAndTranscriberFailures) {
    const std::string wav = add(speech(), "media/speech.wav");
    // Source 10 s to 20 s at speed 2, placed at frame 300.
    setTimeline(Json::array({track("a1", "audio",
                                   Json::array({clip("a", 300, 450,
                                                     Json{{"media_ref", wav},
                                                          {"kind", "audio"},
                                                          {"source_in", 300},
                                                          {"source_out", 600},
                                                          {"speed", 2}})}))}));
    Json result = media({{"clip_id", "a"}, {"word_timestamps", true}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    const Json& transcript = result["transcript"];
    EXPECT_EQ(transcript["format"], "[text, start_frame, end_frame]");
    EXPECT_EQ(transcript["next_start_frame"], nullptr);
    const Json& words = transcript["words"];
    ASSERT_EQ(words.size(), 20u) << words.dump();
    // One source second covers 15 timeline frames at this speed. word21 starts at source second 10
    // and lasts 0.4 s, giving 300 to 306; word25 starts at 12 s, giving 300 + 2 * 15 = 330.
    EXPECT_EQ(words.front(), Json::parse(R"(["word21",300,306])"));
    EXPECT_EQ(words[4], Json::parse(R"(["word25",330,336])"));
    // word40 runs from 19.5 s to 19.9 s, that is 442.5 to 448.5, and both ends round up.
    EXPECT_EQ(words.back(), Json::parse(R"(["word40",443,449])"));

    placeModel("");  // the stand-in cannot load it and exits 3
    // Without this the earlier transcript could be served from the cache and the transcriber would
    // not run again.
    QDir(file("internals/cache/transcribe")).removeRecursively();
    result = media({{"media_ref", wav}});
    // A failed transcription is reported inside `transcript` and doesn't fail the inspection as a
    // whole.
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["metadata"]["ok"], true);
    EXPECT_EQ(result["transcript"],
              Json::parse(R"({"error":"transcription failed: whisper-cli failed (code=3): error: )"
                          R"(failed to initialize whisper context"})"));
}

TEST_F(InspectTools, TimelineRefusals) {
    std::string error = timeline(Json::object())["error"];
    EXPECT_TRUE(error.starts_with("timeline.json not found — author it first (")) << error;

    setTimeline(Json::array({track("v1", "video", Json::array())}));
    EXPECT_EQ(timeline(Json::object())["error"], "timeline is empty — add clips first");

    Json clips = Json::array();
    // Each clip starts at frame 10 and ends at frame 5, which preflight rejects. With 25 of them
    // the reported list is cut to 20 entries.
    for (int i = 0; i < 25; ++i)
        clips.push_back(clip("c" + std::to_string(i), 10, 5, Json{{"media_ref", "media/x.mp4"}}));
    setTimeline(Json::array({track("v1", "video", clips)}));
    const Json refused = timeline(Json::object());
    EXPECT_EQ(refused["error"], "timeline preflight failed");
    EXPECT_EQ(refused["preflight_errors"].size(), 20u) << refused.dump();
    // None of the three refusals may get as far as a render.
    EXPECT_EQ(runner->renders(), 0);
}

TEST_F(InspectTools, TimelineFramesComeFromARenderReusedUntilASourceChanges) {
    const std::string ref = add(redThenBlue(), "media/rb.mp4");
    setTimeline(Json::array(
        {track("v1", "video", Json::array({clip("c1", 0, 60, Json{{"media_ref", ref}})}))}));

    // The end frame is exclusive, so four frames are spread over 0 to 89: steps of 29.67 round to
    // 0, 30, 59 and 89.
    const Json result = timeline({{"start_frame", 0}, {"end_frame", 90}, {"max_frames", 4}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["canvas"], Json::parse(R"({"width":160,"height":90,"fps":30})"));
    EXPECT_EQ(result["frame_numbers"], Json::parse("[0,30,59,89]"));
    // The render stops after frame 89, past the 60-frame timeline: the last grab fails.
    EXPECT_EQ(result["frames"], Json::parse(R"([{"frame":0,"time_s":0,"ok":true},
        {"frame":30,"time_s":1,"ok":true},{"frame":59,"time_s":1.967,"ok":true},
        {"frame":89,"time_s":2.967,"ok":false}])"));
    EXPECT_EQ(result["frames_attached"], 3);
    EXPECT_EQ(captions(result),
              (std::vector<std::string>{"timeline frame 0 (0.00s)", "timeline frame 30 (1.00s)",
                                        "timeline frame 59 (1.97s)"}));
    EXPECT_EQ(runner->renders(), 1);
    const auto render = runner->lastRender();
    EXPECT_TRUE(hasArg(render, "ultrafast"));
    EXPECT_TRUE(hasArg(render, "2.000000"));  // -t: capped at the timeline's length

    // Frames 29 and 30 sit either side of the cut from red to blue.
    const Json edge = timeline({{"start_frame", 29}, {"end_frame", 31}});
    ASSERT_EQ(edge["frames_attached"], 2) << edge.dump();
    const double red =
        color({{"media_ref", "internals/cache/inspect/tl_29.png"}})["scopes"]["warm_cool"];
    const double blue =
        color({{"media_ref", "internals/cache/inspect/tl_30.png"}})["scopes"]["warm_cool"];
    // Video encoding shifts the colours a little, so the signs are checked with a margin instead
    // of the exact 1 and -1.
    EXPECT_GT(red, 0.5);
    EXPECT_LT(blue, -0.5);
    const int renders = runner->renders();
    // The new window needed a render of its own; measuring the two stills needed none.
    EXPECT_EQ(renders, 2);

    // The same request again reuses the render until a source's byte size changes.
    EXPECT_EQ(timeline({{"start_frame", 29}, {"end_frame", 31}})["frames_attached"], 2);
    EXPECT_EQ(runner->renders(), renders);
    // Puts another video under the same path. The timeline text stays the same, so only the
    // changed source can cause the new render.
    add(silentVideo(), ref);
    EXPECT_EQ(timeline({{"start_frame", 29}, {"end_frame", 31}})["frames_attached"], 2);
    EXPECT_EQ(runner->renders(), renders + 1);
}

TEST_F(InspectTools, StoppedAndConcurrentRendersLeaveOnlyWholeFiles) {
    const std::string ref = add(silentVideo(), "media/a.mp4");
    setTimeline(Json::array(
        {track("v1", "video", Json::array({clip("c1", 0, 90, Json{{"media_ref", ref}})}))}));
    // One set of arguments is used throughout, so the later calls ask for the very render that was
    // stopped.
    const Json args{{"start_frame", 10}, {"end_frame", 80}, {"max_frames", 3}};
    const auto renderFiles = [&] {
        QStringList found;
        for (const QString& name : cacheFiles())
            if (name.endsWith(".mp4")) found << name;
        return found;
    };

    runner->holdRenders = true;
    QTimer poll;
    // timeline() blocks until its task is done, so the abort has to come from a timer firing in
    // the event loop that runs meanwhile. Waiting for `holding` makes sure the cut file has been
    // written by then.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (runner->holding) stop.abort();
    });
    poll.start(5);
    EXPECT_THROW(timeline(args), AbortError);
    poll.stop();
    // The cut file must not survive under a name that a later call would take for a finished
    // render.
    EXPECT_TRUE(renderFiles().isEmpty()) << renderFiles().join(", ").toStdString();

    runner->holdRenders = false;
    auto context = std::make_shared<ClientToolContext>(*ctx);
    // The controller has already been aborted and would stop the next call at once, so the context
    // is copied without its signal.
    context->signal = nullptr;
    ctx = context;
    const int before = runner->renders();
    const Json again = timeline(args);
    ASSERT_EQ(again["frames_attached"], 3) << again.dump();
    // One more render shows that the stopped one was not taken for a cached result.
    EXPECT_EQ(runner->renders(), before + 1);

    // Two calls with one key at once: both render, both attach whole frames.
    QDir(file("internals/cache/inspect")).removeRecursively();
    // Both tools are started before either is awaited, so they overlap. The lambda is kept in a
    // variable because the coroutine reads its captures through it and must not outlive it.
    auto both = [&]() -> QCoro::Task<std::pair<Json, Json>> {
        auto first = inspectTimelineTool(args, ctx);
        auto second = inspectTimelineTool(args, ctx);
        Json a = co_await std::move(first);
        Json b = co_await std::move(second);
        co_return std::pair<Json, Json>(std::move(a), std::move(b));
    };
    const auto [a, b] = runUntilDone(both(), std::chrono::seconds(120));
    for (const Json& result : {a, b}) {
        ASSERT_EQ(result["frames_attached"], 3) << result.dump();
        for (const Json& attachment : result["_attachments"]) {
            QFile png(QString::fromStdString(attachment["path"]));
            ASSERT_TRUE(png.open(QIODevice::ReadOnly));
            const QByteArray bytes = png.readAll();
            EXPECT_TRUE(bytes.startsWith("\x89PNG")) << attachment.dump();
            // A PNG ends with the IEND chunk and its checksum, so a still cut off while being
            // written would fail here.
            EXPECT_TRUE(bytes.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)));
        }
    }
    // Both renders had the same key, so a single file remains, and no temporary of the losing one.
    EXPECT_EQ(renderFiles().size(), 1);
    for (const QString& name : cacheFiles())
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST_F(InspectTools, ColorScopesOfFiles) {
    struct Case {
        const char* color;
        const char* expect;  // the scopes' members checked
    };
    const Case cases[] = {
        {"gray",
         R"({"mean_luma":0.502,"saturation":0,"clip_low_pct":0,"clip_high_pct":0,
             "hue_histogram":[0,0,0,0,0,0,0,0,0,0,0,0]})"},
        {"red", R"({"warm_cool":1,"saturation":1,"hue_histogram":[1,0,0,0,0,0,0,0,0,0,0,0]})"},
        {"black", R"({"clip_low_pct":100,"mean_luma":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        const std::string ref = add(stillOf(c.color), std::string("media/") + c.color + ".png");
        const Json result = color({{"media_ref", ref}});
        ASSERT_EQ(result["ok"], true) << result.dump();
        EXPECT_EQ(result["subject"], "media");
        EXPECT_EQ(result["frame_attached"], 1);
        EXPECT_EQ(captions(result), std::vector<std::string>{"inspect_color media scopes"});
        EXPECT_FALSE(result.contains("gap"));
        // Kept in a local because items() only refers to the object it walks over.
        const Json expected = Json::parse(c.expect);
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(result["scopes"][key], value) << key;
    }

    // A reference 0.1 brighter; a reference that cannot be measured is left out.
    add(stillOf("0x9a9a9a"), "media/lighter.png");
    // Uses gray.png left by the loop above. The reference is 0x9a = 154, and 154/255 = 0.604
    // against 0.502 gives the hint of +0.10.
    Json result = color({{"media_ref", "media/gray.png"}, {"reference", "media/lighter.png"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["reference_scopes"]["mean_luma"], 0.604);
    EXPECT_EQ(result["gap"]["hints"], Json::array({"exposure +0.10 (subject darker)"}));
    EXPECT_EQ(captions(result),
              (std::vector<std::string>{"inspect_color media scopes", "inspect_color reference"}));
    result = color({{"media_ref", "media/gray.png"}, {"reference", "media/none.png"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_FALSE(result.contains("reference_scopes"));
    EXPECT_FALSE(result.contains("gap"));
    EXPECT_EQ(result["_attachments"].size(), 1u);

    // A video is measured on its still at one second.
    result = color({{"media_ref", add(talkingVideo(), "media/talk.mp4")}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    // The path shows that a still extracted from the video was measured.
    EXPECT_NE(result["_attachments"][0]["path"].get<std::string>().find("/color_raw_subj_"),
              std::string::npos);

    QFile broken(file("media/broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    struct Refusal {
        Json args;
        const char* error;
    };
    // A source that can't be found and one that is found but can't be decoded are told apart by
    // their messages.
    const Refusal refusals[] = {
        {Json::object(), "provide clip_id or media_ref"},
        {{{"media_ref", "/etc/hostname"}}, "could not render/sample a frame to measure"},
        {{{"media_ref", "media/broken.png"}},
         "failed to measure color scopes (frame decode failed)"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(color(r.args)["error"], r.error) << r.args.dump();
}

TEST_F(InspectTools, ColorOfAClipIsMeasuredWithItsGrade) {
    const std::string ref = add(stillOf("gray"), "media/grey.png");
    setTimeline(Json::array({track("v1", "video",
                                   Json::array({clip("c1", 100, 160,
                                                     Json{{"media_ref", ref},
                                                          {"kind", "image"},
                                                          {"link_group", "g"},
                                                          {"color", {{"brightness", 0.1}}}})}))}),
                64, 36);
    Json result = color({{"clip_id", "c1"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["subject"], "clip");
    EXPECT_EQ(captions(result), std::vector<std::string>{"inspect_color clip scopes"});
    // The plain grey measures 0.502, so about 0.6 shows that the brightness of 0.1 was applied
    // before measuring. The tolerance leaves room for encoding.
    EXPECT_NEAR(result["scopes"]["mean_luma"].get<double>(), 0.6, 0.03);
    // Rendered up to the sampled frame only: the middle one, 30 frames in.
    ASSERT_EQ(runner->renders(), 1);
    // The clip spans frames 100 to 160 and its middle is 30 frames in; rendering through that
    // frame takes 31 frames, and 31/30 = 1.033333 s. Time counts from the clip's start, not from
    // frame 0 of the timeline.
    EXPECT_TRUE(hasArg(runner->lastRender(), "1.033333"));

    // `at_frame` is a timeline frame; one past the clip's end takes its last frame.
    EXPECT_EQ(color({{"clip_id", "c1"}, {"at_frame", 110}})["ok"], true);
    // Frame 110 is 10 frames into the clip, so 11 frames are rendered: 11/30 = 0.366667 s.
    EXPECT_TRUE(hasArg(runner->lastRender(), "0.366667"));
    result = color({{"clip_id", "c1"}, {"at_frame", 1000}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    // Frame 1000 is pulled back to 159, the clip's last, which takes all 60 frames, or 2 s.
    EXPECT_TRUE(hasArg(runner->lastRender(), "2.000000"));
    EXPECT_EQ(color({{"clip_id", "gone"}})["error"], "clip not found on the timeline: gone");
}

}  // namespace
}  // namespace reelmint::test
