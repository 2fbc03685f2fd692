/*
 * Drives JobLedger against an in-memory file system and compares what it reports with what
 * jobs.json holds afterwards. The fixture wraps one MemoryFs in a GatedFs: seeding and reading
 * back go straight to memory, while the ledger works through the wrapper, which records its
 * operations and can fail or hold them. Time comes from a lambda over a plain integer, so a test
 * moves the clock by assignment. The cases cover opening after another launch, ending records, how
 * many are kept and in what order, failed and overlapping writes, damaged files, and closed or
 * deleted project folders.
 */
#include "project/job_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "storage/project_session.h"
#include "storage/tombstones.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// Epoch milliseconds. The expected files below spell the same value out as 1700000000000, so
// changing it here means changing those texts too.
constexpr std::int64_t NOW = 1'700'000'000'000;

// Holds the next rename until release(), so a write can be caught between its temp file
// and its commit.
class GatedFs : public FaultyFs {
public:
    using FaultyFs::FaultyFs;

    // Arms the gate for one rename only. Call it before starting the write that is to be caught,
    // because a rename that arrives with no gate goes straight through.
    void holdNextRename() { gate_ = Deferred<void>(); }
    bool holding() const { return held_; }
    void release() {
        if (gate_) gate_->resolve();
    }

    // Waits on a local copy of the gate while release() resolves the member, and clears the member
    // only after resuming. The next rename therefore finds no gate and passes unheld. The paths
    // are taken by value, so they live in the coroutine frame across the wait.
    QCoro::Task<void> rename(std::string from, std::string to) override {
        if (gate_) {
            Deferred<void> gate = *gate_;
            // Set before suspending: once a test sees holding(), the rename has been asked for but
            // has not reached the file system underneath.
            held_ = true;
            co_await gate;
            held_ = false;
            gate_.reset();
        }
        co_await FaultyFs::rename(std::move(from), std::move(to));
    }

private:
    std::optional<Deferred<void>> gate_;
    bool held_ = false;
};

// "$APP" in fixture text stands for this launch's session.
std::string withSession(std::string text) {
    // Searches from the start again after each replacement, so the loop ends only because
    // APP_SESSION does not itself contain "$APP".
    for (auto at = text.find("$APP"); at != std::string::npos; at = text.find("$APP"))
        text.replace(at, 4, APP_SESSION);
    return text;
}

class Ledger : public ::testing::Test {
protected:
    // The dead mark on a folder is set by path, apart from the fixture's own objects, and all
    // tests here use the same path. Without this, the test that marks the folder dead could
    // silence the writes of those that follow.
    void TearDown() override { reviveProjectDir(dir); }

    std::string path() const { return jobsPath(dir); }
    // Goes around the GatedFs, so seeding is not counted by writes() and cannot be held or failed.
    void seed(const std::string& text) { memory->addFile(path(), withSession(text)); }
    // Builds a new store access and a new ledger on each call. A second open() in a test therefore
    // shows what was really stored, not what the first ledger remembers.
    JobLedgerPtr open() {
        return runUntilDone(JobLedger::open(ProjectStoreAccess::create(dir, fs), clock));
    }
    // Every write of the ledger goes to a temp sibling first (or straight to the file).
    std::size_t writes() const {
        // Counts from the creation of the current fs, so replacing that object restarts the count
        // at zero. The prefix has no extension, which lets it match jobs.json and temp names built
        // from it alike.
        const auto written = fs->pathsOf("writeTextFile");
        return static_cast<std::size_t>(std::count_if(
            written.begin(), written.end(),
            [&](const std::string& p) { return p.starts_with(dir + "/internals/jobs"); }));
    }
    // Gives null for a missing file and a plain string for text that does not parse. Neither is an
    // object, so the two lookups below need just one is_object() check to cover both.
    Json file() const {
        auto text = memory->fileText(path());
        if (!text) return nullptr;
        return parseJson(*text).value_or(Json("(not JSON)"));
    }
    Json fileRecord(const std::string& id) const {
        const Json f = file();
        if (f.is_object())
            for (const Json& r : f["jobs"])
                if (r.value("id", "") == id) return r;
        return nullptr;
    }
    // Keeps the order of the file, because several tests check the order of the records and not
    // only which ones are there.
    std::vector<std::string> fileIds() const {
        std::vector<std::string> ids;
        const Json f = file();
        if (f.is_object())
            for (const Json& r : f["jobs"]) ids.push_back(r.value("id", ""));
        return ids;
    }
    std::string begin(const JobLedgerPtr& ledger, const std::string& label) {
        return runUntilDone(
            ledger->begin(NewJob{JobKind::Generation, "generate_image", label, std::nullopt}));
    }
    // An empty patch is enough to end a running record; the retention test settles sixty jobs that
    // way.
    bool settle(const JobLedgerPtr& ledger, const std::string& id, JobPatch patch = {}) {
        return runUntilDone(ledger->settle(id, std::move(patch)));
    }

    std::string dir = "/projects/p1";
    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    // Must stay declared after memory, since members are initialized in declaration order and this
    // one wraps it. A test that wants a fresh disk has to replace both, memory first.
    std::shared_ptr<GatedFs> fs = std::make_shared<GatedFs>(memory);
    std::int64_t now = NOW;
    // Reads the member through this at each call, so assigning now also moves the time for ledgers
    // that are already open.
    EpochClock clock = [this] { return now; };
};

std::vector<std::string> idsOf(const std::vector<JobRecord>& records) {
    std::vector<std::string> ids;
    for (const JobRecord& r : records) ids.push_back(r.id);
    return ids;
}

// One stored file and what opening it must lead to. Both id lists are compared in order, as the
// ledger returns them.
struct OpenCase {
    const char* name;
    std::optional<std::string> before;  // jobs.json; nullopt: no file
    std::optional<std::string> after;   // the file after open; nullopt: not written
    std::vector<std::string> running;
    std::vector<std::string> interrupted;
};

// In the first case a and b belong to another session and end at NOW, c carries this launch's
// session and stays, d had already ended, and the stray 7 is dropped. Running records come first,
// then ended ones from latest to earliest, giving c, b, a, d. The stock error text fills in only
// where a record has none: a receives it, b keeps "network dropped".
TEST_F(Ledger, OpenSettlesWhatAnotherLaunchLeftRunning) {
    const std::vector<OpenCase> cases = {
        {"another launch's running jobs end interrupted; unknown keys survive",
         R"({"version": 1, "note": "keep", "jobs": [
              {"id": "a", "kind": "generation", "tool": "generate_video", "label": "a video",
               "status": "running", "media_refs": ["m1"], "started_at": 500, "session": "old",
               "extra": {"x": 1}},
              {"id": "b", "kind": "export", "tool": "export", "label": "the export b.mp4",
               "status": "running", "error": "network dropped", "started_at": 600,
               "session": "old"},
              {"id": "c", "kind": "generation", "tool": "generate_image", "label": "an image",
               "status": "running", "started_at": 700, "session": "$APP"},
              {"id": "d", "kind": "export", "tool": "export", "label": "the export d.mp4",
               "status": "done", "started_at": 100, "ended_at": 200, "session": "old"},
              7]})",
         // Both ended in the same millisecond: the later settled (b) comes first.
         R"({"version": 1, "jobs": [
              {"id": "c", "kind": "generation", "tool": "generate_image", "label": "an image",
               "status": "running", "started_at": 700, "session": "$APP"},
              {"id": "b", "kind": "export", "tool": "export", "label": "the export b.mp4",
               "status": "interrupted", "error": "network dropped", "started_at": 600,
               "ended_at": 1700000000000, "session": "old"},
              {"id": "a", "kind": "generation", "tool": "generate_video", "label": "a video",
               "status": "interrupted", "media_refs": ["m1"],
               "error": "the app closed before this finished; it may still have been charged",
               "started_at": 500, "ended_at": 1700000000000, "session": "old",
               "extra": {"x": 1}},
              {"id": "d", "kind": "export", "tool": "export", "label": "the export d.mp4",
               "status": "done", "started_at": 100, "ended_at": 200, "session": "old"}],
             "note": "keep"})",
         {"c"},
         {"b", "a"}},
        {"a running record without a session cannot be alive",
         R"({"version": 1, "jobs": [{"id": "e", "status": "running", "session": 5}]})",
         R"({"version": 1, "jobs": [{"id": "e", "status": "interrupted",
              "error": "the app closed before this finished; it may still have been charged",
              "ended_at": 1700000000000, "session": 5}]})",
         {},
         {"e"}},
        {"this launch's running job stays and nothing is written",
         R"({"version": 1, "jobs": [
              {"id": "c", "status": "running", "started_at": 700, "session": "$APP"},
              {"id": "d", "status": "failed", "ended_at": 200, "session": "old"}]})",
         std::nullopt,
         {"c"},
         {}},
        {"a missing file starts empty and creates nothing", std::nullopt, std::nullopt, {}, {}},
        {"a jobs entry that is not a list reads as empty",
         R"({"version": 1, "jobs": {"id": "x", "status": "running"}})",
         std::nullopt,
         {},
         {}},
        {"a root that is not an object reads as empty", R"([{"id": "x"}])", std::nullopt, {}, {}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        memory = std::make_shared<MemoryFs>();
        fs = std::make_shared<GatedFs>(memory);
        if (c.before) seed(*c.before);
        // Taken before opening, and nullopt when there is no file, so the same comparison later
        // proves both "left unchanged" and "not created".
        const auto original = memory->fileText(path());

        auto ledger = open();

        EXPECT_EQ(idsOf(ledger->running()), c.running);
        EXPECT_EQ(idsOf(ledger->interrupted()), c.interrupted);
        if (c.after) {
            const auto expected = parseJson(withSession(*c.after));
            ASSERT_TRUE(expected);
            // Compared as serialized text rather than as values, so layout and the way numbers are
            // written must match too.
            EXPECT_EQ(memory->fileText(path()), toJsonText(*expected));
            // One write covers the whole opening, even in the first case, where two records
            // change.
            EXPECT_EQ(writes(), 1u);
        } else {
            EXPECT_EQ(memory->fileText(path()), original);
            EXPECT_EQ(writes(), 0u);
        }
    }
}

// Only a running record can be ended, only with an end status, and only once. A refusal shows as
// false and leaves the file unwritten, which the write count checks after each attempt.
TEST_F(Ledger, SettleEndsOnlyARunningRecordOnce) {
    seed(R"({"version": 1, "jobs": [
              {"id": "old", "status": "interrupted", "ended_at": 5, "session": "x"},
              {"id": "shipped", "status": "done", "ended_at": 4, "session": "$APP"}]})");
    auto ledger = open();
    // Neither seeded record is running, so opening has nothing to settle and does not write.
    EXPECT_EQ(writes(), 0u);

    const std::string id = runUntilDone(
        ledger->begin(NewJob{JobKind::Export, "export", "the export a.mp4", std::nullopt}));
    EXPECT_EQ(writes(), 1u);
    const Json running = fileRecord(id);
    EXPECT_EQ(running.value("status", ""), "running");
    EXPECT_EQ(running.value("session", ""), APP_SESSION);
    EXPECT_EQ(running["started_at"], Json(NOW));  // an integer, not 1.7e12

    struct Refusal {
        const char* why;
        std::string id;
        JobStatus status;
    };
    const std::vector<Refusal> refusals = {
        {"unknown id", "nope", JobStatus::Done},
        {"already interrupted", "old", JobStatus::Done},
        {"already done", "shipped", JobStatus::Failed},
        {"running is not an end", id, JobStatus::Running},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        // The refused patch carries an error text of its own, which would reach the disk if a
        // refusal still stored anything.
        EXPECT_FALSE(settle(ledger, r.id, {r.status, "late", std::nullopt}));
        EXPECT_EQ(writes(), 1u);
    }

    // Moves the clock so that the end time, NOW + 42, can be told apart from the start time.
    now = NOW + 42;
    // The job began without media refs; the ones in the patch become the record's.
    EXPECT_TRUE(settle(ledger, id, {JobStatus::Failed, "encoder crashed", {{"m7"}}}));
    EXPECT_EQ(writes(), 2u);
    EXPECT_FALSE(settle(ledger, id, {JobStatus::Done, std::nullopt, std::nullopt}));
    EXPECT_EQ(writes(), 2u);

    // With nothing running, the latest ended record leads the list: NOW + 42 comes before the
    // seeded end times 5 and 4. The checks below also show that the second settle, which asked for
    // Done, changed nothing.
    const JobRecord ended = ledger->list().front();
    EXPECT_EQ(ended.id, id);
    EXPECT_EQ(ended.kind, JobKind::Export);
    EXPECT_EQ(ended.tool, "export");
    EXPECT_EQ(ended.label, "the export a.mp4");
    EXPECT_EQ(ended.status, JobStatus::Failed);
    EXPECT_EQ(ended.error, "encoder crashed");
    EXPECT_EQ(ended.mediaRefs, std::vector<std::string>{"m7"});
    EXPECT_EQ(ended.startedAt, NOW);
    EXPECT_EQ(ended.endedAt, NOW + 42);
    EXPECT_EQ(fileRecord(id).value("status", ""), "failed");
    EXPECT_TRUE(ledger->running().empty());
}

// Starts 63 jobs, leaves 3 running and ends 60. The ledger must then hold 53 records: the 3
// running ones, which do not count against the limit, and the 50 that ended last.
TEST_F(Ledger, KeepsEveryRunningRecordAndTheFiftyLatestEnded) {
    auto ledger = open();
    std::vector<std::string> ids;
    for (int i = 0; i < 63; ++i) {
        now = NOW + i;
        ids.push_back(begin(ledger, "job " + std::to_string(i)));
    }
    const std::vector<std::string> stillRunning = {ids[5], ids[30], ids[61]};
    // Settled out of start order, two per millisecond, so neither start time nor id order
    // gives the expected order; only the order of ending does.
    std::vector<std::string> settleOrder;
    // Even indexes from 62 down to 0 give 32 ids, the odd ones from 1 up to 61 give 31. Taking out
    // the three still running leaves the 60 asserted below.
    for (int i = 62; i >= 0; i -= 2) settleOrder.push_back(ids[static_cast<std::size_t>(i)]);
    for (int i = 1; i < 63; i += 2) settleOrder.push_back(ids[static_cast<std::size_t>(i)]);
    std::erase_if(settleOrder, [&](const std::string& id) {
        return std::find(stillRunning.begin(), stillRunning.end(), id) != stillRunning.end();
    });
    ASSERT_EQ(settleOrder.size(), 60u);
    for (std::size_t k = 0; k < settleOrder.size(); ++k) {
        // Integer division pairs the settles: k = 0 and 1 share NOW + 1000, and k = 58 and 59
        // share NOW + 1029. Within a pair the time is equal, so the ledger has to remember which
        // one ended later.
        now = NOW + 1000 + static_cast<std::int64_t>(k / 2);
        ASSERT_TRUE(settle(ledger, settleOrder[k]));
    }

    // Running records keep their start order, ahead of the ended ones.
    std::vector<std::string> expected = stillRunning;
    // Walks back from the last settled and stops after 50. The ten that fall out are those settled
    // first, the even jobs 62 down to 44, although they were among the last to start.
    for (auto it = settleOrder.rbegin(); it != settleOrder.rbegin() + 50; ++it)
        expected.push_back(*it);
    EXPECT_EQ(fileIds(), expected);
    EXPECT_EQ(idsOf(ledger->list()), expected);
    EXPECT_EQ(idsOf(ledger->running()), stillRunning);

    // Reading it back keeps the order and rewrites nothing.
    const std::size_t before = writes();
    // The three running records carry this launch's session, so a second opening leaves them
    // running and has no reason to write.
    EXPECT_EQ(idsOf(open()->list()), expected);
    EXPECT_EQ(writes(), before);
}

// A write error stays inside the ledger: callers still get an id or true, and the record lives on
// in memory until a later write succeeds.
TEST_F(Ledger, AFailedWriteIsSwallowedAndTheNextCarriesEverything) {
    auto ledger = open();
    fs->failOperation("writeTextFile");
    const std::string first = begin(ledger, "an image");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(memory->fileText(path()), std::nullopt);
    // True here means the record was ended in memory. It says nothing about the disk, where the
    // file still does not exist.
    EXPECT_TRUE(settle(ledger, first, {JobStatus::Done, std::nullopt, {{"m1"}}}));

    fs->healOperation("writeTextFile");
    const std::string second = begin(ledger, "a voiceover");
    // Each write stores the whole ledger, so this one brings the first job along with its end. The
    // second is still running and therefore stands before it.
    EXPECT_EQ(fileIds(), (std::vector<std::string>{second, first}));
    EXPECT_EQ(fileRecord(first).value("status", ""), "done");
    EXPECT_EQ(fileRecord(first)["media_refs"], Json::array({"m1"}));
}

// Two begins overlap while the first is stopped at its rename. Neither may hand out an id before
// its record is committed, and the second may not start writing until the first is through.
TEST_F(Ledger, BeginGivesItsIdOnlyOnceTheRecordIsOnDisk) {
    auto ledger = open();
    fs->holdNextRename();
    auto a = std::make_shared<Pending<std::string>>();
    auto b = std::make_shared<Pending<std::string>>();
    auto runA = collect(
        ledger->begin(NewJob{JobKind::Generation, "generate_video", "a video", {{"m1"}}}), a);
    auto runB = collect(
        ledger->begin(NewJob{JobKind::Export, "export", "the export b.mp4", std::nullopt}), b);
    ASSERT_TRUE(spinUntil([&] { return fs->holding(); }));
    // The condition is never true, so this simply runs the event loop for 30 ms. An id handed out
    // too early would get the time to show up before the checks that expect none.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(a->result);  // its write is held before the commit
    EXPECT_FALSE(b->result);  // its write waits behind the first
    EXPECT_EQ(writes(), 1u);

    // Only the first rename was held. The second write finds the gate cleared and finishes without
    // another release.
    fs->release();
    ASSERT_TRUE(spinUntil([&] { return a->result && b->result; }));
    // The second write ran after the first committed, so the older contents never land last.
    EXPECT_EQ(fileIds(), (std::vector<std::string>{*a->result, *b->result}));
    EXPECT_EQ(writes(), 2u);
}

TEST_F(Ledger, OpenRefusesAnUnreadableFileAndSetsACorruptOneAside) {
    const std::string stored = R"({"version": 1, "jobs": [{"id": "paid", "status": "running"}]})";
    seed(stored);
    fs->makeUnreadable(path());
    // A read error must surface, not pass for an empty ledger: since a write stores the whole
    // ledger, the next one would replace the stored job with nothing.
    EXPECT_THROW(open(), FsError);
    EXPECT_EQ(memory->fileText(path()), stored);
    // The file is also not moved away, as text that cannot be read is not known to be corrupt.
    EXPECT_TRUE(fs->pathsOf("rename").empty());
    EXPECT_EQ(writes(), 0u);

    memory = std::make_shared<MemoryFs>();
    fs = std::make_shared<GatedFs>(memory);
    // Readable but cut off in the middle of the list, so this time parsing fails rather than
    // reading.
    seed("{\"version\": 1, \"jobs\": [");
    auto ledger = open();
    EXPECT_TRUE(ledger->list().empty());
    EXPECT_EQ(memory->fileText(path()), std::nullopt);
    std::vector<std::string> files;
    for (const std::string& p : memory->paths(dir))
        if (memory->fileText(p)) files.push_back(p);
    // Exactly one file is left in the folder, under the new name and with its text untouched, so
    // the damaged contents can still be looked at.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with(path() + ".corrupt-")) << files[0];
    EXPECT_EQ(memory->fileText(files[0]), "{\"version\": 1, \"jobs\": [");
    // The new name also begins with the counted prefix, so a copy made through writeTextFile would
    // show up here.
    EXPECT_EQ(writes(), 0u);

    const std::string id = begin(ledger, "an image");
    EXPECT_EQ(fileIds(), std::vector<std::string>{id});
}

// Closing a project does not stop the ledger from recording how its jobs ended. Once the folder is
// marked dead, the ledger keeps working in memory and writes nothing more.
TEST_F(Ledger, WritesOutliveTheSessionButNotADeletedFolder) {
    auto ledger = open();
    const std::string id = begin(ledger, "a video");
    beginProjectClose(dir);  // the project closed while the job ran
    EXPECT_TRUE(settle(ledger, id, {JobStatus::Done, std::nullopt, std::nullopt}));
    EXPECT_EQ(fileRecord(id).value("status", ""), "done");

    const std::size_t before = writes();
    // The trailing slash is deliberate: the mark has to reach the same folder when its path is
    // spelled differently.
    markProjectDirDead(dir + "/");
    const std::string late = begin(ledger, "an image");
    EXPECT_FALSE(late.empty());
    EXPECT_TRUE(settle(ledger, late, {JobStatus::Failed, "gone", std::nullopt}));
    EXPECT_EQ(writes(), before);
    // Still the file as it was before the mark, with the late job absent.
    EXPECT_EQ(fileIds(), std::vector<std::string>{id});
}

}  // namespace
}  // namespace reelmint::test
