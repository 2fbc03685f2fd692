/*
 * Drives the voiceover and music tools against a test server and checks what their background jobs
 * leave in the project: a catalogue row, an audio file and a job note. A tool call returns a
 * media_ref while its job is still waiting for the server. Tests therefore queue answers or faults
 * first, call the tool, wait for the jobs to settle and then read the files from disk. The context
 * carries two runners: one refuses every command and must stay unused, the other runs the real
 * programs and can be intercepted.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "api/api_errors.h"
#include "api/base64.h"
#include "api/build_settings.h"
#include "media/catalogue_rows.h"
#include "platform/process_command_runner.h"
#include "project/errors.h"
#include "project/job_notes.h"
#include "project/mutation.h"
#include "storage/local_fs.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "tools/audio/audio_tools.h"
#include "tools/generate/generation_jobs.h"

namespace reelmint::test {
namespace {

// The jobs run ffmpeg and ffprobe, which a loaded machine may start slowly.
template <class Pred>
bool settledWithin(Pred pred) {
    return spinUntil(pred, std::chrono::seconds(60));
}

// Runs real programs unless `intercept` answers first; records what it was asked to run.
class WatchedRunner : public CommandRunner {
public:
    // An empty optional lets the real program run; a value is returned in its place. Left unset,
    // the runner passes everything through.
    std::function<std::optional<CommandResult>(const CommandRequest&)> intercept;
    std::vector<std::string> programs;

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        // Recorded before the intercept is asked, so refused commands count too. TearDown relies
        // on that to prove that the stopped runner was not even tried.
        programs.push_back(request.program);
        if (intercept) {
            if (std::optional<CommandResult> answered = intercept(request)) co_return *answered;
        }
        // The coroutine frame takes its own reference, so the real runner outlives the await even
        // if this object is destroyed while the program runs. Nothing after the co_await touches a
        // member.
        const std::shared_ptr<CommandRunner> real = real_;
        auto running = real->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::shared_ptr<CommandRunner> real_ = std::make_shared<ProcessCommandRunner>();
};

// Refuses every commit as a closing project's document does.
class ClosingDocument : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "closing"; }
    QCoro::Task<void> runMutation(MutationRequest,
                                  std::function<QCoro::Task<void>(MutationContextPtr)>) override {
        throw ProjectClosingError();
        // Unreachable, but it makes this function a coroutine: the exception is then kept in the
        // task and rethrown to whoever awaits it, instead of leaving the plain call.
        co_return;
    }
};

// Makes a 440 Hz tone with ffmpeg and returns the encoded bytes. The file name's ending decides
// the container, and an mp3 name also selects the encoder. Two channels at 44100 Hz are the values
// the music test later expects in the row.
std::string providerAudio(const std::string& name, double seconds) {
    std::vector<std::string> args{
        "-f",  "lavfi", "-i",  "sine=frequency=440:duration=" + std::to_string(seconds),
        "-ac", "2",     "-ar", "44100"};
    if (name.ends_with(".mp3")) args.insert(args.end(), {"-c:a", "libmp3lame"});
    QFile file(QString::fromStdString(testMedia().make(name, args)));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
    // file that cannot be opened yields empty bytes and a failed test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

// Wraps the bytes as a successful service answer. The lyrics are null on purpose: the landed row
// must carry that null through to its source.
Answer musicAnswer(const std::string& bytes, const std::string& format) {
    return Answer::json(Json{
        {"result",
         {{"ok", true}, {"audio_b64", toB64(bytes)}, {"format", format}, {"lyrics", nullptr}}}});
}

// Gives each test its own project folder, store and server. The helpers read the catalogue and the
// audio from disk instead of from the store, so they see what was really written.
class AudioJobs : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        store = ProjectStoreAccess::create(project, std::make_shared<LocalFs>());
        // What a stopped call's runner does: refuses everything.
        stopped->intercept = [](const CommandRequest& request) {
            return std::optional<CommandResult>(commandFailedToRun(request.program, "stopped"));
        };
        auto context = std::make_shared<ClientToolContext>();
        context->store = store;
        // The call's own runner is the refusing one and the base runner the working one, so a job
        // that lands converted audio must have used the base runner.
        context->runner = stopped;
        context->baseRunner = base;
        ctx = context;
    }
    void TearDown() override {
        // Lets go of requests a test may have left held, since a job waiting on one would never
        // finish and the wait below would run into its limit.
        server.release();
        // Jobs outlive the tool call that started them, so they must end before the server, the
        // store and the folder are destroyed. The count takes no project, so a leftover job would
        // also disturb the next test.
        EXPECT_TRUE(settledWithin([] { return runningGenerationCount() == 0; }));
        EXPECT_TRUE(stopped->programs.empty());
    }
    Json rows() const {
        QFile file(QString::fromStdString(catalogueFilePath(project)));
        // No catalogue file yet reads as no rows, so a lookup made early finds nothing instead of
        // failing.
        if (!file.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(file.readAll().toStdString()).value()["clips"];
    }
    Json row(const std::string& id) const {
        for (const Json& r : rows())
            if (r["id"] == id) return r;
        // A null stands for an unknown id. Indexing that temporary by a string gives null again,
        // so a status comparison fails cleanly.
        return nullptr;
    }
    // The row must hold a path even when its job failed, because reading a null as a string
    // throws. A path without a file gives empty bytes, which is how expectFailed tells that
    // nothing landed.
    QByteArray fileOf(const std::string& id) const {
        QFile file(QString::fromStdString(project + "/" + row(id)["path"].get<std::string>()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Every file of the project, relative to it.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        // Hidden files are included so that a temporary file with a leading dot cannot slip past
        // the check on leftovers.
        QDirIterator it(QString::fromStdString(project), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.push_back(
                QDir(QString::fromStdString(project)).relativeFilePath(it.next()).toStdString());
        return out;
    }
    // Returns once the job has been submitted, not when the audio exists. The media_ref doubles as
    // the id of the row, so callers wait for the job to settle before they look at it.
    std::string music(Json args) {
        const Json result = runUntilDone(generateMusicTool(std::move(args), ctx));
        EXPECT_EQ(result["ok"], true) << result.dump();
        return result.value("media_ref", "");
    }
    std::string voiceover(Json args) {
        const Json result = runUntilDone(generateVoiceoverTool(std::move(args), ctx));
        EXPECT_EQ(result["ok"], true) << result.dump();
        return result.value("media_ref", "");
    }
    bool settled() const { return runningGenerationCount() == 0; }
    // Reading does not use the notes up: they gather over a test, so the loops can wait for their
    // number to reach the number of jobs started.
    std::vector<SettledJob> notes() const { return pendingJobNotes(project); }
    // The job failed with `error` and nothing landed.
    void expectFailed(const std::string& id, const std::string& error, const char* name) const {
        EXPECT_EQ(row(id)["status"], "failed") << name;
        EXPECT_EQ(row(id)["error"], error) << name;
        EXPECT_EQ(notes().back().error, error) << name;
        EXPECT_TRUE(fileOf(id).isEmpty()) << name;
    }

    // Declaration order counts here. The environment is built from the server's address, so the
    // server must be constructed before it, and is then destroyed after it.
    BackendServer server;
    BackendClientEnv env{server.base()};
    ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
    QTemporaryDir temp;
    std::string project;
    ProjectStorePtr store;
    std::shared_ptr<WatchedRunner> stopped = std::make_shared<WatchedRunner>();
    std::shared_ptr<WatchedRunner> base = std::make_shared<WatchedRunner>();
    ClientToolContextPtr ctx;
};

TEST_F(AudioJobs, VoiceoverAnswersLandOrFailTheJob) {
    // One second of sound at the default format: 24000 samples of two bytes each, on one channel.
    const std::string second(48000, '\x02');
    struct Case {
        const char* name;
        // When set, the request itself fails and the row's result is not used; otherwise the
        // result is sent as a normal answer.
        std::optional<Fault> fault;
        Json result;
        std::string error;  // empty: lands
        std::size_t wavBytes = 0;
        double duration = 0;
        int channels = 1;
    };
    const std::string unusable = "voiceover synthesis returned unusable audio (";
    // A landed file has a 44-byte header plus whole frames. The odd row sends 48003 bytes, of
    // which 48002 are kept, giving 48046; that is 1.00004 s, which the catalogue must show as
    // exactly 1, so the duration is rounded. Stereo at 48 kHz uses 192000 bytes a second, so 48000
    // bytes last 0.25 s. With two channels a frame is 4 bytes, so 3 bytes leave nothing and fail
    // just as an empty answer does.
    const Case cases[] = {
        {"one second", std::nullopt,
         Json{{"ok", true},
              {"pcm_b64", toB64(second)},
              {"mime", "audio/l16; rate=24000; channels=1"}},
         "", 48044, 1},
        {"odd length, cut to whole frames", std::nullopt,
         Json{{"ok", true},
              {"pcm_b64", toB64(second + "\x01\x02\x03")},
              {"mime", "audio/L16;codec=pcm;rate=24000"}},
         "", 48046, 1.0000, 1},
        {"stereo at 48 kHz", std::nullopt,
         Json{{"ok", true},
              {"pcm_b64", toB64(second)},
              {"mime", "audio/l16; RATE=48000; CHANNELS=2"}},
         "", 48044, 0.25, 2},
        {"no mime", std::nullopt, Json{{"ok", true}, {"pcm_b64", toB64(std::string(4800, 'a'))}},
         "", 4844, 0.1},
        {"less than one frame", std::nullopt,
         Json{{"ok", true}, {"pcm_b64", toB64("\x01\x02\x03")}, {"mime", "audio/l16; channels=2"}},
         "voiceover synthesis failed"},
        {"rate 0", std::nullopt,
         Json{{"ok", true}, {"pcm_b64", toB64(second)}, {"mime", "audio/l16; rate=0"}},
         unusable + "audio/l16; rate=0)"},
        {"huge rate", std::nullopt,
         Json{{"ok", true}, {"pcm_b64", toB64(second)}, {"mime", "audio/l16; rate=99999999999"}},
         unusable + "audio/l16; rate=99999999999)"},
        {"no channels", std::nullopt,
         Json{{"ok", true}, {"pcm_b64", toB64(second)}, {"mime", "audio/l16; channels=0"}},
         unusable + "audio/l16; channels=0)"},
        {"ok false", std::nullopt, Json{{"ok", false}, {"error", "voice refused"}},
         "voice refused"},
        {"empty", std::nullopt, Json{{"ok", true}, {"pcm_b64", ""}}, "voiceover synthesis failed"},
        {"bad base64", std::nullopt, Json{{"ok", true}, {"pcm_b64", "AAA*AAA"}},
         "voiceover synthesis failed"},
        {"402", Fault::status(402, R"({"detail":"spent"})", "application/json"), Json(),
         CREDIT_LIMIT_MESSAGE},
    };
    // All rows share one project, so notes add up: after the third row there must be three.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        if (c.fault)
            server.failNext("/ai/voiceover", *c.fault);
        else
            server.enqueue("/ai/voiceover", Answer::json(Json{{"result", c.result}}));
        const std::string id = voiceover(Json{{"text", "Hello"}, {"style", "Cheerfully::"}});
        ++seen;
        // Idle alone is not enough to go by; waiting for the new note as well ensures that this
        // row's job has reported its outcome before the row is read.
        ASSERT_TRUE(settledWithin([&] { return settled() && notes().size() == seen; })) << c.name;
        const Json r = row(id);
        if (!c.error.empty()) {
            expectFailed(id, c.error, c.name);
            continue;
        }
        EXPECT_FALSE(r.contains("status")) << c.name << r.dump();
        const QByteArray wav = fileOf(id);
        EXPECT_EQ(std::size_t(wav.size()), c.wavBytes) << c.name;
        EXPECT_TRUE(wav.startsWith("RIFF")) << c.name;
        EXPECT_EQ(r["source"]["duration_s"], c.duration) << c.name;
        EXPECT_EQ(r["source"]["channels"], c.channels) << c.name;
        // The row keeps the caller's words. The style is added to what the service receives, as
        // the request check after the loop shows.
        EXPECT_EQ(r["source"]["prompt"], "Hello") << c.name;
    }
    // Every row sent the same text and style, so the last request speaks for them. The trailing
    // colons of the style shrink to one, and the default voice and an empty language are filled
    // in.
    const Json sent = server.requestsTo("/ai/voiceover").back().json()["args"];
    EXPECT_EQ(sent, (Json{{"model", "gemini-3.1-flash-tts-preview"},
                          {"text", "Cheerfully: Hello"},
                          {"voice", "Charon"},
                          {"language", ""}}));

    // One failure for the first attempt and one for each retry, so the retries run out and the job
    // has to fail. One fewer would let the last attempt through.
    server.failNext("/ai/voiceover", Fault::rateLimited("0"), rateLimitConfig().retries + 1);
    const std::string limited = voiceover(Json{{"text", "again"}});
    ASSERT_TRUE(settledWithin([&] { return settled() && row(limited)["status"] == "failed"; }));
    EXPECT_TRUE(row(limited)["error"].get<std::string>().starts_with(
        "voiceover is rate-limited / out of quota right now (429)"));
}

// Good audio is rewritten as WAV whatever format name came with it. If the rewrite fails, bytes
// that are real audio land unchanged, and everything else fails the job.
TEST_F(AudioJobs, MusicLandsAsWavOrAsGivenOnlyWhenItIsAudio) {
    const std::string wav = providerAudio("provider.wav", 1);
    const std::string mp3 = providerAudio("provider.mp3", 1);
    struct Case {
        const char* name;
        std::string bytes;
        std::string format;
        bool remuxFails;
        std::string error;  // empty: lands
        bool asGiven = false;
    };
    const std::string unreadable = "music generation returned unreadable audio";
    // The ../x row checks that the service's format name does not steer where files go. The
    // ffconcat and playlist rows are texts that point at another file, which ffmpeg can follow, so
    // they must fail rather than land that file's sound. The last row starts like an mp3 frame but
    // holds no audio: with the rewrite refused, a plausible beginning must not be enough to land
    // it.
    const Case cases[] = {
        {"provider wav", wav, "wav", false, ""},
        {"provider mp3", mp3, "mp3", false, ""},
        {"format outside the scratch folder", mp3, "../x", false, ""},
        {"mp3 whose remux fails", mp3, "mp3", true, "", true},
        {"wav said to be mp3", wav, "mp3", false, unreadable},
        {"a page", "<!doctype html><html><body>busy</body></html>", "mp3", false, unreadable},
        {"an ffconcat list", "ffconcat version 1.0\nfile provider.wav\n", "mp3", false, unreadable},
        {"a playlist", "#EXTM3U\n#EXTINF:1,\nprovider.wav\n", "mp3", false, unreadable},
        {"mp3-looking garbage whose remux fails", "\xFF\xFB\x90\x64garbage", "mp3", true,
         unreadable},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        // The lambda refers to a row of the local table, so it must not run once the test body has
        // ended. Each round waits for its job and then replaces it.
        base->intercept = [&c](const CommandRequest& request) -> std::optional<CommandResult> {
            // Just ffmpeg is refused. Other programs, ffprobe among them, still run for real and
            // can examine the bytes when the rewrite has failed.
            if (c.remuxFails && request.program == "ffmpeg")
                return CommandResult{1, "", "Invalid data found when processing input"};
            return std::nullopt;
        };
        server.enqueue("/ai/music", musicAnswer(c.bytes, c.format));
        const std::string id = music(Json{{"genre", "lo-fi"}, {"bpm", 90}});
        ++seen;
        ASSERT_TRUE(settledWithin([&] { return settled() && notes().size() == seen; })) << c.name;
        const Json r = row(id);
        if (!c.error.empty()) {
            expectFailed(id, c.error, c.name);
            continue;
        }
        EXPECT_FALSE(r.contains("status")) << c.name << r.dump();
        const QByteArray landed = fileOf(id);
        if (c.asGiven)
            EXPECT_EQ(landed.toStdString(), c.bytes) << c.name;
        else
            EXPECT_TRUE(landed.startsWith("RIFF") && landed.mid(8, 4) == "WAVE") << c.name;
        // An mp3 is made of fixed-size frames with encoder padding, so its length is not exactly
        // one second; the tolerance covers that.
        EXPECT_NEAR(r["source"]["duration_s"].get<double>(), 1, 0.1) << c.name;
        EXPECT_EQ(r["source"]["sample_rate"], 44100) << c.name;
        EXPECT_EQ(r["source"]["channels"], 2) << c.name;
        EXPECT_EQ(r["source"]["lyrics"], nullptr) << c.name;
        EXPECT_EQ(r["source"]["prompt"], "lo-fi, 90 BPM, instrumental") << c.name;
    }
    // Looks at the whole project after good and bad rows alike, so a scratch file that any of the
    // jobs left in another place shows up here by name.
    for (const std::string& file : files()) {
        const bool expected = file == "internals/library.json" || file == "internals/jobs.json" ||
                              file.starts_with("library/media_gen_") ||
                              file.starts_with("internals/cache/generated/music_");
        EXPECT_TRUE(expected) << file;
    }
    const Json sent = server.requestsTo("/ai/music").back().json()["args"];
    // A seed that was not given goes out as null rather than being left out, and the instrumental
    // default adds the negative prompt.
    EXPECT_EQ(sent, (Json{{"backend_id", "lyria-002"},
                          {"prompt", "lo-fi, 90 BPM, instrumental"},
                          {"interactions", false},
                          {"negative_prompt", "vocals, singing, lyrics, spoken word"},
                          {"seed", nullptr}}));
}

// Both jobs share a prompt and run at the same time, so files named from the prompt alone would
// collide. Answers of one and two seconds show which audio ended up in which row.
TEST_F(AudioJobs, TwoJobsOfOnePromptKeepTheirOwnMusic) {
    server.failNext("/ai/music", Fault::hold(), 2);
    server.setResponder(
        "/ai/music", [short_ = providerAudio("one.wav", 1),
                      long_ = providerAudio("two.wav", 2)](const RecordedRequest& request) {
            return musicAnswer(request.json()["args"]["seed"] == 1 ? short_ : long_, "wav");
        });
    const std::string first = music(Json{{"prompt", "drums"}, {"seed", 1}});
    const std::string second = music(Json{{"prompt", "drums"}, {"seed", 2}});
    // Proves that both requests are in flight together before either is answered; without it the
    // first job could be done before the second starts.
    ASSERT_TRUE(settledWithin([&] { return server.heldCount() == 2; }));
    server.release();
    ASSERT_TRUE(settledWithin([&] { return settled(); }));
    EXPECT_NEAR(row(first)["source"]["duration_s"].get<double>(), 1, 0.05);
    EXPECT_NEAR(row(second)["source"]["duration_s"].get<double>(), 2, 0.05);
    EXPECT_NE(fileOf(first), fileOf(second));
}

TEST_F(AudioJobs, NeitherStopNorCloseReachesTheRemux) {
    const std::string mp3 = providerAudio("provider.mp3", 1);
    // Two holds, one for each job of this test. The release in the first half lets go of the first
    // request, and the second hold then catches the later one, so heldCount is 1 both times.
    server.failNext("/ai/music", Fault::hold(), 2);
    server.setResponder("/ai/music",
                        [mp3](const RecordedRequest&) { return musicAnswer(mp3, "mp3"); });

    // Stop right after submission: the call's own runner refuses everything from then on.
    AbortController stop;
    // A copy of the context, so that the abort signal belongs to this call and the shared context
    // stays usable for the second half.
    auto stoppable = std::make_shared<ClientToolContext>(*ctx);
    stoppable->signal = stop.signal();
    const Json made = runUntilDone(generateMusicTool(Json{{"mood", "warm"}}, stoppable));
    stop.abort();
    // The answer is still outstanding after the abort, so everything that follows it, the remux
    // included, happens in a stopped call.
    ASSERT_TRUE(settledWithin([&] { return server.heldCount() == 1; }));
    server.release();
    ASSERT_TRUE(settledWithin([&] { return settled(); }));
    const std::string stoppedId = made["media_ref"];
    EXPECT_FALSE(row(stoppedId).contains("status"));
    EXPECT_TRUE(fileOf(stoppedId).startsWith("RIFF"));

    // The project closes once the remux has started.
    std::optional<Seam<MutationAuthorityLookup>::Override> closed;
    base->intercept = [&closed](const CommandRequest& request) -> std::optional<CommandResult> {
        // The start of ffmpeg is the moment of closing: the answer is already in and the commit
        // still to come. The override is installed once, and the empty result below lets the real
        // remux go on.
        if (request.program == "ffmpeg" && !closed) {
            closed.emplace(mutationAuthoritySeam().overrideForScope(
                [](const std::string&) -> MutationAuthorityPtr {
                    return std::make_shared<ClosingDocument>();
                }));
        }
        return std::nullopt;
    };
    const std::string id = music(Json{{"mood", "warm"}});
    ASSERT_TRUE(settledWithin([&] { return server.heldCount() == 1; }));
    server.release();
    ASSERT_TRUE(settledWithin([&] { return settled(); }));
    // Without this, a job that never started ffmpeg would leave the project open and the checks
    // below would be about something else.
    ASSERT_TRUE(closed);
    // The refused commit leaves the row as it was at submission, but the audio file and a Done
    // note are there. Those two are what the next opening has to work from.
    EXPECT_EQ(row(id)["status"], "generating");
    EXPECT_TRUE(fileOf(id).startsWith("RIFF"));
    EXPECT_EQ(notes().back().status, JobStatus::Done);
    // Commits must be possible again before the project is reopened, or finishing the row would be
    // refused as well.
    closed.reset();
    runUntilDone(completeGenerationsAtOpen(store));
    EXPECT_FALSE(row(id).contains("status"));
}

}  // namespace
}  // namespace reelmint::test
