#include "tools/style/extract_style.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "api/api_errors.h"
#include "api/base64.h"
#include "lib/abort.h"
#include "lib/numbers.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/fake_command_runner.h"
#include "support/media_fixture.h"
#include "support/probe_bytes.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "tools/import/link_download.h"

namespace reelmint::test {
namespace {

constexpr const char* STYLE_ROUTE = "/ai/style_analyze";
// Three minutes, because real encodes run inside the wait.
constexpr auto LONG_WAIT = std::chrono::milliseconds(180000);
using Strings = std::vector<std::string>;

// yt-dlp scripted; ffmpeg and ffprobe real. Remembers which programs ran, in order.
class StyleRunner : public CommandRunner {
public:
    std::shared_ptr<FakeCommandRunner> ytdlp = std::make_shared<FakeCommandRunner>();
    Strings programs;

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        programs.push_back(request.program);
        // The program name must be read before the request is moved away below. Holding the target
        // in a local keeps that runner alive while the coroutine is suspended.
        const std::shared_ptr<CommandRunner> target =
            request.program == "yt-dlp" ? std::shared_ptr<CommandRunner>(ytdlp) : real_;
        auto running = target->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::shared_ptr<CommandRunner> real_ = std::make_shared<ProcessCommandRunner>();
};

// The value after `option`.
std::string valueAfter(const Strings& args, const std::string& option) {
    const auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// Keys come in the object's own order, which lets tests pin the order of fields in requests,
// results and files.
Strings keysOf(const Json& object) {
    Strings keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// A tiny clip with sound: 64x36 pictures at `rate` frames per second.
std::string clipWithSound(int seconds, const std::string& rate = "1") {
    const std::string length = std::to_string(seconds);
    return testMedia().make(
        "style_" + length + "_" + rate + ".mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=" + rate + ":duration=" + length, "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=" + length, "-c:v", "libx264",
         "-g", "600", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "16k", "-shortest"});
}

// A long still clip without sound; at a tenth of a frame per second an hour encodes in
// moments.
std::string stillClip(int seconds, const std::string& rate) {
    const std::string length = std::to_string(seconds);
    return testMedia().make(
        "style_still_" + length + "_" + rate + ".mp4",
        {"-f", "lavfi", "-i", "color=c=gray:size=64x36:rate=" + rate + ":duration=" + length,
         "-c:v", "libx264", "-g", "600", "-pix_fmt", "yuv420p"});
}

// Moving noise, which no encoder can shrink much: about 6 MB once re-encoded.
std::string noiseClip() {
    return testMedia().make(
        "style_noise.mp4",
        {"-f", "lavfi", "-i",
         "color=c=gray:size=640x360:rate=5:duration=20,noise=alls=100:allf=t+u", "-c:v", "libx264",
         "-preset", "ultrafast", "-qp", "20", "-pix_fmt", "yuv420p"});
}

// What ffprobe sees in a clip the analysis was sent.
struct SentClip {
    int height = 0;
    bool audio = false;
    double duration = 0;
};

// The duration is read as a string and then parsed, since ffprobe prints it that way in its JSON.
// Text that is no number counts as 0.
SentClip probeSent(const std::string& bytes, const QString& path) {
    const Json info = test::probeBytes(bytes, path);
    SentClip sent;
    sent.duration = parseNumber(info["format"].value("duration", std::string("0"))).value_or(0);
    for (const Json& stream : info["streams"]) {
        if (stream["codec_type"] == "audio") sent.audio = true;
        if (stream["codec_type"] == "video") sent.height = stream["height"].get<int>();
    }
    return sent;
}

class ExtractStyle : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        QDir().mkpath(QString::fromStdString(project + "/media"));
        policy.emplace(linkPolicySeam().overrideForScope(LinkPolicy{
            .resolve = [](QString host) -> QCoro::Task<QList<QHostAddress>> {
                if (host == "video.example")
                    co_return QList<QHostAddress>{QHostAddress("93.184.216.34")};
                co_return QList<QHostAddress>{};
            },
            .allowed = isPublicAddress,
            .extraRoots = {},
            .maxBytes = MAX_DOWNLOAD_BYTES,
        }));
        ctx = contextWith(stop.signal());
        // The body is read when a request arrives, not here, so a test can change modelBody after
        // SetUp and still get its own text back.
        server.setResponder(STYLE_ROUTE, [this](const RecordedRequest&) {
            return Answer::json(Json{{"result",
                                      {{"ok", true},
                                       {"body", modelBody},
                                       {"input_tokens", 1200},
                                       {"output_tokens", 340}}}});
        });
    }

    // Contexts differ only in their signal. They share the project folder and the runner, so a
    // second context sees the caches of the first and adds to the same list of programs.
    ClientToolContextPtr contextWith(AbortSignalPtr signal) {
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<LocalFs>());
        context->runner = runner;
        context->baseRunner = runner;
        context->signal = std::move(signal);
        return context;
    }
    // Returns the path relative to the project, the form in which a local reference is passed.
    // QFile::copy does not overwrite, so a name can be used only once per test.
    std::string addMedia(const std::string& name, const std::string& made) {
        QFile::copy(QString::fromStdString(made),
                    QString::fromStdString(project + "/media/" + name));
        return "media/" + name;
    }
    // yt-dlp saves `file` (or `text`, when no file is given) at its -o path.
    static FakeCommandRunner::Answer saves(std::string file, std::string text = {}) {
        FakeCommandRunner::Answer answer;
        answer.respond = [file, text](const FakeCommandRunner::Call& call) {
            const QString out = QString::fromStdString(valueAfter(call.args, "-o"));
            if (!file.empty()) {
                QFile::copy(QString::fromStdString(file), out);
            } else {
                QFile page(out);
                if (page.open(QIODevice::WriteOnly)) page.write(text.data(), qint64(text.size()));
            }
            return CommandResult{0, "", ""};
        };
        return answer;
    }
    Json extract(Json args, ClientToolContextPtr with = nullptr) {
        return runUntilDone(extractStyleTool(std::move(args), with ? with : ctx), LONG_WAIT);
    }
    QString path(const std::string& rel) const {
        return QString::fromStdString(project + "/" + rel);
    }
    // The marker keeps a file that cannot be opened apart from one that is empty.
    std::string read(const std::string& rel) const {
        QFile file(path(rel));
        if (!file.open(QIODevice::ReadOnly)) return "<missing>";
        return file.readAll().toStdString();
    }
    // Every file and folder under a project folder, hidden ones too, relative to it.
    QStringList entries(const std::string& rel) const {
        QStringList found;
        QDirIterator it(path(rel), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(path(rel)).relativeFilePath(it.next());
        found.sort();
        return found;
    }
    std::size_t count(const std::string& program) const {
        return std::size_t(std::count(runner->programs.begin(), runner->programs.end(), program));
    }

    QTemporaryDir temp;
    std::string project;
    std::optional<Seam<LinkPolicy>::Override> policy;
    std::shared_ptr<StyleRunner> runner = std::make_shared<StyleRunner>();
    AbortController stop;
    ClientToolContextPtr ctx;
    BackendServer server;
    // Must stay below `server`: members are set up in the order of declaration, and this one needs
    // the server's address.
    BackendClientEnv env{server.base()};
    std::string modelBody = "## Pacing\nQuick.";
};

TEST_F(ExtractStyle, RefusesBeforeRunningAnything) {
    // A name can be taken in two ways, by a folder or by a single .md file, and both have to block
    // it.
    QDir().mkpath(path("internals/styles/taken"));
    QFile(path("internals/styles/old.md")).open(QIODevice::WriteOnly);
    const std::string local = addMedia("a.mp4", clipWithSound(4));
    const std::string nameError = "style_name must be lowercase a-z0-9 with - or _ (2-64 chars)";
    const Json six = Json::array({local, local, local, local, local, local});
    struct Case {
        Json args;
        std::string error;
    };
    // Blank references are dropped before counting, while the same file given six times still
    // counts as six. Names fail for being absent, too short at one character, written with
    // capitals or starting with a hyphen. Reference numbers in the errors start at 1.
    const Case cases[] = {
        {{{"style_name", "ok-name"}}, "no references provided"},
        {{{"references", {" ", ""}}, {"style_name", "ok-name"}}, "no references provided"},
        {{{"references", six}, {"style_name", "ok-name"}}, "too many references (6); max 5"},
        {{{"references", {local}}}, nameError},
        {{{"references", {local}}, {"style_name", "a"}}, nameError},
        {{{"references", {local}}, {"style_name", "My-Style"}}, nameError},
        {{{"references", {local}}, {"style_name", "-x"}}, nameError},
        {{{"references", {local}}, {"style_name", "taken"}},
         "style 'taken' already exists; choose another name"},
        {{{"references", {local}}, {"style_name", "old"}},
         "style 'old' already exists; choose another name"},
        {{{"references", {"file:///x"}}, {"style_name", "ok-name"}},
         "reference 1: download refused: only http and https links can be fetched"},
        {{{"references", {local, "https://127.0.0.1/v"}}, {"style_name", "ok-name"}},
         "reference 2: download refused: 127.0.0.1 is not a public internet address"},
        // A path that names nothing in the project is no file to send either.
        {{{"references", {local, local, "media/missing.mp4"}}, {"style_name", "ok-name"}},
         "reference 3: download refused: only http and https links can be fetched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(extract(c.args), (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_EQ(runUntilDone(
                  extractStyleTool({{"references", {local}}, {"style_name", "ok-name"}}, nullptr)),
              (Json{{"ok", false}, {"error", "client tool runtime not ready"}}));
    // In several rows a usable local file comes before the bad link. No program may have run even
    // then, so the links are all checked before the first reference is worked on.
    EXPECT_TRUE(runner->programs.empty());
    EXPECT_EQ(server.count(STYLE_ROUTE), 0u);
    EXPECT_EQ(entries("internals/styles"), (QStringList{"old.md", "taken"}));
}

TEST(ExtractStyleRate, FollowsTheTotalLength) {
    struct Case {
        double total;
        int fps;
    };
    // Longer totals get fewer frames per second. Exactly 300 seconds still gets 16 and 300.05 gets
    // 8; 600 still gets 8, and 700 gets 4. The sum counts, not one clip: three clips of 250 make
    // 750 and get 4, two make 500 and get 8. A total of 0 gets the highest rate.
    const Case cases[] = {{3 * 90, 16}, {300, 16}, {300.05, 8}, {3 * 250, 4},
                          {2 * 250, 8}, {600, 8},  {700, 4},    {0, 16}};
    for (const Case& c : cases) EXPECT_EQ(styleAnalysisFps(c.total), c.fps) << c.total;
}

TEST_F(ExtractStyle, WritesAVersionedStyleFromTwoReferences) {
    const std::string local = addMedia("a.mp4", clipWithSound(20));
    const std::string link = "https://video.example/watch?v=1";
    runner->ytdlp->on("yt-dlp", saves(clipWithSound(30)));
    // The preview stops short of an emoji that would straddle its 1200th unit.
    std::string body =
        "# Calm cuts\nAn unhurried, observational cut.\n\n## Pacing & Rhythm\nLong holds.\n"
        "## Text\nLower thirds only.\n## Look / Color\nWarm.\n";
    // Padding brings the ASCII text to 1199 units, so the emoji takes units 1200 and 1201. A plain
    // cut at 1200 would keep half of it; the expected preview is therefore the first 1199
    // characters.
    body += std::string(1199 - body.size(), 'x') + "\xF0\x9F\x98\x80 tail";
    modelBody = body;

    const Json result = extract({{"references", {local, link}}, {"style_name", "calm-cuts"}});
    ASSERT_EQ(result["ok"], true) << result.dump();

    // One download, through the relay, with the link after the end of options.
    const auto downloads = runner->ytdlp->callsTo("yt-dlp");
    ASSERT_EQ(downloads.size(), 1u);
    const Strings& args = downloads[0].args;
    // The option stands first, so yt-dlp ignores a configuration file on the machine that could
    // change what is downloaded or where.
    EXPECT_EQ(args[0], "--ignore-config");
    EXPECT_TRUE(valueAfter(args, "--proxy").starts_with("http://127.0.0.1:"));
    const std::string out = valueAfter(args, "-o");
    // The output path is random in part, so it is taken from the arguments first and then expected
    // at its place among the last seven.
    EXPECT_EQ(Strings(args.end() - 7, args.end()),
              (Strings{"-f", "best[height<=720]/best", "--no-playlist", "-o", out, "--", link}));
    EXPECT_TRUE(out.starts_with(project + "/internals/cache/style_dl/")) << out;
    // Exactly one entry also means that no partial file was left next to the finished download.
    const QStringList cached = entries("internals/cache/style_dl");
    ASSERT_EQ(cached.size(), 1);
    EXPECT_TRUE(cached[0].startsWith("ref_") && cached[0].endsWith(".mp4"))
        << cached[0].toStdString();

    // The analysis got both references re-encoded to 360 lines with their sound.
    const auto requests = server.requestsTo(STYLE_ROUTE);
    ASSERT_EQ(requests.size(), 1u);
    const Json sent = requests[0].json();
    EXPECT_EQ(keysOf(sent["args"]), (Strings{"fps", "n", "videos", "durations"}));
    // 20 + 30 seconds make about 50, well under 300, hence 16 frames per second. The durations get
    // some tolerance because encoded audio and video do not end exactly on the second.
    EXPECT_EQ(sent["args"]["fps"], 16);
    EXPECT_EQ(sent["args"]["n"], 2);
    EXPECT_EQ(sent["args"]["videos"], Json::array({"v0", "v1"}));
    const Json durations = sent["args"]["durations"];
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_NEAR(durations[0].get<double>(), 20, 0.2);
    EXPECT_NEAR(durations[1].get<double>(), 30, 0.2);
    EXPECT_EQ(keysOf(sent["media"]), (Strings{"v0", "v1"}));
    std::size_t payload = 0;
    // Keys pair each entry of `videos` with its clip and its duration by index. Sizes are added up
    // after base64 decoding, because payload_mb is compared with the raw bytes and not with the
    // longer encoded text.
    for (int i = 0; i < 2; ++i) {
        const Json& media = sent["media"]["v" + std::to_string(i)];
        EXPECT_EQ(media["ext"], ".mp4");
        const std::string bytes = fromB64(media["b64"].get<std::string>()).value_or("");
        payload += bytes.size();
        const SentClip clip = probeSent(bytes, temp.filePath("sent.mp4"));
        // The sources are 36 lines high, so small clips are scaled up to 360 as well.
        EXPECT_EQ(clip.height, 360);
        EXPECT_TRUE(clip.audio);
        EXPECT_NEAR(clip.duration, durations[i].get<double>(), 0.3);
    }

    const double total = durations[0].get<double>() + durations[1].get<double>();
    // Expected values go through the same rounding as the result: one decimal for seconds and two
    // for megabytes of 1e6 bytes, so 1,234,567 bytes would be 1.23.
    const Json totalSeconds = jsonNumber(*parseNumber(toFixed(total, 1)));
    const Json payloadMb = jsonNumber(*parseNumber(toFixed(double(payload) / 1e6, 2)));
    EXPECT_EQ(keysOf(result), (Strings{"ok", "style_name", "version", "style_path", "references",
                                       "metrics_summary", "draft_preview", "cost", "warnings"}));
    EXPECT_EQ(result["style_name"], "calm-cuts");
    EXPECT_EQ(result["version"], 1);
    EXPECT_EQ(result["style_path"], "internals/styles/calm-cuts/style.md");
    EXPECT_EQ(result["references"], Json::array({local, link}));
    // Headings are matched by meaning, not by exact title: "Text" counts as captions and "Look /
    // Color" as color. The three dimensions without a heading end up in a warning, and the style
    // is written all the same.
    EXPECT_EQ(result["metrics_summary"],
              (Json{{"fps", 16},
                    {"total_seconds", totalSeconds},
                    {"payload_mb", payloadMb},
                    {"dimensions_present", {"identity", "pacing", "captions", "color"}}}));
    EXPECT_EQ(result["draft_preview"], body.substr(0, 1199));
    EXPECT_EQ(result["cost"],
              (Json{{"analyze_input_tokens", 1200}, {"analyze_output_tokens", 340}}));
    EXPECT_EQ(result["warnings"],
              Json::array({"generated style missing required dimension(s): Density, "
                           "Composition, Sourcing (consider re-running or editing)"}));

    // The four files, JSON indented by two spaces in its own key order.
    EXPECT_EQ(entries("internals/styles/calm-cuts"),
              (QStringList{"extraction", "extraction/analyze.json", "meta.json", "style.md",
                           "versions", "versions/v1.md"}));
    // The current style and its first version hold the same full text; only the preview is
    // shortened.
    EXPECT_EQ(read("internals/styles/calm-cuts/style.md"), body);
    EXPECT_EQ(read("internals/styles/calm-cuts/versions/v1.md"), body);
    const std::string metaText = read("internals/styles/calm-cuts/meta.json");
    const Json meta = parseJson(metaText).value_or(Json());
    // Parsing the file and writing it out again must give the same text, which checks the
    // indentation without spelling out the changing timestamps. An unreadable file becomes null
    // and fails.
    EXPECT_EQ(metaText, toJsonText(meta, 2));
    EXPECT_EQ(keysOf(meta),
              (Strings{"name", "current_version", "created_at", "updated_at", "versions"}));
    EXPECT_EQ(meta["name"], "calm-cuts");
    EXPECT_EQ(meta["current_version"], 1);
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    EXPECT_TRUE(iso.match(QString::fromStdString(meta.value("created_at", ""))).hasMatch())
        << metaText;
    // On a first extraction the three times, including the one in the version entry, are equal to
    // the millisecond, so they have to come from one reading of the clock.
    EXPECT_EQ(meta["updated_at"], meta["created_at"]);
    ASSERT_EQ(meta["versions"].size(), 1u);
    const Json& version = meta["versions"][0];
    EXPECT_EQ(keysOf(version),
              (Strings{"version", "origin", "references", "diff_summary", "timestamp"}));
    EXPECT_EQ(version["version"], 1);
    EXPECT_EQ(version["origin"], "extraction");
    // References are stored as the caller gave them, the link as a link, not as the path of its
    // cached download.
    EXPECT_EQ(version["references"], Json::array({local, link}));
    EXPECT_EQ(version["diff_summary"], "extracted from 2 reference(s) (single Gemini pass)");
    EXPECT_EQ(version["timestamp"], meta["created_at"]);
    const std::string analyzeText = read("internals/styles/calm-cuts/extraction/analyze.json");
    const Json analyze = parseJson(analyzeText).value_or(Json());
    EXPECT_EQ(analyzeText, toJsonText(analyze, 2));
    EXPECT_EQ(analyze, (Json{{"fps", 16},
                             {"n_references", 2},
                             {"total_seconds", totalSeconds},
                             {"payload_mb", payloadMb},
                             {"input_tokens", 1200},
                             {"output_tokens", 340},
                             {"references", {local, link}}}));
    EXPECT_EQ(keysOf(analyze), keysOf(Json{{"fps", 0},
                                           {"n_references", 0},
                                           {"total_seconds", 0},
                                           {"payload_mb", 0},
                                           {"input_tokens", 0},
                                           {"output_tokens", 0},
                                           {"references", 0}}));

    // The same references again, into a new name: the download and encodes are reused.
    runner->programs.clear();
    const Json again = extract({{"references", {local, link}}, {"style_name", "calm-cuts-2"}});
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["version"], 1);
    EXPECT_EQ(count("yt-dlp"), 0u);
    EXPECT_EQ(count("ffmpeg"), 0u);
    // Equal media means that the second request carried exactly the same encoded bytes as the
    // first. The analysis itself is not cached: a second request is made.
    EXPECT_EQ(server.requestsTo(STYLE_ROUTE)[1].json()["media"], sent["media"]);
    EXPECT_EQ(read("internals/styles/calm-cuts-2/style.md"), body);
}

TEST_F(ExtractStyle, FailuresWriteNoStyle) {
    const std::string local = addMedia("a.mp4", clipWithSound(4));
    const std::string noise = addMedia("noise.mp4", noiseClip());
    const std::string hour = addMedia("hour.mp4", stillClip(3700, "0.1"));
    // Both rules fit the page link, and the narrower one has to win for it; the "bad" link fits
    // only the general failure.
    runner->ytdlp->on("yt-dlp", FakeCommandRunner::fail(1, "ERROR: Unsupported URL"));
    runner->ytdlp->on("yt-dlp", FakeCommandRunner::argsContain({"https://video.example/page"}),
                      saves("", "<!doctype html><title>Video</title>"));
    const std::string payloadTail =
        " MB exceeds the inline transport limit (19 MB). Trim references; a GCS-backed "
        "long-video path is a planned follow-up.";
    struct Case {
        const char* name;
        Json references;
        std::function<void()> script;  // what the stand-in answers
        std::string error;             // empty: check `prefix` and `suffix` instead
        bool analysed;                 // the paid call was made
    };
    // Rows follow the stages of a run: download, reading the video, total size and length, then
    // the answer of the analysis. Only the last group reaches the paid call. The noise clip is
    // passed four times so that about 6 MB each adds up to some 24 MB, above the limit of 19. At
    // 3700 seconds the long clip is just past the cap of 3600.
    const Case cases[] = {
        {"failed download",
         {local, "https://video.example/bad"},
         nullptr,
         "reference 2: could not download 'https://video.example/bad' with yt-dlp. If this is "
         "a site yt-dlp can't handle (e.g. Instagram), download the video manually, "
         "import_media it, and pass its media id instead.",
         false},
        {"a web page saved as the video",
         {"https://video.example/page"},
         nullptr,
         "reference 1: 'https://video.example/page' is not a readable video",
         false},
        {"payload", {noise, noise, noise, noise}, nullptr, "", false},
        {"too long",
         {hour},
         nullptr,
         "total reference length 3700s exceeds the 1-hour cap (3600s); use fewer/shorter "
         "references",
         false},
        {"model refused",
         {local},
         [this] {
             server.enqueue(
                 STYLE_ROUTE,
                 Answer::json({{"result", {{"ok", false}, {"error", "no cuts found"}}}}));
         },
         "no cuts found",
         true},
        {"refused without a reason",
         {local},
         [this] {
             // Without an error text from the service the tool falls back on a message of its own.
             server.enqueue(STYLE_ROUTE, Answer::json({{"result", {{"ok", false}}}}));
         },
         "analyze stage failed",
         true},
        {"blank body",
         {local},
         [this] {
             server.enqueue(STYLE_ROUTE,
                            Answer::json({{"result", {{"ok", true}, {"body", " \n\t "}}}}));
         },
         "analyze stage produced empty output",
         true},
        {"no credit",
         {local},
         [this] {
             // Here the request itself fails with status 402, unlike the rows above, where the
             // refusal sits inside an ordinary JSON answer. It is turned into the shared credit
             // message, not shown as raw detail.
             server.failNext(STYLE_ROUTE, Fault::status(402, R"({"detail":{"used":5,"limit":5}})",
                                                        "application/json"));
         },
         CREDIT_LIMIT_MESSAGE,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted answer must be queued just before the call, so that it is used by this row
        // and by no other.
        if (c.script) c.script();
        // The count is kept per row. After a paid failure it must have grown by exactly one, so a
        // silent retry of the analysis would fail the check.
        const std::size_t calls = server.count(STYLE_ROUTE);
        const Json result = extract({{"references", c.references}, {"style_name", "never"}});
        EXPECT_EQ(result["ok"], false) << result.dump();
        const std::string error = result.value("error", "");
        if (c.error.empty()) {
            EXPECT_TRUE(error.starts_with("reference payload ")) << error;
            EXPECT_TRUE(error.ends_with(payloadTail)) << error;
            // "reference payload " is 18 characters long, so the number starts at index 18. The
            // encoded size may vary between ffmpeg builds, so it is only checked against a lower
            // bound.
            const double mb = parseFloatPrefix(error.substr(18)).value_or(0);
            EXPECT_GT(mb, 18.8);
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(server.count(STYLE_ROUTE), calls + (c.analysed ? 1 : 0));
        // SetUp does not create the styles folder, so its mere existence would show that a failed
        // run had begun to write. It also keeps the name "never" free for the next row.
        EXPECT_FALSE(QFile::exists(path("internals/styles")))
            << entries("internals/styles").join(",").toStdString();
    }
    // A failed download leaves nothing in the download cache; a saved page stays cached as
    // what the link gave.
    EXPECT_EQ(entries("internals/cache/style_dl").size(), 1);
}

TEST_F(ExtractStyle, StopDuringAnEncodeLeavesNoClip) {
    // The clip is longer than the one-hour cap, yet the test expects ffmpeg to start, so encoding
    // begins before the total length is refused.
    const std::string slow = addMedia("slow.mp4", stillClip(3700, "1"));
    const Json args{{"references", {slow}}, {"style_name", "stopped"}};
    // Stops once ffmpeg has begun writing the encode.
    QTimer watch;
    AbortController* controller = &stop;
    // Polls from the event loop that the waiting call keeps running. The pointer is captured by
    // reference: clearing it limits each run to one abort, and pointing it at another controller
    // arms the same timer again.
    QObject::connect(&watch, &QTimer::timeout, [this, &controller] {
        if (controller && !entries("internals/cache/style_enc").isEmpty()) {
            controller->abort();
            controller = nullptr;
        }
    });
    watch.start(5);
    // A stop in the middle of the work leaves the tool as an exception, not as a result with ok
    // false.
    EXPECT_THROW(extract(args), AbortError);
    // The half-written encode must be gone, or a later run could take it for a finished one. An
    // entry left here would also make the timer stop the second run too early.
    EXPECT_TRUE(entries("internals/cache/style_enc").isEmpty())
        << entries("internals/cache/style_enc").join(",").toStdString();
    EXPECT_EQ(count("ffmpeg"), 1u);

    // The next run encodes again, and is stopped the same way.
    AbortController second;
    // The first controller stays aborted for good, so the second run needs a new one with a
    // context of its own.
    controller = &second;
    EXPECT_THROW(extract(args, contextWith(second.signal())), AbortError);
    // A second ffmpeg run shows that nothing from the stopped encode was reused from the cache.
    EXPECT_EQ(count("ffmpeg"), 2u);
    EXPECT_TRUE(entries("internals/cache/style_enc").isEmpty());
    EXPECT_EQ(server.count(STYLE_ROUTE), 0u);
    EXPECT_FALSE(QFile::exists(path("internals/styles")));
}

}  // namespace
}  // namespace reelmint::test
