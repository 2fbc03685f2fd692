/*
 * Runs the two video tools from end to end, with real ffmpeg work on tiny generated videos and a
 * local server in place of the model. Each test places media or a timeline in a temporary project,
 * sets modelText to the answer it wants, and calls ask() or find(), which block until the tool's
 * coroutine ends. On the way the server decodes the uploaded MP4, probes it and stores what it
 * found in sent. The tests then compare three things: the tool's JSON result, the request
 * arguments and the properties of the uploaded video. A counting runner and the server's request
 * count show when no work was started.
 */
#include "tools/video/video_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <mutex>

#include "api/base64.h"
#include "lib/abort.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/media_fixture.h"
#include "support/probe_bytes.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"

namespace reelmint::test {
namespace {

constexpr const char* ROUTE = "/ai/vision_video";

// Runs real programs and remembers which.
class CountingRunner : public CommandRunner {
public:
    std::vector<std::string> programs;

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        // The name is taken before the request is moved into the real runner, and before the
        // program starts, so a program that fails is listed too.
        programs.push_back(request.program);
        // This local copy lives in the coroutine frame, so the real runner stays alive across the
        // co_await even if this object is destroyed in the meantime.
        const std::shared_ptr<CommandRunner> real = real_;
        auto running = real->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::shared_ptr<CommandRunner> real_ = std::make_shared<ProcessCommandRunner>();
};

// What ffprobe sees in the MP4 a request carried.
struct SentVideo {
    // The defaults stand for a stream that was not found, so a missing video stream shows up as 0
    // fps and 0 height.
    double fps = 0;
    double height = 0;
    bool audio = false;
    double duration = 0;
};

SentVideo probeSent(const std::string& bytes, const QString& dir) {
    const Json info = test::probeBytes(bytes, dir + "/sent.mp4");
    SentVideo sent;
    // ffprobe reports the duration as a string, which is why it goes through stod and why the
    // fallback is "0".
    sent.duration = std::stod(info["format"].value("duration", std::string("0")));
    for (const Json& stream : info["streams"]) {
        // Audio is noted before the filter below, which skips every stream that is not video.
        if (stream["codec_type"] == "audio") sent.audio = true;
        if (stream["codec_type"] != "video") continue;
        sent.height = stream["height"].get<double>();
        // The rate comes as a fraction such as "4/1", so both halves are parsed and divided.
        const std::string rate = stream["avg_frame_rate"].get<std::string>();
        const auto slash = rate.find('/');
        sent.fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    }
    return sent;
}

// The fixture owns one project, one server and one tool context per test. The responder writes to
// sent and sentVideos() reads it, both under mutex.
class VideoTools : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        QDir().mkpath(QString::fromStdString(project + "/media"));
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<LocalFs>());
        // Both runner slots get the same counting runner, so a program started through either one
        // is recorded.
        context->runner = runner;
        context->baseRunner = runner;
        context->signal = stop.signal();
        ctx = context;
        // The responder reads modelText when a request arrives, so a test can set a new answer
        // between two calls without registering anything again.
        server.setResponder(ROUTE, [this](const RecordedRequest& request) {
            const Json body = request.json();
            const std::optional<std::string> bytes =
                fromB64(body["media"]["video"]["b64"].get<std::string>());
            std::lock_guard lock(mutex);
            // Bytes that fail to decode become an empty string, so the failure appears in the
            // probe and not as an access to an empty optional.
            sent.push_back(probeSent(bytes.value_or(""), temp.path()));
            return Answer::json(Json{{"result", {{"ok", true}, {"text", modelText}}}});
        });
    }
    // A tiny source copied into the project's media folder: long durations stay cheap.
    std::string addVideo(const std::string& name, int seconds) {
        const std::string made = testMedia().make(
            "video_" + std::to_string(seconds) + ".mp4",
            {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=1:duration=" + std::to_string(seconds),
             "-c:v", "libx264", "-g", "60", "-pix_fmt", "yuv420p"});
        QFile::copy(QString::fromStdString(made),
                    QString::fromStdString(project + "/media/" + name));
        return "media/" + name;
    }
    void setTimeline(Json tracks) {
        QFile file(QString::fromStdString(project + "/internals/timeline.json"));
        // A failed ASSERT leaves this helper but not the test that called it. The file is closed,
        // and its data flushed, when it goes out of scope at the end.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(toJsonText(doc(std::move(tracks))->toJson())));
    }
    Json ask(Json args) {
        // The limit is two minutes because the call may include a real encode. An exception from
        // the tool comes out of this call, which the abort test depends on.
        return runUntilDone(videoAskTool(std::move(args), ctx), std::chrono::milliseconds(120000));
    }
    Json find(Json args) {
        return runUntilDone(videoFindMomentTool(std::move(args), ctx),
                            std::chrono::milliseconds(120000));
    }
    // Returns a copy, so callers can index it without holding the lock.
    std::vector<SentVideo> sentVideos() {
        std::lock_guard lock(mutex);
        return sent;
    }

    QTemporaryDir temp;
    std::string project;
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
    AbortController stop;
    ClientToolContextPtr ctx;
    BackendServer server;
    // It must be declared after server, since members are initialized in declaration order and
    // this one needs the server's base address.
    BackendClientEnv env{server.base()};
    std::mutex mutex;
    std::vector<SentVideo> sent;
    std::string modelText = "nothing";
};

TEST_F(VideoTools, RefusesBadSourcesWithoutRunningFfmpeg) {
    setTimeline(Json::array(
        {track("v1", "video", Json::array({clip("c1", 0, 60, Json{{"media_ref", "media/a.mp4"}})})),
         track("t1", "text",
               Json::array({clip("txt", 0, 30, Json{{"kind", "text"}, {"text", "Hi"}})}))}));
    // Opening for writing creates empty files. That is enough here, as the checks under test end
    // before anything reads the contents.
    QFile(QString::fromStdString(project + "/media/a.mp4")).open(QIODevice::WriteOnly);
    QFile(QString::fromStdString(project + "/media/b.mp4")).open(QIODevice::WriteOnly);
    const std::string longUrl = "https://example.com/" + std::string(200, 'v');
    const std::string tail =
        ". Call `download_video(url, output_name, ...)` first, then pass the local path "
        "returned by that tool.";
    struct Case {
        bool ask;
        Json args;
        std::string error;
    };
    // URLs are refused first, even without a scheme, and a long one is cut to 120 characters in
    // the message. Paths outside the project are reported as not found, whether or not the machine
    // has such a file. A clip must exist, must have source media, and must agree with media_ref
    // when both are given.
    const std::vector<Case> cases{
        {true,
         {{"prompt", "p"}, {"media_ref", longUrl}},
         "video_ask now accepts LOCAL FILE PATHS ONLY. Got URL: " + longUrl.substr(0, 120) + tail},
        {false,
         {{"query", "q"}, {"media_ref", "youtube.com/watch?v=x"}},
         "video_find_moment accepts LOCAL FILE PATHS ONLY. Got URL: youtube.com/watch?v=x" + tail},
        {true,
         {{"prompt", "p"}, {"media_ref", "/etc/hostname"}},
         "local file not found: /etc/hostname. Pass a library asset id (media_...), a library "
         "filename, or a project-relative path. To probe a URL, call `download_video` first, "
         "then pass the local path it returns."},
        {false,
         {{"query", "q"}, {"media_ref", "../x"}},
         "local file not found: ../x. Pass a library asset id (media_...), a library filename, "
         "or a project-relative path. To probe a URL, call `download_video` first, then pass "
         "the local path it returns."},
        {true,
         {{"prompt", "p"}},
         "provide media_ref (a library asset) or clip_id (a placed timeline clip)."},
        {true,
         {{"prompt", "p"}, {"clip_id", "gone"}},
         "clip not found on the timeline (or it has no source media): gone"},
        {false,
         {{"query", "q"}, {"clip_id", "txt"}},
         "clip txt has no source media (e.g. a text clip)."},
        {true,
         {{"prompt", "p"}, {"clip_id", "c1"}, {"media_ref", "media/b.mp4"}},
         "clip_id c1 references media/a.mp4, which does not match media_ref media/b.mp4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Json result = c.ask ? ask(c.args) : find(c.args);
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], c.error);
    }
    // Together these show that each refusal came before any ffmpeg or ffprobe run and before any
    // upload.
    EXPECT_TRUE(runner->programs.empty());
    EXPECT_EQ(server.count(ROUTE), 0u);
}

TEST_F(VideoTools, AskChecksTheWindowAndSendsOnlyIt) {
    const std::string ref = addVideo("long.mp4", 2400);

    // The reversed window is refused on its own terms, before the length cap comes into play.
    Json result =
        ask({{"prompt", "p"}, {"media_ref", ref}, {"start_seconds", 60}, {"end_seconds", 30}});
    EXPECT_EQ(result["error"],
              "invalid window: end_seconds must be greater than start_seconds (got start=60, "
              "end=30).");
    // With no window the whole file counts: 2400 s is over the 1800 s cap. The reply still
    // includes the real duration, so the caller can choose a window that fits.
    result = ask({{"prompt", "p"}, {"media_ref", ref}});
    EXPECT_EQ(result["error"],
              "too long for video_ask (2400s = 40.0 min, cap 1800s = 30 min). Pass a shorter "
              "start_seconds/end_seconds window.");
    EXPECT_EQ(result["video_duration_s"], 2400);
    EXPECT_EQ(server.count(ROUTE), 0u);

    // The cap applies to the window and not to the file, so 60 s out of the same 2400 s source is
    // accepted.
    result = ask({{"prompt", "What happens?"},
                  {"media_ref", ref},
                  {"start_seconds", 600},
                  {"end_seconds", 660}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    ASSERT_EQ(sentVideos().size(), 1u);
    const SentVideo video = sentVideos()[0];
    // The tolerance of a second allows for cutting and encoding. Rate and height belong to the
    // encode, as the source has 1 fps and a height of 36.
    EXPECT_NEAR(video.duration, 60, 1);
    EXPECT_DOUBLE_EQ(video.fps, 4);
    EXPECT_EQ(video.height, 720);
    EXPECT_FALSE(video.audio);
    const Json args = server.requestsTo(ROUTE)[0].json()["args"];
    EXPECT_EQ(args["fps"], 4);
    EXPECT_EQ(args["tool_name"], "video_ask");
    EXPECT_EQ(args["video"], "video");
    EXPECT_EQ(args["reasoning_mode"], "off");
    EXPECT_EQ(args["max_output_tokens"], 2000);
    EXPECT_TRUE(args["prompt"].get<std::string>().starts_with("What happens?\n\n---\n"));

    // The model sees a video that starts at zero, so the window start is added back: 3.48 + 60 =
    // 63.48 and 20 + 60 = 80. The response text itself is left unchanged.
    modelText = "The car turns at 00:03.480, then stops at 00:20.000.";
    result = ask({{"prompt", "p"}, {"media_ref", ref}, {"start_seconds", 60}, {"end_seconds", 90}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["response"], modelText);
    EXPECT_EQ(result["timing"], "source_seconds");
    EXPECT_EQ(result["window_s"], Json::array({60, 90}));
    EXPECT_EQ(result["video_duration_s"], 2400);
    EXPECT_EQ(
        result["timestamps_found"],
        Json::parse(R"([{"text":"00:03.480","seconds":63.48},{"text":"00:20.000","seconds":80}])"));
    EXPECT_NEAR(sentVideos().back().duration, 30, 1);
}

TEST_F(VideoTools, ClipTimesComeBackAsProjectFrames) {
    const std::string ref = addVideo("short.mp4", 20);
    // Source second s lands on frame 100 + (30 s - 30) / 2; the clip covers source 1 s to 7.67 s.
    setTimeline(Json::array(
        {track("v1", "video",
               Json::array({clip("c1", 100, 200,
                                 Json{{"media_ref", ref}, {"speed", 2}, {"source_in", 30}})}))}));

    // At 2 s the frame is 100 + (60 - 30) / 2 = 115. At 9 s it would be 220, past the clip's end
    // at 200, so that time is dropped from the list. Giving media_ref as well is fine because it
    // names the clip's own source.
    modelText = "Jump at 00:02.000 and a wave at 00:09.000.";
    Json result = ask({{"prompt", "p"}, {"clip_id", "c1"}, {"media_ref", ref}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["timing"], "project_frames");
    // A null window means the whole file was sent, so the model's times are already source seconds
    // and need no offset.
    EXPECT_EQ(result["window_s"], nullptr);
    EXPECT_EQ(result["timestamps_found"], Json::parse(R"([{"text":"00:02.000","frame":115}])"));

    // The moment starts at 100 + (180 - 30) / 2 = 175. Its end at 12 s would be frame 265 and is
    // cut to the clip's end, 200, as is shot 1's end. Shot 2 starts at frame 220, outside the
    // clip, and disappears. The fallback peak is the middle of 175 and 200, which is 187.5 and
    // rounds to 188.
    modelText =
        "## Moment 1 00:06.000 – 00:12.000\n**Why:** w\n"
        "**Shot 1**\n- **Timestamp:** 00:06.000 – 00:09.000\n- **What is in frame:** a\n"
        "**Shot 2**\n- **Timestamp:** 00:09.000 – 00:12.000\n- **What is in frame:** b\n";
    result = find({{"query", "q"}, {"clip_id", "c1"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["timing"], "project_frames");
    EXPECT_EQ(result["raw_text"], nullptr);
    // The peak (9 s, frame 220) lies past the clip: the middle of the framed span instead.
    EXPECT_EQ(result["moments"],
              Json::parse(R"([{"start_frame":175,"end_frame":200,"peak_frame":188,"why":"w",
                               "shots":[{"in_frame":175,"out_frame":200,"description":"a"}]}])"));
    const Json args = server.requestsTo(ROUTE).back().json()["args"];
    // This is the sampling rate asked of the model. It differs from the 4 fps of the uploaded file
    // checked below.
    EXPECT_EQ(args["fps"], 1);
    EXPECT_EQ(args["tool_name"], "video_find_moment");
    EXPECT_NE(args["prompt"].get<std::string>().find("exactly 20.00 seconds long"),
              std::string::npos);
    // Both tools share the whole-file encode.
    EXPECT_DOUBLE_EQ(sentVideos().back().fps, 4);
}

TEST_F(VideoTools, FindMomentReadsSecondsOrKeepsTheRawText) {
    const std::string ref = addVideo("short.mp4", 20);
    modelText =
        "## Moment 1  00:12.000 – 00:18.500\n**Why:** Best.\n\n**Shot 1**\n"
        "- **Timestamp:** 00:12.300 – 00:15.000\n- **What is in frame:** a\n"
        "**Shot 2**\n- **Timestamp:** 00:15.000 – 00:18.500\n- **What is in frame:** b\n";
    Json result = find({{"query", "q"}, {"media_ref", ref}, {"visual_only", false}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["timing"], "source_seconds");
    EXPECT_EQ(result["video_duration_s"], 20);
    // The first shot starts at 12 and not 12.3 because it is snapped to the moment's start. The
    // peak is the middle of the range, 15.25.
    EXPECT_EQ(result["moments"], Json::parse(R"([{"start_s":12,"end_s":18.5,"peak_s":15.25,
        "why":"Best.","shots":[{"in_s":12,"out_s":15,"description":"a"},
                               {"in_s":15,"out_s":18.5,"description":"b"}]}])"));

    // An answer with no heading is still a success: moments is an empty array, and the first 1500
    // of the 2000 characters come back as raw_text for the caller to read.
    modelText = std::string(2000, 'z');
    result = find({{"query", "q"}, {"media_ref", ref}});
    ASSERT_EQ(result["ok"], true);
    EXPECT_EQ(result["moments"], Json::array());
    EXPECT_EQ(result["raw_text"], std::string(1500, 'z'));
}

TEST_F(VideoTools, ModelFailuresRetriesAndStop) {
    const std::string ref = addVideo("short.mp4", 20);
    const Json args{{"prompt", "p"}, {"media_ref", ref}};

    // One 503 is retried and the second request succeeds, which makes 2 requests. Two in a row use
    // up both attempts, so the call fails and the total is 4.
    server.failNext(ROUTE, Fault::status(503));
    EXPECT_EQ(ask(args)["ok"], true);
    EXPECT_EQ(server.count(ROUTE), 2u);

    server.failNext(ROUTE, Fault::status(503), 2);
    EXPECT_EQ(ask(args)["ok"], false);
    EXPECT_EQ(server.count(ROUTE), 4u);

    // Here the HTTP call works but the model reports a failure. Its own error text is passed on,
    // and a fixed message fills in when there is none.
    server.enqueue(ROUTE, Answer::json(Json{{"result", {{"ok", false}, {"error", "quota"}}}}));
    EXPECT_EQ(ask(args), Json::parse(R"({"ok":false,"error":"quota"})"));
    server.enqueue(ROUTE, Answer::json(Json{{"result", {{"ok", false}}}}));
    EXPECT_EQ(find({{"query", "q"}, {"media_ref", ref}})["error"], "video model failed");

    // The request is held open so that the stop arrives in the middle of it. The timer fires while
    // ask() is waiting and aborts once the server reports a held request. The context carries this
    // same signal and nothing here resets it, so this step comes last.
    server.failNext(ROUTE, Fault::hold());
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (server.heldCount() > 0) stop.abort();
    });
    poll.start(10);
    // The timer cannot fire until ask() runs the event loop, so this count is taken before the
    // held request. Exactly one more afterwards means the abort was not treated as a failure to
    // retry.
    const std::size_t before = server.count(ROUTE);
    EXPECT_THROW(ask(args), AbortError);
    EXPECT_EQ(server.count(ROUTE), before + 1);
}

}  // namespace
}  // namespace reelmint::test
