/*
 * Checks image generation jobs from the tool call to the settled catalogue row. A call answers at
 * once with placeholder rows marked "generating", while the job waits for the provider, writes the
 * files and commits each row's outcome. A row without a status is ready; a failed one carries its
 * error. Each job also leaves a note and a ledger record, from which completeGenerationsAtOpen
 * settles rows that could not be written earlier. The tests hold or script the fake server's
 * answers and spin until the jobs have settled before they look at rows and notes.
 */
#include "tools/generate/generation_jobs.h"

#include <gtest/gtest.h>

#include "api/api_errors.h"
#include "api/build_settings.h"
#include "generation_support.h"
#include "project/errors.h"
#include "project/job_notes.h"
#include "project/mutation.h"
#include "tools/generate/generation_tools.h"

namespace reelmint::test {
namespace {

// Refuses every commit as a closing project's document does.
class ClosedProject : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "closed"; }
    // The co_return is never reached, but it makes this a coroutine. The exception is therefore
    // kept in the task and thrown to whoever awaits it, not out of the call itself.
    QCoro::Task<void> runMutation(MutationRequest,
                                  std::function<QCoro::Task<void>(MutationContextPtr)>) override {
        throw ProjectClosingError();
        co_return;
    }
};

constexpr const char* PNG_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";

class GenerationJobs : public GenerationWorld {
protected:
    // Runs until the tool has replied, which is before the job is done. Tests must wait for
    // settled() or for a note before they check an outcome.
    Json image(Json args, ClientToolContextPtr context = nullptr) {
        return runUntilDone(generateImageTool(std::move(args), context ? context : ctx));
    }
    std::vector<SettledJob> notes() const { return pendingJobNotes(dir); }
    // Lists the prompts of all requests the server has received, in order of arrival. Released
    // requests stay in the list, so it grows with each started job while heldCount() tells how
    // many are waiting now.
    std::vector<std::string> heldPrompts() const {
        std::vector<std::string> prompts;
        for (const RecordedRequest& r : server.requestsTo("/ai/generate_image"))
            prompts.push_back(r.json()["args"]["prompt"]);
        return prompts;
    }
};

TEST_F(GenerationJobs, ThreeCallsRunAtOnceAndTheQueueKeepsItsOrder) {
    // All five requests will be held, so a job keeps its slot until the test releases it.
    server.failNext("/ai/generate_image", Fault::hold(), 5);
    // The first job's provider refuses, while the catalogue cannot be written.
    server.setResponder("/ai/generate_image", [](const RecordedRequest& request) {
        if (request.json()["args"]["prompt"] == "p0")
            return Answer::json(Json{{"result", {{"ok", false}, {"error", "provider said no"}}}});
        return Answer::json(
            Json{{"result", {{"ok", true}}}, {"media", {{{"b64", PNG_B64}, {"ext", ".png"}}}}});
    });
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(image(Json{{"prompt", "p" + std::to_string(i)}})["ok"], true);
        // One by one, so the holds are released in submission order.
        if (i < 3) {
            ASSERT_TRUE(spinUntil([&] { return server.heldCount() == std::size_t(i + 1); }));
        }
    }
    // Waits the full 300 ms for a fourth request that must not come; a check made at once could
    // pass before a wrongly started job had sent anything.
    EXPECT_FALSE(spinUntil([&] { return server.heldCount() > 3; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(heldPrompts(), (std::vector<std::string>{"p0", "p1", "p2"}));

    // Writes fail from before p0 is released, so its failure cannot be recorded in the catalogue.
    // The slot must be freed and the note left all the same, or the queue would stall.
    fs->failOperation("writeTextFile");
    server.release(1);
    // Three held and four received means that p0 has left and p3 has taken its place beside p1 and
    // p2.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 3 && heldPrompts().size() == 4; }));
    EXPECT_EQ(heldPrompts().back(), "p3");
    ASSERT_TRUE(spinUntil([&] { return notes().size() == 1; }));
    EXPECT_EQ(notes()[0].status, JobStatus::Failed);
    EXPECT_EQ(notes()[0].error, "provider said no");
    // Healed before the next release, so that the remaining four jobs can write their rows.
    fs->healOperation("writeTextFile");

    server.release(1);
    ASSERT_TRUE(spinUntil([&] { return heldPrompts().size() == 5; }));
    EXPECT_EQ(heldPrompts().back(), "p4");
    server.release();
    ASSERT_TRUE(spinUntil([&] { return settled(); }));
    std::size_t ready = 0;
    for (const Json& r : rows()) ready += r.contains("status") ? 0 : 1;
    // p1 to p4 are ready; p0 was refused and does not count. Each of the five jobs, the refused
    // one included, still leaves one note.
    EXPECT_EQ(ready, 4u);
    EXPECT_EQ(notes().size(), 5u);
}

TEST_F(GenerationJobs, StopDoesNotReachThePaidCall) {
    server.failNext("/ai/generate_image", Fault::hold());
    AbortController stop;
    // A copy of the shared context, so that the stop signal belongs to this call alone.
    auto context = std::make_shared<ClientToolContext>(*ctx);
    context->signal = stop.signal();
    const Json result = image(Json{{"prompt", "a cat"}}, context);
    const std::string id = result["assets"][0]["media_ref"];
    // The abort has to come after the request has reached the server; earlier, the test would not
    // show what happens to a call already under way.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    stop.abort();
    EXPECT_EQ(row(id)["status"], "generating");
    server.release();
    ASSERT_TRUE(spinUntil([&] { return settled(); }));
    EXPECT_FALSE(row(id).contains("status"));
    // The size is that of the decoded file: 96 base64 characters with two of padding give 72 - 2 =
    // 70 bytes.
    EXPECT_EQ(row(id)["size_bytes"], 70);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].status, JobStatus::Done);
    EXPECT_EQ(notes()[0].tool, "generate_image");
    EXPECT_EQ(notes()[0].label, "an image");
    EXPECT_EQ(notes()[0].mediaRefs, std::vector<std::string>{id});
    EXPECT_EQ(jobs()["jobs"][0]["status"], "done");
}

TEST_F(GenerationJobs, EachPlaceholderSettlesOnItsOwnOutput) {
    const Json png{{"b64", PNG_B64}, {"ext", ".png"}};
    struct Case {
        const char* name;
        Json media;
        JobStatus status;
        std::string error;  // "<second id>: " is put in front
    };
    // The first output is good in both cases, so the job counts as done and its error speaks of
    // the second placeholder only.
    const Case cases[] = {
        {"one of two returned", Json{png}, JobStatus::Done, "the model returned no output"},
        {"unreadable base64", Json{png, {{"b64", "iVBOR*w0K"}}}, JobStatus::Done,
         "the model returned unreadable data"},
    };
    // Notes pile up over the cases because they share one fixture. Waiting for the count to reach
    // `seen` ensures that notes().back() belongs to the current case.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        server.enqueue("/ai/generate_image",
                       Answer::json(Json{{"result", {{"ok", true}}}, {"media", c.media}}));
        const Json result = image(Json{{"prompt", "two"}, {"count", 2}});
        ++seen;
        ASSERT_TRUE(spinUntil([&] { return settled() && notes().size() == seen; })) << c.name;
        const std::string first = result["assets"][0]["media_ref"];
        const std::string second = result["assets"][1]["media_ref"];
        const SettledJob note = notes().back();
        EXPECT_EQ(note.status, c.status) << c.name;
        // The note names just the placeholder that landed, not both that were requested.
        EXPECT_EQ(note.mediaRefs, std::vector<std::string>{first}) << c.name;
        ASSERT_TRUE(note.error) << c.name;
        // The job's error puts the id before the reason, as one text may cover several
        // placeholders. The row stores the reason without the id.
        EXPECT_TRUE(note.error->starts_with(second + ": " + c.error)) << *note.error;
        EXPECT_FALSE(row(first).contains("status")) << c.name;
        EXPECT_EQ(row(second)["status"], "failed") << c.name;
        EXPECT_TRUE(row(second)["error"].get<std::string>().starts_with(c.error)) << c.name;
        // No file may exist for the failed row, because at the next open a file at its path would
        // make it ready.
        EXPECT_FALSE(memory->fileText(dir + "/" + row(second)["path"].get<std::string>()));
    }
}

TEST_F(GenerationJobs, ProviderFailuresFailTheJob) {
    // Expected both for an HTTP 429 and for a normal answer whose reason is "rate_limited". The
    // calls name no model, so the text carries the default one.
    const std::string rate =
        "nano-banana-pro is rate-limited / out of quota right now (429). Do NOT retry the same "
        "model — either switch to a DIFFERENT image model (call list_models for options), or if "
        "none is available, tell the user it's rate-limited and to try again shortly.";
    struct Case {
        const char* name;
        std::optional<Fault> fault;  // met once, or as often as the client retries a 429
        Json answer;
        std::string error;
    };
    const Case cases[] = {
        {"429 past the retries", Fault::rateLimited("0"), Json(), rate},
        {"402", Fault::status(402, R"({"detail":"no credits"})", "application/json"), Json(),
         CREDIT_LIMIT_MESSAGE},
        {"ok false", std::nullopt, Json{{"result", {{"ok", false}, {"error", "unsafe prompt"}}}},
         "unsafe prompt"},
        {"ok false without a text", std::nullopt, Json{{"result", {{"ok", false}}}},
         "image generation failed"},
        {"rate_limited reason", std::nullopt,
         Json{{"result", {{"ok", false}, {"reason", "rate_limited"}}}}, rate},
        {"no media", std::nullopt, Json{{"result", {{"ok", true}}}, {"media", Json::array()}},
         "image generation returned no images (model=nano-banana-pro)"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        // A 429 is retried, so the fault must meet the first attempt and each retry: with 2
        // retries that is 3 faults. One fewer and the last attempt would get a normal answer.
        // Other faults are met once.
        if (c.fault)
            server.failNext("/ai/generate_image", *c.fault,
                            c.fault->answer.status == 429 ? rateLimitConfig().retries + 1 : 1);
        else
            server.enqueue("/ai/generate_image", Answer::json(c.answer));
        const std::string id = image(Json{{"prompt", "x"}})["assets"][0]["media_ref"];
        ++seen;
        ASSERT_TRUE(spinUntil([&] { return settled() && notes().size() == seen; })) << c.name;
        const SettledJob note = notes().back();
        EXPECT_EQ(note.status, JobStatus::Failed) << c.name;
        EXPECT_EQ(note.error, c.error) << c.name;
        EXPECT_EQ(row(id)["status"], "failed") << c.name;
        EXPECT_EQ(row(id)["error"], c.error) << c.name;
        // The ledger lists the newest job first, whereas notes() has the newest last.
        EXPECT_EQ(jobs()["jobs"][0]["error"], c.error) << c.name;
    }
}

TEST_F(GenerationJobs, BytesThatLandWhileClosedCompleteAtTheNextOpen) {
    server.failNext("/ai/generate_image", Fault::hold());
    const std::string id = image(Json{{"prompt", "late"}})["assets"][0]["media_ref"];
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    {
        auto closed = std::make_shared<ClosedProject>();
        // Replaces the lookup of the project's mutation authority until the handle leaves this
        // block. The release and the wait for settling must both happen inside it, so that the
        // job's commit is the one refused.
        const auto seam = mutationAuthoritySeam().overrideForScope(
            [closed](const std::string&) -> MutationAuthorityPtr { return closed; });
        server.release();
        ASSERT_TRUE(spinUntil([&] { return settled(); }));
    }
    // The file is written even though the commit is refused, which leaves the row at "generating"
    // beside a complete file and a note that says done.
    EXPECT_TRUE(memory->fileText(dir + "/" + row(id)["path"].get<std::string>()));
    EXPECT_EQ(row(id)["status"], "generating");
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].status, JobStatus::Done);
    // Runs after the block, when commits are accepted again; it finds the file and clears the
    // row's status.
    runUntilDone(completeGenerationsAtOpen(store));
    EXPECT_FALSE(row(id).contains("status"));
}

// A job that settles while its project refuses commits cannot write its rows; the next
// open gives every row without its file the outcome its record holds.
TEST_F(GenerationJobs, RowsOfAJobThatSettledWhileClosedTakeItsOutcomeAtOpen) {
    const Json png{{"b64", PNG_B64}, {"ext", ".png"}};
    struct Case {
        const char* name;
        Json answer;
        int count;
        std::vector<std::string> want;  // per placeholder: "" ready, else the failure
    };
    const Case cases[] = {
        {"provider refused",
         Json{{"result", {{"ok", false}, {"error", "unsafe prompt"}}}},
         1,
         {"unsafe prompt"}},
        {"one of two landed",
         Json{{"result", {{"ok", true}}}, {"media", {png}}},
         2,
         {"", "the model returned no output"}},
        {"landed", Json{{"result", {{"ok", true}}}, {"media", {png}}}, 1, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queued answer is what the provider returns once the hold is released. The hold keeps
        // the job from settling before the closed project is in place.
        server.enqueue("/ai/generate_image", Answer::json(c.answer));
        server.failNext("/ai/generate_image", Fault::hold());
        const Json assets = image(Json{{"prompt", "late"}, {"count", c.count}})["assets"];
        ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
        {
            auto closed = std::make_shared<ClosedProject>();
            const auto seam = mutationAuthoritySeam().overrideForScope(
                [closed](const std::string&) -> MutationAuthorityPtr { return closed; });
            server.release();
            ASSERT_TRUE(spinUntil([&] { return settled(); }));
        }
        // The refused commits must leave every placeholder untouched, failed and landed alike;
        // otherwise the open below would have nothing to prove.
        for (const Json& asset : assets) EXPECT_EQ(row(asset["media_ref"])["status"], "generating");
        runUntilDone(completeGenerationsAtOpen(store));
        // The wanted outcomes follow the order of the placeholders. For "one of two landed" the
        // first row turns ready by its file, and the second takes its reason from the job's
        // record.
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const Json settledRow = row(assets[i]["media_ref"]);
            if (c.want[i].empty()) {
                EXPECT_FALSE(settledRow.contains("status")) << settledRow.dump();
            } else {
                EXPECT_EQ(settledRow["status"], "failed") << i;
                EXPECT_EQ(settledRow["error"], c.want[i]) << i;
            }
        }
    }
}

// Settled records of an earlier launch: each row takes its own part of the job's failures,
// and a row its done job named as landed whose file is gone cannot become ready.
TEST_F(GenerationJobs, SettledRecordsWordEachRowsOutcomeAtOpen) {
    const std::string clips = R"({"version": 1, "clips": [
        {"id": "media_gen_a", "filename": "a.png", "path": "library/media_gen_a.png",
         "kind": "image", "status": "generating"},
        {"id": "media_gen_b", "filename": "b.png", "path": "library/media_gen_b.png",
         "kind": "image", "status": "generating"},
        {"id": "media_gen_c", "filename": "c.png", "path": "library/media_gen_c.png",
         "kind": "image", "status": "generating"}]})";
    memory->addFile(catalogueFilePath(dir), clips);
    // The error of j1 joins one part per placeholder with "; ", each led by its id, and opening
    // must split it so that media_gen_a gets "too dark" alone. j2 is done and names media_gen_c,
    // but no file is added for it, so that row fails as missing.
    memory->addFile(dir + "/internals/jobs.json", R"({"version": 1, "jobs": [
        {"id": "j1", "kind": "generation", "tool": "generate_image", "label": "2 images",
         "status": "failed", "media_refs": ["media_gen_a", "media_gen_b"],
         "error": "media_gen_a: too dark; media_gen_b: the model returned no output",
         "started_at": 5, "ended_at": 6, "session": "an earlier launch"},
        {"id": "j2", "kind": "generation", "tool": "generate_image", "label": "an image",
         "status": "done", "media_refs": ["media_gen_c"], "started_at": 5, "ended_at": 7,
         "session": "an earlier launch"}]})");
    runUntilDone(completeGenerationsAtOpen(store));
    EXPECT_EQ(row("media_gen_a")["error"], "too dark");
    EXPECT_EQ(row("media_gen_b")["error"], "the model returned no output");
    EXPECT_EQ(row("media_gen_c")["error"], MISSING_OUTPUT_ERROR);
    for (const char* id : {"media_gen_a", "media_gen_b", "media_gen_c"})
        EXPECT_EQ(row(id)["status"], "failed") << id;
}

TEST_F(GenerationJobs, AnotherLaunchsRunningJobFailsItsMissingRowsAtOpen) {
    const std::string clips = R"({"version": 1, "clips": [
        {"id": "media_gen_a", "filename": "a.png", "path": "library/media_gen_a.png",
         "kind": "image", "status": "generating"},
        {"id": "media_gen_b", "filename": "b.png", "path": "library/media_gen_b.png",
         "kind": "image", "status": "generating"},
        {"id": "media_gen_c", "filename": "c.png", "path": "library/media_gen_c.png",
         "kind": "image", "status": "generating"}]})";
    memory->addFile(catalogueFilePath(dir), clips);
    // A file at the row's path is enough to make it ready, even though its job is still recorded
    // as running.
    memory->addFile(dir + "/library/media_gen_b.png", "landed");
    // The record says running but carries another launch's session, so no job is left that could
    // finish it. Opening marks the record interrupted and fails those of its rows that have no
    // file.
    memory->addFile(dir + "/internals/jobs.json", R"({"version": 1, "jobs": [
        {"id": "j1", "kind": "generation", "tool": "generate_image", "label": "2 images",
         "status": "running", "media_refs": ["media_gen_a", "media_gen_b"], "started_at": 5,
         "session": "an earlier launch"}]})");
    runUntilDone(completeGenerationsAtOpen(store));
    EXPECT_EQ(row("media_gen_a")["status"], "failed");
    EXPECT_EQ(row("media_gen_a")["error"], INTERRUPTED_ERROR);
    EXPECT_FALSE(row("media_gen_b").contains("status"));
    // No record names it: a job of this launch may still fill it.
    EXPECT_EQ(row("media_gen_c")["status"], "generating");
    EXPECT_EQ(jobs()["jobs"][0]["status"], "interrupted");
}

TEST_F(GenerationJobs, ConcurrentFirstOpensShareOneLedger) {
    memory->addFile(dir + "/internals/jobs.json", R"({"version": 1, "jobs": []})");
    // Both opens are started before either is waited for, so the second meets a load that may
    // still be in progress and has to join it.
    auto first = openProjectJobs(store);
    auto second = openProjectJobs(store);
    const JobLedgerPtr a = runUntilDone(std::move(first));
    const JobLedgerPtr b = runUntilDone(std::move(second));
    EXPECT_EQ(a, b);
    // The trailing slash spells the same directory differently. It must lead to the same ledger,
    // since two ledgers for one project could overwrite each other's records.
    EXPECT_EQ(runUntilDone(openProjectJobs(ProjectStoreAccess::create(dir + "/", fs))), a);
    std::size_t reads = 0;
    for (const std::string& path : fs->pathsOf("readTextFile"))
        reads += path.ends_with("jobs.json") ? 1 : 0;
    // Equal pointers alone would not show that the load was shared; a single read of jobs.json
    // over all three opens does.
    EXPECT_EQ(reads, 1u);
}

}  // namespace
}  // namespace reelmint::test
