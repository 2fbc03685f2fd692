/*
 * Loads and stores chat sessions in a project's internals folder and checks both the resulting
 * files and the operations that led to them. Loading prefers transcript.json and falls back to the
 * older file under chat, while saving writes only the former. One write runs at a time for a
 * folder; a snapshot that arrives meanwhile replaces the one already waiting, and
 * flushPendingSession waits until both are done. Failures are injected through fs, and results are
 * read from memory, the file system it wraps.
 */
#include "project/transcript_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "storage/project_session.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "task_outcome.h"

namespace reelmint::test {
namespace {

// Carries nested effects and a key the model does not know, and has no units key. A snapshot has
// to come back as it was stored, with nothing dropped or filled in.
const char* const TIMELINE_BEFORE = R"({
  "canvas": {"width": 1080, "height": 1920, "fps": 30},
  "tracks": [
    {"id": "v1", "kind": "video", "clips": [
      {"id": "c1", "kind": "video", "src": "a.mp4", "timeline_in": 0, "timeline_out": 30,
       "effects": [{"type": "blur", "amount": 2}]}
    ]},
    {"id": "a1", "kind": "audio", "clips": []}
  ],
  "future_key": [[1], {}]
})";

// Has one track where the other has two, so a test can tell the two apart after they have been
// loaded or swapped.
const char* const TIMELINE_AFTER = R"({
  "canvas": {"width": 1080, "height": 1920, "fps": 30},
  "tracks": [{"id": "v1", "kind": "video", "clips": []}]
})";

// The text starts as a single bracket, so a length above 1 means an entry is already there and a
// comma is due. The ids a and b give two objects with one comma, and no ids give an empty list.
// Ids are not escaped.
std::string requestsText(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (const std::string& id : ids)
        out += std::string(out.size() > 1 ? "," : "") + R"({"id": ")" + id + "\"}";
    return out + "]";
}

class TranscriptFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Pending writes and ended sessions are looked up by folder path alone, so a folder named
        // after the test keeps one test's state out of the next.
        dir = std::string("/projects/") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        memory->addDir(dir + "/internals");
        // The store stays bound to the fs of this moment. A test that replaces fs has to create a
        // store of its own.
        store = ProjectStoreAccess::create(dir, fs);
    }

    std::string sessionPath() const { return sessionFilePath(dir); }
    std::string legacyPath() const { return legacySessionFilePath(dir); }
    std::optional<std::string> text(const std::string& path) const {
        return memory->fileText(path);
    }
    // Every entry of internals/, relative, with the time in a moved-aside name as "*".
    std::vector<std::string> internals() const {
        static const std::regex stamp("corrupt-[0-9]{13}$");
        std::vector<std::string> out;
        const std::string root = dir + "/internals/";
        // The listing also contains the folder itself, which lacks the closing slash and is
        // dropped here. A name ending in corrupt- and thirteen digits comes out as corrupt-*, so
        // it can be compared exactly.
        for (const std::string& p : memory->paths(dir + "/internals"))
            if (p.starts_with(root))
                out.push_back(std::regex_replace(p.substr(root.size()), stamp, "corrupt-*"));
        return out;
    }
    // How many writes reached the session file (each through its own temp sibling).
    std::size_t sessionWrites() const {
        std::size_t n = 0;
        // Counts writes that were started, whether or not they succeeded or were renamed into
        // place.
        for (const std::string& p : fs->pathsOf("writeTextFile"))
            if (p.starts_with(dir + "/internals/transcript.tmp-")) ++n;
        return n;
    }
    // The request id is derived from the session id, so chat-0 holds the single request
    // turn-of-chat-0.
    ClientSession sessionNamed(const std::string& id) const {
        ClientSession s;
        s.transcriptId = id;
        s.requests.push_back(TranscriptRequest::fromJson({{"id", "turn-of-" + id}}));
        return s;
    }
    std::optional<std::string> storedId() const {
        auto t = text(sessionPath());
        if (!t) return std::nullopt;
        // No file gives no value, while a file that does not parse or has no id gives the text
        // (none). A test can thus tell a missing file from an unusable one.
        return parseJson(*t).value_or(Json::object()).value("id", "(none)");
    }

    std::string dir;
    // Must be declared before fs, whose initialiser wraps it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    std::shared_ptr<FaultyFs> fs = std::make_shared<FaultyFs>(memory);
    ProjectStorePtr store;
};

TEST_F(TranscriptFile, LoadTakesTheFirstUsableFile) {
    struct Case {
        const char* name;
        std::optional<std::string> session;  // internals/transcript.json
        std::optional<std::string> legacy;   // internals/chat/transcript.json
        std::vector<std::string> ids;        // of the loaded requests
        std::optional<std::string> transcriptId;
        std::vector<std::string> after;  // internals/ afterwards
    };
    const std::string legacy = R"({"id": "chat-old", "requests": )" + requestsText({"old-1"}) + "}";
    const std::string current =
        R"({"version": 1, "id": "chat-new", "requests": )" + requestsText({"new-1", "new-2"}) + "}";
    // Only the session file is ever moved aside. A broken file under chat is left in place, and
    // the load then ends with an empty session instead of an error.
    const Case cases[] = {
        {"only the legacy file",
         std::nullopt,
         legacy,
         {"old-1"},
         "chat-old",
         {"chat", "chat/transcript.json"}},
        {"the session file wins",
         current,
         legacy,
         {"new-1", "new-2"},
         "chat-new",
         {"chat", "chat/transcript.json", "transcript.json"}},
        {"a corrupt session file is moved aside",
         "{\"requests\": [",
         legacy,
         {"old-1"},
         "chat-old",
         {"chat", "chat/transcript.json", "transcript.json.corrupt-*"}},
        {"a session file without a requests list is moved aside",
         R"({"requests": {}})",
         legacy,
         {"old-1"},
         "chat-old",
         {"chat", "chat/transcript.json", "transcript.json.corrupt-*"}},
        {"a stored null is no session either",
         "null",
         std::nullopt,
         {},
         std::nullopt,
         {"transcript.json.corrupt-*"}},
        {"a legacy file without a list stays",
         std::nullopt,
         R"({"requests": 3})",
         {},
         std::nullopt,
         {"chat", "chat/transcript.json"}},
        {"nothing at all", std::nullopt, std::nullopt, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file system for each case, so a file moved aside in one does not appear in the
        // listing of the next.
        memory = std::make_shared<MemoryFs>();
        fs = std::make_shared<FaultyFs>(memory);
        memory->addDir(dir + "/internals");
        if (c.session) memory->addFile(sessionPath(), *c.session);
        if (c.legacy) memory->addFile(legacyPath(), *c.legacy);

        // The store from SetUp still points at the replaced file system, so each case opens one on
        // its own.
        const ClientSession loaded = runUntilDone(loadSession(ProjectStoreAccess::create(dir, fs)));
        std::vector<std::string> ids;
        for (const auto& r : loaded.requests) ids.push_back(r->fields().value("id", ""));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(loaded.transcriptId, c.transcriptId);
        EXPECT_EQ(internals(), c.after);
        EXPECT_TRUE(fs->pathsOf("writeTextFile").empty());  // a load never writes
        if (c.legacy) {
            EXPECT_EQ(text(legacyPath()), c.legacy);
        }
    }
}

TEST_F(TranscriptFile, AnUnreadableFileIsNotMissing) {
    struct Case {
        const char* name;
        bool session;  // an unreadable session file; else none and an unreadable legacy file
    };
    for (const Case& c : {Case{"unreadable session file", true},
                          Case{"unreadable legacy file, no session file", false}}) {
        SCOPED_TRACE(c.name);
        memory = std::make_shared<MemoryFs>();
        fs = std::make_shared<FaultyFs>(memory);
        const std::string good = R"({"requests": )" + requestsText({"t1"}) + "}";
        if (c.session) {
            memory->addFile(sessionPath(), good);
            fs->makeUnreadable(sessionPath());
        }
        // In the first case a readable older file lies next to the unreadable one. Falling back to
        // it would silently present an outdated session, so the load has to fail.
        memory->addFile(legacyPath(), good);
        if (!c.session) fs->makeUnreadable(legacyPath());
        const std::vector<std::string> before = internals();

        const std::exception_ptr error =
            failureOf(loadSession(ProjectStoreAccess::create(dir, fs)));
        EXPECT_NE(describe(error).find("Permission denied"), std::string::npos) << describe(error);
        EXPECT_EQ(internals(), before);
        // A file that cannot be read may well be intact. It is therefore not moved aside the way a
        // corrupt one is.
        EXPECT_TRUE(fs->pathsOf("rename").empty());
        EXPECT_TRUE(fs->pathsOf("writeTextFile").empty());
    }
}

TEST_F(TranscriptFile, SnapshotsRoundTripAtTheirDepth) {
    // Covers the shapes a request can take: both snapshots, a checkpoint that is plain text, a
    // null snapshot beside a real one, and an entry that is no object at all.
    const std::string original = std::string(R"({
      "version": 1,
      "id": "chat-1",
      "requests": [
        {"id": "t1", "message": {"text": "cut it", "attachments": [{"path": "library/a.mp4"}]},
         "response": [{"kind": "text", "text": "done"}],
         "checkpoint": {"timeline": )") +
                                 TIMELINE_BEFORE + R"(, "timeline_after": )" + TIMELINE_AFTER +
                                 R"(},
         "undone": false},
        {"id": "t2", "checkpoint": "kept as it was", "undone": true},
        {"id": "t3", "checkpoint": {"timeline": null, "note": "x", "timeline_after": )" +
                                 TIMELINE_AFTER + R"(}},
        "not a request"
      ],
      "provider_snapshot": {"chain": "abc"},
      "session": {"cost_usd": 0.25, "can_undo": true}
    })";
    memory->addFile(sessionPath(), original);
    ClientSession session = runUntilDone(loadSession(store));

    // The entry that is not an object counts too, as it has to be written back in its place.
    ASSERT_EQ(session.requests.size(), 4u);
    const TranscriptRequest& first = *session.requests[0];
    ASSERT_NE(first.timeline(), nullptr);
    ASSERT_NE(first.timelineAfter(), nullptr);
    EXPECT_EQ(first.timeline()->tracks().size(), 2u);
    // Loading takes the snapshots out of the fields and leaves null where they stood. Writing puts
    // them back at those places.
    EXPECT_EQ(first.fields()["checkpoint"],
              Json::parse(R"({"timeline": null, "timeline_after": null})"));
    EXPECT_EQ(session.requests[1]->timeline(), nullptr);
    EXPECT_EQ(session.requests[2]->timeline(), nullptr);
    EXPECT_NE(session.requests[2]->timelineAfter(), nullptr);
    EXPECT_EQ(session.providerSnapshot, Json::parse(R"({"chain": "abc"})"));

    // A new turn holding the live snapshots themselves.
    Json fields = {{"id", "t4"}, {"checkpoint", {{"label", "kept"}}}, {"undone", false}};
    // The two snapshots are passed in swapped order and shared with the first request. The
    // checkpoint has no keys for them, so the write has to add both after the label.
    session.requests.push_back(
        TranscriptRequest::make(fields, first.timelineAfter(), first.timeline()));
    ASSERT_TRUE(runUntilDone(persistSessionNow(store, session)));

    Json expected = Json::parse(original);
    expected["requests"].push_back(Json::parse(
        std::string(R"({"id": "t4", "checkpoint": {"label": "kept", "timeline": )") +
        TIMELINE_AFTER + R"(, "timeline_after": )" + TIMELINE_BEFORE + R"(}, "undone": false})"));
    // Comparing text and not parsed values also checks the indentation of the snapshots, which sit
    // several levels deep in the file.
    EXPECT_EQ(text(sessionPath()), toJsonText(expected));
}

TEST_F(TranscriptFile, TheFirstWriteCreatesTheSessionFileAndLeavesTheLegacyOne) {
    // Has neither an id nor a usable provider state, so the written file shows what becomes of
    // missing and mistyped values.
    const std::string legacy = R"({"requests": [{"id": "old-1"}], "provider_snapshot": "?"})";
    memory->addFile(legacyPath(), legacy);
    const ClientSession loaded = runUntilDone(loadSession(store));
    EXPECT_FALSE(loaded.transcriptId.has_value());
    ASSERT_TRUE(runUntilDone(persistSessionNow(store, loaded)));
    // No id, so no id key; a provider state that is not an object reads as none.
    EXPECT_EQ(text(sessionPath()), R"({
  "version": 1,
  "requests": [
    {
      "id": "old-1"
    }
  ],
  "provider_snapshot": null,
  "session": null
})");
    EXPECT_EQ(text(legacyPath()), legacy);
}

TEST_F(TranscriptFile, ABurstDuringAWriteCostsOneMoreWriteOfTheLatest) {
    // Stops the first write at its last step, with the temp written but the session file not yet
    // replaced.
    Deferred<void> commit = fs->hold("rename");
    persistSessionSoon(store, sessionNamed("chat-0"));
    ASSERT_TRUE(spinUntil([&] { return fs->pathsOf("rename").size() == 1; }));
    // Each snapshot replaces the one waiting before it, so only chat-10 is left when the held
    // write ends.
    for (int i = 1; i <= 10; ++i)
        persistSessionSoon(store, sessionNamed("chat-" + std::to_string(i)));
    auto flushed = flushPendingSession(dir + "/");
    // The condition is never met, so this simply runs the event loop for 10 ms and gives the flush
    // a chance to finish too early.
    spinUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_FALSE(flushed.isReady());
    EXPECT_EQ(sessionWrites(), 1u);

    commit.resolve();
    runUntilDone(std::move(flushed));
    // Eleven snapshots cost two writes: chat-0, which was already under way, and chat-10.
    EXPECT_EQ(sessionWrites(), 2u);
    EXPECT_EQ(storedId(), "chat-10");
    // An idle folder flushes at once.
    EXPECT_TRUE(flushPendingSession(dir).isReady());
}

TEST_F(TranscriptFile, PersistNowAnswersForTheWriteThatCarriedItsSnapshot) {
    // The session ended: nothing is written.
    memory->addFile(sessionPath(), "{\"version\": 1, \"id\": \"before\", \"requests\": []}");
    endProjectSession(dir);
    EXPECT_FALSE(runUntilDone(persistSessionNow(store, sessionNamed("late"))));
    EXPECT_EQ(storedId(), "before");
    // The old store belongs to the session that has ended, so further writes need a new one.
    store = ProjectStoreAccess::create(dir, fs);

    // A thrown write is not written; the next one is.
    fs->failOperation("writeTextFile");
    EXPECT_FALSE(runUntilDone(persistSessionNow(store, sessionNamed("failing"))));
    fs->healOperation("writeTextFile");
    EXPECT_TRUE(runUntilDone(persistSessionNow(store, sessionNamed("healed"))));
    EXPECT_EQ(storedId(), "healed");

    // Replaced while it waited behind a write that then fails: it answers for the write of
    // the snapshot that replaced it, not for the older one.
    Deferred<void> older = fs->hold("writeTextFile");
    persistSessionSoon(store, sessionNamed("older"));
    // The third write overall, after the failing and the healed one; the attempt in the ended
    // session never got as far as writing. Waiting here makes sure the next snapshots queue behind
    // this one.
    ASSERT_TRUE(spinUntil([&] { return fs->pathsOf("writeTextFile").size() == 3; }));
    auto now = persistSessionNow(store, sessionNamed("final"));
    // Takes the waiting place of final, whose caller is then answered by the write of newer.
    persistSessionSoon(store, sessionNamed("newer"));
    older.reject(std::make_exception_ptr(FsError(FsErrorKind::Other, "disk full")));
    // True although the write in front failed and final itself was never stored: a later snapshot
    // was written in its place.
    EXPECT_TRUE(runUntilDone(std::move(now)));
    EXPECT_EQ(storedId(), "newer");
}

TEST_F(TranscriptFile, AStoppedFlushEndsWithAbortError) {
    Deferred<void> commit = fs->hold("rename");
    persistSessionSoon(store, sessionNamed("held"));
    AbortController stop;
    // The signal ends the waiting and not the write, which is still held in its rename. The flush
    // fails with the reason given to abort.
    auto flushed = flushPendingSession(dir, stop.signal());
    stop.abort("stopped");
    EXPECT_EQ(describe(failureOf(std::move(flushed))), "stopped");
    // Here the signal is already aborted before the flush is called, and without a reason. The
    // result still has to be recognisable as an abort.
    EXPECT_TRUE(isAbortError([&] {
        AbortController done;
        done.abort();
        return failureOf(flushPendingSession(dir, done.signal()));
    }()));
    commit.resolve();
    // The write outlived the stopped flush. A second flush waits for it, and the snapshot is on
    // disk.
    runUntilDone(flushPendingSession(dir));
    EXPECT_EQ(storedId(), "held");
}

}  // namespace
}  // namespace reelmint::test
