/*
 * Runs the three vision tools end to end with real ffmpeg and ffprobe processes and a local server
 * in place of the backend. A generated picture is placed in a temporary project, a tool is called
 * on it through a fresh context, and the server replies with text the test chooses. The tests then
 * compare the tool's result, the requests the server saw and the programs the recording runner
 * started. Those records grow for as long as a test lasts, so checks inside loops compare a count
 * taken before a call with one taken after it.
 */
#include "tools/vision/vision_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "api/auth_hooks.h"
#include "api/build_settings.h"
#include "host/lib/probing_fs.h"
#include "platform/process_command_runner.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/vision_responder.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

// Built on the first call and shared by the tests in this process, so the large pages need not
// belong to any one test's temporary project.
const test::MediaFixtures& visionFixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-vision-fixtures");
    return made;
}

// Takes a single frame of an ffmpeg test pattern. The size string is used both for the filter and
// in the file name, so different sizes never share a file.
std::string still(const std::string& size) {
    return visionFixtures().make(
        "page-" + size + ".png",
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=1", "-frames:v", "1"});
}

// One second of mono sound with no picture in it, for the cases where a reference resolves to a
// file that is not an image.
std::string tone() {
    return visionFixtures().make(
        "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1"});
}

// The real runner, recording each program's arguments; `onStart` sees each run as it begins.
class RecordingRunner final : public CommandRunner {
public:
    // Returns copies of the arguments in the order the runs began. The name must match exactly
    // what was requested, so a program started by a full path would not be listed under its short
    // name.
    std::vector<std::vector<std::string>> runs(std::string_view program) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& [name, args] : runs_)
            if (name == program) out.push_back(args);
        return out;
    }
    std::size_t count(std::string_view program) const { return runs(program).size(); }
    std::function<void(const CommandRequest&)> onStart;

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        // Recorded before the process starts, so a run that is stopped or fails still counts. The
        // hook also comes first, which means that an abort made directly inside it would precede
        // the process.
        runs_.emplace_back(request.program, request.args);
        if (onStart) onStart(request);
        auto running = base_->run(request.program, request.args, request.signal, request.cwd,
                                  request.onStdout);
        co_return co_await std::move(running);
    }

private:
    std::shared_ptr<CommandRunner> base_ = std::make_shared<ProcessCommandRunner>();
    std::vector<std::pair<std::string, std::vector<std::string>>> runs_;
};

// Holds one project, one server and one scripted model per test. Members are destroyed in reverse
// order, so the server goes before the vision callback, and the callback before the answer string
// it reads.
class VisionTools : public ::testing::Test {
protected:
    // The tools find their files through a project folder, so library and internals exist before
    // the first call; the vision handler is attached to the server here, ahead of any request.
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        QDir().mkpath(QString::fromStdString(project + "/library"));
        vision.serve(server);
    }

    // Places the file under library/ (a hard link when it can: the tall pages are large).
    std::string place(const std::string& source, const std::string& name) {
        const std::string target = project + "/library/" + name;
        // A hard link cannot cross file systems, hence the copy. Neither call replaces an existing
        // file, so a name placed twice in one test keeps its first content.
        if (::link(source.c_str(), target.c_str()) != 0)
            QFile::copy(QString::fromStdString(source), QString::fromStdString(target));
        return "library/" + name;
    }

    // Each call gets its own store and context, so a repeated tool call can only profit from files
    // in the project or from state outside the context. Both runner fields hold the recorder, so a
    // process started through either one is counted.
    ClientToolContextPtr context(AbortSignalPtr signal = nullptr) const {
        auto made = std::make_shared<ClientToolContext>();
        made->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        made->runner = runner;
        made->baseRunner = runner;
        made->signal = std::move(signal);
        return made;
    }

    // The limit is four minutes, because the tall pages go through real image processing.
    Json run(QCoro::Task<ToolResult> task) {
        return runUntilDone(std::move(task), std::chrono::milliseconds(240000));
    }

    // Hidden files are included because a plain listing would leave out names with a leading dot,
    // which the tests look for. A cache folder that was never made gives an empty list.
    QStringList cacheFiles() const {
        return QDir(QString::fromStdString(project + "/internals/cache/vision"))
            .entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir temp;
    std::string project;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    // Boxes the second tile when there is one.
    std::string answer = R"({"tile": 2, "box_2d": [100, 200, 300, 400], "label": "the table",
                             "contents": "\"Plans\" [chart: bar graph]"})";
    // The answer is read at the time of the request, so a test can change it between calls. A
    // request with one image that wants JSON gets tile 1, because the default answer names tile 2,
    // which a page of one tile does not have. Such a request therefore ignores whatever the test
    // put in the answer; tests that script a find_content reply use pages of several tiles.
    test::VisionStandIn vision{[this](const test::SeenCall& call) {
        if (call.images.size() == 1 && call.args.value("response_mime_type", Json()).is_string())
            return std::string(R"({"tile": 1, "box_2d": [100, 200, 300, 400]})");
        return answer;
    }};
    test::BackendServer server;
    // Takes its address from the server, so it has to be declared after it.
    test::BackendClientEnv env{server.base()};
    test::ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
};

// Follows the box through the whole path. For 1600x3000 the factor is 2, giving one tile of 800 by
// 1500; x_min 200 is 160 there and 320 in the source, and y_min 100 is 150 there and 300 in the
// source. For 1500x40000 nothing shrinks, the eight tiles are 5000 high, and the second tile's
// y_min lands at 5000 + 500.
TEST_F(VisionTools, FindContentShrinksTilesAndMapsTheBoxBackAndThenReusesItsFiles) {
    const struct {
        std::string size;
        std::int64_t tileWidth;
        std::vector<std::int64_t> tileHeights;
        Json bbox;
    } cases[] = {
        {"3000x20000",
         1500,
         {3000, 3000, 3000, 1000},
         Json{{"x", 600}, {"y", 6600}, {"w", 600}, {"h", 1200}}},
        {"1500x40000", 1500, std::vector<std::int64_t>(8, 5000),
         Json{{"x", 300}, {"y", 5500}, {"w", 300}, {"h", 1000}}},
        {"1500x4000", 1500, {3000, 1000}, Json{{"x", 300}, {"y", 3100}, {"w", 300}, {"h", 200}}},
        {"1600x3000", 800, {1500}, Json{{"x", 320}, {"y", 300}, {"w", 320}, {"h", 600}}},
    };
    for (const auto& c : cases) {
        const std::string ref = place(still(c.size), c.size + ".png");
        const std::size_t before = vision.calls().size();
        // Taken after the page is placed, and per case, since the runner keeps the runs of earlier
        // sizes.
        const std::size_t ffmpegBefore = runner->count("ffmpeg");
        const Json result = run(
            findContentTool(Json{{"media_ref", ref}, {"prompt", "the pricing table"}}, context()));
        ASSERT_EQ(result["ok"], true) << c.size << result.dump();
        EXPECT_EQ(result["bbox"], c.bbox) << c.size;
        EXPECT_EQ(result["n_tiles"], c.tileHeights.size()) << c.size;
        EXPECT_EQ(result["media_ref"], ref) << c.size;
        EXPECT_EQ(result["prompt"], "the pricing table") << c.size;
        const std::int64_t w = std::stoll(c.size.substr(0, c.size.find('x')));
        const std::int64_t h = std::stoll(c.size.substr(c.size.find('x') + 1));
        EXPECT_EQ(result["image_size"], (Json{{"w", w}, {"h", h}})) << c.size;
        const bool shrunk = c.tileWidth != w;
        // One run cuts each tile and one more shrinks the page when it is too wide: 3000x20000
        // takes 4 + 1 runs, 1500x4000 just 2.
        EXPECT_EQ(runner->count("ffmpeg") - ffmpegBefore, c.tileHeights.size() + (shrunk ? 1 : 0))
            << c.size;

        // Fatal, since the next line takes the last recorded call as this one's.
        ASSERT_EQ(vision.calls().size(), before + 1) << c.size;
        const test::SeenCall call = vision.calls().back();
        EXPECT_EQ(call.args["model"], "gemini-3.1-flash-lite");
        EXPECT_EQ(call.args["system_prompt"],
                  "You return tight bounding boxes for visible regions on screenshots.");
        EXPECT_EQ(call.args["response_mime_type"], "application/json");
        EXPECT_NE(call.args["user_prompt"].get<std::string>().find("TASK: the pricing table"),
                  std::string::npos);
        ASSERT_EQ(call.images.size(), c.tileHeights.size()) << c.size;
        // Image keys count from 0, while the tile number in the model's answer counts from 1.
        // Width and height are those of the image as the server received it, so they prove the cut
        // itself and not just the plan.
        for (std::size_t i = 0; i < call.images.size(); ++i) {
            EXPECT_EQ(call.images[i].key, "tile" + std::to_string(i)) << c.size;
            EXPECT_EQ(call.args["images"][i], "tile" + std::to_string(i)) << c.size;
            EXPECT_EQ(call.images[i].kind, "png") << c.size;
            EXPECT_EQ(call.images[i].ext, ".png") << c.size;
            EXPECT_EQ(call.images[i].width, c.tileWidth) << c.size << " tile " << i;
            EXPECT_EQ(call.images[i].height, c.tileHeights[i]) << c.size << " tile " << i;
        }

        const std::size_t ffmpegAfter = runner->count("ffmpeg");
        const std::size_t ffprobeAfter = runner->count("ffprobe");
        // The same question in a new context must find the shrunk page and the tiles on disk. The
        // source is still probed once, and that is the only process allowed.
        const Json again = run(
            findContentTool(Json{{"media_ref", ref}, {"prompt", "the pricing table"}}, context()));
        EXPECT_EQ(again["bbox"], c.bbox) << c.size;
        EXPECT_EQ(runner->count("ffmpeg"), ffmpegAfter) << c.size << ": a repeat runs no ffmpeg";
        EXPECT_EQ(runner->count("ffprobe"), ffprobeAfter + 1)
            << c.size << ": a repeat probes only the source";
    }
    // Checked after all sizes have run, so no dot-named file may remain from any of them.
    for (const QString& name : cacheFiles())
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST_F(VisionTools, FindContentReportsWhatItCouldNotDoWithThePromptAndTheReference) {
    // At 200 by 9500 the page needs no shrinking and splits into four tiles, 3000 three times and
    // then 500, which is why tile 5 is out of range below.
    const std::string page = place(still("200x9500"), "page.png");
    const std::string sound = place(tone(), "tone.wav");
    // This is 420 characters long, so the expected raw_response shows the cut at 300: the 20 of
    // the opening words and 280 of the filler.
    const std::string prose = "I looked everywhere " + std::string(400, 'x');
    const struct {
        const char* name;
        Json args;
        std::string modelText;
        Json expected;  // members the result must hold
    } cases[] = {
        {"no reference", Json{{"prompt", "logo"}}, answer,
         Json{{"ok", false}, {"error", "media_ref is required"}, {"prompt", "logo"}}},
        {"a system path", Json{{"media_ref", "/etc/hosts"}, {"prompt", "logo"}}, answer,
         Json{{"ok", false},
              {"error", "image not found: /etc/hosts"},
              {"prompt", "logo"},
              {"media_ref", "/etc/hosts"}}},
        {"a sound", Json{{"media_ref", sound}, {"prompt", "logo"}}, answer,
         Json{{"ok", false}, {"error", "could not read image: " + sound}, {"media_ref", sound}}},
        {"prose", Json{{"media_ref", page}, {"prompt", "logo"}}, prose,
         Json{{"ok", false},
              {"error", "vision model returned no parseable tile/bbox"},
              {"raw_response", prose.substr(0, 300)},
              {"prompt", "logo"},
              {"media_ref", page}}},
        {"tile 5 of 4", Json{{"media_ref", page}, {"prompt", "logo"}},
         R"({"tile": 5, "box_2d": [1, 2, 3, 4]})",
         Json{{"ok", false},
              {"error", "vision model picked tile=5 but only 4 tiles exist"},
              {"raw_response", R"({"tile": 5, "box_2d": [1, 2, 3, 4]})"}}},
        {"not found", Json{{"media_ref", page}, {"prompt", "logo"}},
         R"({"tile": 1, "box_2d": [0, 0, 0, 0], "label": "not found", "contents": ""})",
         Json{{"ok", true},
              {"bbox", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}},
              {"label", "not found"},
              {"contents", ""},
              {"tile", 1},
              {"n_tiles", 4}}},
    };
    for (const auto& c : cases) {
        answer = c.modelText;
        const std::size_t requests = server.count("/ai/vision_image");
        const Json result = run(findContentTool(c.args, context()));
        // Only the listed members are compared, so a result may carry others without failing here.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(result[key], value) << c.name << ": " << key;
        // A raw response or a success means the model was reached, and that must cost exactly one
        // request. The other rows fail on the reference or the file and must cost none.
        const bool asked =
            c.expected.value("raw_response", Json()).is_string() || c.expected["ok"] == true;
        EXPECT_EQ(server.count("/ai/vision_image"), requests + (asked ? 1 : 0)) << c.name;
    }
}

// Each bad input is refused with an exact result that holds nothing but ok and the error. Image
// numbers in the messages count from 0, and an absolute path is refused even when it points into
// the project's own library.
TEST_F(VisionTools, ImageAskChecksItsImagesInOrderBeforeAnyProcessOrRequest) {
    const std::string a = place(still("320x240"), "a.png");
    const Json one = Json{{"media_ref", a}};
    const struct {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"blank prompt", Json{{"prompt", "  "}, {"images", Json::array({one})}},
         "prompt must be a non-empty string"},
        {"no images", Json{{"prompt", "q"}, {"images", Json::array()}},
         "images must be a non-empty list"},
        {"images not a list", Json{{"prompt", "q"}, {"images", one}},
         "images must be a non-empty list"},
        {"nine images", Json{{"prompt", "q"}, {"images", Json(std::vector<Json>(9, one))}},
         "too many images: 9 > 8"},
        {"not an object", Json{{"prompt", "q"}, {"images", Json::array({one, "a.png"})}},
         "image[1]: must be an object"},
        {"no reference", Json{{"prompt", "q"}, {"images", Json::array({one, Json::object()})}},
         "image[1]: must supply a media_ref"},
        {"an absolute path",
         Json{{"prompt", "q"},
              {"images", Json::array({Json{{"media_ref", project + "/library/a.png"}}})}},
         "image[0]: must supply a media_ref"},
        {"outside the project",
         Json{{"prompt", "q"}, {"images", Json::array({one, Json{{"media_ref", "../x"}}})}},
         "image[1]: must supply a media_ref"},
    };
    for (const auto& c : cases) {
        const Json result = run(imageAskTool(c.args, context()));
        EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}})) << c.name;
    }
    // Several rows have a good first image and a bad second one, so zero runs also shows that the
    // good one is not probed before the whole list has been checked.
    EXPECT_EQ(runner->runs("ffmpeg").size() + runner->runs("ffprobe").size(), 0u);
    EXPECT_EQ(server.count("/ai/vision_image"), 0u);
}

TEST_F(VisionTools, StillsAreSentAsBoundedJpegsAndNonImagesAreNeverSent) {
    const std::string a = place(still("320x240"), "a.png");
    const std::string b = place(still("2400x600"), "b.png");
    const std::string sound = place(tone(), "tone.wav");
    // The surrounding white space is deliberate: image_ask trims the answer, while vision_describe
    // hands it back unchanged.
    answer = "  Two test cards.\n";

    const Json asked = run(imageAskTool(
        Json{{"prompt", " what differs? "},
             {"images", Json::array({Json{{"media_ref", a}}, Json{{"media_ref", b}}})}},
        context()));
    EXPECT_EQ(asked, (Json{{"ok", true},
                           {"prompt", "what differs?"},
                           {"answer", "Two test cards."},
                           {"model", "gemini-3.1-flash-lite"},
                           {"n_images", 2}}));
    const Json described = run(visionDescribeTool(Json{{"media_ref", b}}, context()));
    EXPECT_EQ(described, (Json{{"ok", true}, {"description", "  Two test cards.\n"}}));

    const std::vector<test::SeenCall> calls = vision.calls();
    // Fatal because the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args["images"], Json::array({"img0", "img1"}));
    EXPECT_EQ(calls[0].args["user_prompt"], "what differs?");
    // With no JSON asked for, the scripted model falls through to the answer set above, even for
    // the describe call with its single image.
    EXPECT_EQ(calls[0].args["response_mime_type"], nullptr);
    EXPECT_EQ(calls[1].args["system_prompt"], "You are a careful visual describer.");
    EXPECT_EQ(calls[1].args["user_prompt"], "Describe what you see in this image.");
    for (const test::SeenCall& call : calls) {
        for (const test::SeenImage& image : call.images) {
            EXPECT_EQ(image.kind, "jpeg") << image.key;
            EXPECT_EQ(image.ext, ".jpg") << image.key;
            EXPECT_LE(std::max(image.width, image.height), 1536) << image.key;
        }
    }
    // The loop above checks just the upper bound, which the small picture meets anyway. This shows
    // that the 2400 wide page is reduced to the bound itself and no further.
    EXPECT_EQ(calls[1].images[0].width, 1536);

    const struct {
        const char* name;
        QCoro::Task<ToolResult> (*tool)(Json, ClientToolContextPtr);
        Json args;
        std::string error;
    } refused[] = {
        {"describe a sound", visionDescribeTool, Json{{"media_ref", sound}},
         "could not read image: " + sound},
        {"ask about a sound", imageAskTool,
         Json{{"prompt", "q"},
              {"images", Json::array({Json{{"media_ref", a}}, Json{{"media_ref", sound}}})}},
         "image[1]: could not read image: " + sound},
        {"describe a system path", visionDescribeTool, Json{{"media_ref", "/etc/hosts"}},
         "image not found: /etc/hosts. Pass a library asset id or a project-relative artifact "
         "ref (not a system path)."},
    };
    for (const auto& c : refused) {
        const Json result = run(c.tool(c.args, context()));
        EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}})) << c.name;
    }
    // Still the two requests from the successful calls, so a sound in second place keeps the good
    // first image from being sent as well.
    EXPECT_EQ(server.count("/ai/vision_image"), 2u);
}

// Puts the three tools through the same failures. find_content sets its own words in front of the
// error and is left with just those when the proxy gives none; the other two pass the error on as
// it is and have a fixed text for a missing one.
TEST_F(VisionTools, EveryProxyOutcomeIsTheToolsResultAfterOneRequest) {
    const std::string a = place(still("320x240"), "a.png");
    const std::string page = place(still("200x9500"), "page.png");
    const struct {
        const char* name;
        QCoro::Task<ToolResult> (*tool)(Json, ClientToolContextPtr);
        Json args;
        std::string prefix;
        std::string withoutError;
    } tools[] = {
        {"vision_describe", visionDescribeTool, Json{{"media_ref", a}}, "", "vision call failed"},
        {"image_ask", imageAskTool,
         Json{{"prompt", "q"}, {"images", Json::array({Json{{"media_ref", a}}})}}, "",
         "vision model failed"},
        {"find_content", findContentTool, Json{{"media_ref", page}, {"prompt", "q"}},
         "vision model failed: ", "vision model failed: "},
    };
    for (const auto& t : tools) {
        // Builds a new context on each use, so one failure cannot carry over to the next through
        // it.
        const auto call = [&] { return run(t.tool(t.args, context())); };
        server.enqueue("/ai/vision_image",
                       test::Answer::json(Json{{"result", {{"ok", false}, {"error", "blocked"}}}}));
        EXPECT_EQ(call()["error"], t.prefix + "blocked") << t.name;
        server.enqueue("/ai/vision_image", test::Answer::json(Json{{"result", {{"ok", false}}}}));
        EXPECT_EQ(call()["error"], t.withoutError) << t.name;

        // These statuses are not tried again: one request, then a failed result. The wording is
        // left open, but there must be some text after the prefix, which for an empty prefix means
        // the error is not empty.
        for (int status : {402, 503}) {
            server.failNext("/ai/vision_image", test::Fault::status(status, "{\"detail\": \"no\"}",
                                                                    "application/json"));
            const std::size_t before = server.count("/ai/vision_image");
            const Json result = call();
            EXPECT_EQ(result["ok"], false) << t.name << " " << status;
            const std::string error = result.value("error", std::string());
            EXPECT_TRUE(error.starts_with(t.prefix) && error.size() > t.prefix.size())
                << t.name << " " << status << ": " << error;
            EXPECT_EQ(server.count("/ai/vision_image"), before + 1) << t.name << " " << status;
        }
        // Rate limiting is the outcome that is retried. The fault is armed for the first attempt
        // and every configured retry, so none gets through, and the expected count follows the
        // configuration.
        const int attempts = rateLimitConfig().retries + 1;
        server.failNext("/ai/vision_image", test::Fault::rateLimited("1"), attempts);
        const std::size_t before = server.count("/ai/vision_image");
        const Json limited = call();
        EXPECT_EQ(limited["ok"], false) << t.name;
        const std::string error = limited.value("error", std::string());
        EXPECT_TRUE(error.starts_with(t.prefix) && error.size() > t.prefix.size()) << error;
        EXPECT_EQ(server.count("/ai/vision_image"), before + std::size_t(attempts)) << t.name;
    }
}

// A stop has to surface as an AbortError and not as a result with ok set to false, whether it
// comes during the request or during local image work.
TEST_F(VisionTools, StopEndsTheCallAsCancelledWhileTheModelThinksOrATileIsCut) {
    const std::string a = place(still("320x240"), "a.png");
    const std::string page = place(still("1500x12000"), "long.png");
    {
        // Answered slowly: the headers come, the body waits, so the client's leaving shows.
        server.enqueue("/ai/vision_image", test::Answer::events({test::StreamStep::hold()}));
        AbortController stop;
        QCoro::Task<ToolResult> calling =
            visionDescribeTool(Json{{"media_ref", a}}, context(stop.signal()));
        // Waits until the server is holding the reply. Stopping earlier could end the call while
        // it was still preparing the image, which is not the case meant here.
        ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }, std::chrono::seconds(30)));
        stop.abort("stopped");
        EXPECT_THROW(runUntilDone(std::move(calling)), AbortError);
        // The server must also see the connection close, so the request is dropped and not merely
        // ignored.
        EXPECT_TRUE(spinUntil([&] { return server.clientsLeft() == 1; }));
    }
    {
        // Shared, because the hook and its timers keep the controller and may fire after the call
        // has ended.
        auto stop = std::make_shared<AbortController>();
        runner->onStart = [stop](const CommandRequest& request) {
            const bool crop =
                std::any_of(request.args.begin(), request.args.end(),
                            [](const std::string& arg) { return arg.starts_with("crop="); });
            // The hook runs before the process is started, so the stop is put off by 50 ms to fall
            // after the launch.
            if (crop) QTimer::singleShot(50, [stop] { stop->abort("stopped"); });
        };
        EXPECT_THROW(run(findContentTool(Json{{"media_ref", page}, {"prompt", "q"}},
                                         context(stop->signal()))),
                     AbortError);
        // Cleared so that the complete run below is not stopped as well.
        runner->onStart = nullptr;
        // The filter matches any name containing "tile", so a partly written tile would be caught
        // too.
        EXPECT_TRUE(cacheFiles().filter("tile").empty()) << cacheFiles().join(", ").toStdString();
    }
    const std::size_t crops = runner->count("ffmpeg");
    const Json again = run(findContentTool(Json{{"media_ref", page}, {"prompt", "q"}}, context()));
    EXPECT_EQ(again["n_tiles"], 4);
    // At 1500 by 12000 there is no shrinking and there are four tiles of 3000. Four runs therefore
    // mean that every tile was cut anew and nothing from the stopped call was taken as finished.
    EXPECT_EQ(runner->count("ffmpeg") - crops, 4u);
    // One request is the held describe call and the other this last search; the search stopped
    // while cutting never reached the server.
    EXPECT_EQ(server.count("/ai/vision_image"), 2u);
}

}  // namespace
}  // namespace reelmint
