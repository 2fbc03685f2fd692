#include "project/transcript_file.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "lib/async.h"
#include "lib/paths.h"
#include "platform/desktop_store.h"
#include "project/job_ledger.h"
#include "project/transcript_shaping.h"
#include "storage/project_key.h"
#include "storage/project_lock.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {

namespace {

constexpr int INDENT = 2;
// Where a request and its checkpoint timelines sit in the file: requests[] > request >
// checkpoint > timeline.
constexpr int REQUEST_DEPTH = 2;
constexpr int SNAPSHOT_DEPTH = REQUEST_DEPTH + 2;
// Room for a request's own fields when the file's text is reserved.
constexpr std::size_t REQUEST_ALLOWANCE = 4096;

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(INDENT * depth), ' ');
}

// An object's keys laid out at `depth`; `writeValue(key, value, valueDepth)` writes each
// value.
template <class WriteValue>
void writeObject(std::string& out, const Json& object, int depth, WriteValue&& writeValue) {
    if (object.empty()) {
        out += "{}";
        return;
    }
    out.push_back('{');
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        out += toJsonText(Json(it.key()), 0);
        out += ": ";
        writeValue(it.key(), it.value(), depth + 1);
    }
    newline(out, depth);
    out.push_back('}');
}

// The snapshot under `key` of a checkpoint object, leaving null in its place; null when
// the key does not hold an object.
TimelinePtr liftSnapshot(Json& checkpoint, const char* key) {
    auto it = checkpoint.find(key);
    if (it == checkpoint.end() || !it->is_object()) return nullptr;
    TimelinePtr timeline = Timeline::fromJson(std::move(*it));
    *it = nullptr;
    return timeline;
}

// The text of each snapshot, made once: a snapshot never changes and a checkpoint's depth in
// the file is fixed, so a save after a turn writes only the new turn's timelines afresh.
// Entries of snapshots that are gone are swept at the next save.
class SnapshotTexts {
public:
    std::shared_ptr<const std::string> textOf(const TimelinePtr& timeline, int depth) {
        const Key key{timeline.get(), depth};
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(key);
            // A dead owner means the address was reused by another snapshot.
            if (it != entries_.end() && it->second.owner.lock() == timeline) return it->second.text;
        }
        auto text = std::make_shared<const std::string>(serializeTimeline(*timeline, depth));
        std::lock_guard lock(mutex_);
        entries_[key] = {timeline, text};
        return text;
    }

    void sweep() {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const auto& entry) { return entry.second.owner.expired(); });
    }

private:
    using Key = std::pair<const Timeline*, int>;
    struct Entry {
        std::weak_ptr<const Timeline> owner;
        std::shared_ptr<const std::string> text;
    };
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
};

SnapshotTexts& snapshotTexts() {
    static SnapshotTexts texts;
    return texts;
}

// Makes the checkpoints of one load share identical clips, tracks and documents, as the live
// snapshots of an undo history do: consecutive checkpoints differ by one edit, and forty
// separate copies of a long timeline would cost forty times its memory.
class SnapshotInterner {
public:
    TimelinePtr intern(const TimelinePtr& timeline) {
        if (!timeline) return timeline;
        return internNode(timeline, timeline->tracks(), timelines_,
                          [](const TimelinePtr& node, std::vector<TrackPtr> tracks) {
                              return node->withTracks(std::move(tracks));
                          });
    }

private:
    template <class Node>
    using Seen = std::unordered_map<std::size_t, std::vector<Node>>;

    static std::size_t combine(std::size_t hash, const void* pointer) {
        return hash ^ (std::hash<const void*>{}(pointer) + 0x9e3779b97f4a7c15ULL + (hash << 6) +
                       (hash >> 2));
    }

    // A document or a track, found by its own keys and its interned children.
    template <class Node, class Child, class Rebuild>
    Node internNode(const Node& node, const std::vector<Child>& children, Seen<Node>& seen,
                    Rebuild&& rebuild) {
        std::vector<Child> shared;
        shared.reserve(children.size());
        std::size_t hash = std::hash<Json>{}(node->fields());
        for (const Child& child : children) {
            shared.push_back(intern(child));
            hash = combine(hash, shared.back().get());
        }
        std::vector<Node>& candidates = seen[hash];
        for (const Node& candidate : candidates)
            if (childrenOf(*candidate) == shared && candidate->fields() == node->fields())
                return candidate;
        Node kept = shared == children ? node : rebuild(node, std::move(shared));
        candidates.push_back(kept);
        return kept;
    }

    static const std::vector<TrackPtr>& childrenOf(const Timeline& timeline) {
        return timeline.tracks();
    }
    static const std::vector<ClipPtr>& childrenOf(const Track& track) { return track.clips(); }

    TrackPtr intern(const TrackPtr& track) {
        return internNode(track, track->clips(), tracks_,
                          [](const TrackPtr& node, std::vector<ClipPtr> clips) {
                              return node->withClips(std::move(clips));
                          });
    }

    ClipPtr intern(const ClipPtr& clip) {
        std::vector<ClipPtr>& seen = clips_[std::hash<Json>{}(clip->json())];
        for (const ClipPtr& candidate : seen)
            if (candidate->json() == clip->json()) return candidate;
        seen.push_back(clip);
        return clip;
    }

    Seen<ClipPtr> clips_;
    Seen<TrackPtr> tracks_;
    Seen<TimelinePtr> timelines_;
};

bool hasRequestList(const Json& file) {
    if (!file.is_object()) return false;
    auto it = file.find("requests");
    return it != file.end() && it->is_array();
}

// An object, or null for anything else (a field of the wrong type reads as absent).
Json objectOrNull(Json& file, const char* key) {
    auto it = file.find(key);
    return it != file.end() && it->is_object() ? std::move(*it) : Json(nullptr);
}

}  // namespace

ClientSession sessionFromJson(Json file) {
    ClientSession session;
    if (!hasRequestList(file)) return session;
    SnapshotInterner interner;
    for (Json& request : file["requests"]) {
        TranscriptRequestPtr read = TranscriptRequest::fromJson(std::move(request));
        if (read->timeline() || read->timelineAfter())
            read = TranscriptRequest::make(read->fields(), interner.intern(read->timeline()),
                                           interner.intern(read->timelineAfter()));
        session.requests.push_back(std::move(read));
    }
    session.providerSnapshot = objectOrNull(file, "provider_snapshot");
    if (auto id = file.find("id"); id != file.end() && id->is_string())
        session.transcriptId = id->get<std::string>();
    session.session = objectOrNull(file, "session");
    return session;
}

// {version, id, requests, provider_snapshot, session}, with the id key only when there is
// one.
std::string sessionFileText(const ClientSession& session) {
    // The snapshots' texts are made (or found) first, so that the file's text of tens of
    // megabytes is allocated once instead of being regrown (and copied) step by step.
    snapshotTexts().sweep();
    std::size_t bytes = 4096;
    for (const TranscriptRequestPtr& request : session.requests) {
        bytes += REQUEST_ALLOWANCE;
        for (const TimelinePtr* snapshot : {&request->timeline(), &request->timelineAfter()})
            if (*snapshot) bytes += snapshotTexts().textOf(*snapshot, SNAPSHOT_DEPTH)->size();
    }
    std::string out;
    out.reserve(bytes);
    out += "{";
    newline(out, 1);
    out += "\"version\": " + std::to_string(SESSION_FILE_VERSION) + ",";
    if (session.transcriptId) {
        newline(out, 1);
        out += "\"id\": " + toJsonText(Json(*session.transcriptId), 0) + ",";
    }
    newline(out, 1);
    out += "\"requests\": ";
    if (session.requests.empty()) {
        out += "[]";
    } else {
        out.push_back('[');
        bool first = true;
        for (const TranscriptRequestPtr& request : session.requests) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, REQUEST_DEPTH);
            request->appendText(out, REQUEST_DEPTH);
        }
        newline(out, 1);
        out.push_back(']');
    }
    out.push_back(',');
    newline(out, 1);
    out += "\"provider_snapshot\": ";
    appendJsonText(out, session.providerSnapshot, INDENT, 1);
    out.push_back(',');
    newline(out, 1);
    out += "\"session\": ";
    appendJsonText(out, session.session.value_or(nullptr), INDENT, 1);
    newline(out, 0);
    out.push_back('}');
    return out;
}

namespace {

// Keeps a session file this code cannot use beside itself, as the recovery read does with
// a corrupt one, so the next write does not erase it.
QCoro::Task<void> moveAside(ProjectStorePtr store, std::string path, Json raw) {
    const std::string aside = path + ".corrupt-" + std::to_string(systemEpochMs());
    try {
        if (store->canRename())
            co_await store->rename(path, aside);
        else
            co_await store->writeText(aside, toJsonText(raw));
    } catch (...) {
        // Keeping the copy is a courtesy; loading on is what counts.
    }
}

// Shapes the file's requests into snapshots on the pool: the checkpoints of a long
// conversation are many whole timelines.
QCoro::Task<ClientSession> shapeOffThread(Json file) {
    auto shape = [file = std::move(file)]() mutable { return sessionFromJson(std::move(file)); };
    co_return co_await runInPool(std::move(shape));
}

using SessionSnapshot = std::shared_ptr<const ClientSession>;

QCoro::Task<bool> writeSnapshot(ProjectStorePtr store, SessionSnapshot session) {
    // A session that already ended is not worth the text.
    if (!store->sessionLive()) co_return false;
    auto build = [session] { return sessionFileText(*session); };
    std::string text = co_await runInPool(std::move(build));
    WriteGuard live = [store] { return store->sessionLive(); };
    co_return co_await store->writeProjectText(sessionFilePath(store->projectDir()),
                                               std::move(text), std::move(live));
}

// The write queue of one folder.
struct FolderQueue {
    struct Pending {
        ProjectStorePtr store;
        SessionSnapshot session;
        // Waiters of this snapshot and of the older ones it replaced.
        std::vector<Deferred<bool>> outcomes;
    };
    std::optional<Pending> pending;
    bool writing = false;
    std::vector<Deferred<void>> drained;
};

std::map<std::string, FolderQueue>& queues() {
    static std::map<std::string, FolderQueue> folders;
    return folders;
}

void drain(const std::string& key);

QCoro::Task<void> writeQueued(std::string key, FolderQueue::Pending next) {
    bool written = false;
    try {
        auto write = [store = next.store, session = next.session]() {
            return writeSnapshot(store, session);
        };
        written = co_await withProjectLock(next.store->projectDir(), std::move(write));
    } catch (...) {
        // A failed write never blocks the queue; only its waiters hear of it.
    }
    for (Deferred<bool>& outcome : next.outcomes) outcome.resolve(written);
    queues()[key].writing = false;
    drain(key);
}

void drain(const std::string& key) {
    auto it = queues().find(key);
    if (it == queues().end()) return;
    FolderQueue& queue = it->second;
    if (queue.writing) return;
    if (!queue.pending) {
        std::vector<Deferred<void>> drained = std::move(queue.drained);
        queues().erase(it);
        for (Deferred<void>& waiter : drained) waiter.resolve();
        return;
    }
    FolderQueue::Pending next = std::move(*queue.pending);
    queue.pending.reset();
    queue.writing = true;
    fireAndForget(writeQueued(key, std::move(next)));
}

void enqueue(ProjectStorePtr store, ClientSession session, std::optional<Deferred<bool>> outcome) {
    const std::string key = projectDirKey(store->projectDir());
    FolderQueue& queue = queues()[key];
    std::vector<Deferred<bool>> outcomes;
    if (queue.pending) outcomes = std::move(queue.pending->outcomes);
    if (outcome) outcomes.push_back(std::move(*outcome));
    queue.pending = FolderQueue::Pending{std::move(store),
                                         std::make_shared<const ClientSession>(std::move(session)),
                                         std::move(outcomes)};
    drain(key);
}

}  // namespace

std::string sessionFilePath(std::string_view projectDir) {
    return joinPath(projectDir, INTERNAL_DIR, "transcript.json");
}

std::string legacySessionFilePath(std::string_view projectDir) {
    return joinPath(projectDir, INTERNAL_DIR, "chat", "transcript.json");
}

TranscriptRequestPtr TranscriptRequest::fromJson(Json request) {
    TimelinePtr timeline;
    TimelinePtr timelineAfter;
    if (request.is_object()) {
        auto checkpoint = request.find("checkpoint");
        if (checkpoint != request.end() && checkpoint->is_object()) {
            timeline = liftSnapshot(*checkpoint, CHECKPOINT_TIMELINE_KEY);
            timelineAfter = liftSnapshot(*checkpoint, CHECKPOINT_TIMELINE_AFTER_KEY);
        }
    }
    return std::make_shared<const TranscriptRequest>(Private(), std::move(request),
                                                     std::move(timeline), std::move(timelineAfter));
}

TranscriptRequestPtr TranscriptRequest::make(Json fields, TimelinePtr timeline,
                                             TimelinePtr timelineAfter) {
    if (!fields.is_object()) throw std::invalid_argument("a transcript request is an object");
    if (timeline || timelineAfter) {
        Json& checkpoint = fields["checkpoint"];
        if (!checkpoint.is_object()) checkpoint = Json::object();
        if (timeline) checkpoint[CHECKPOINT_TIMELINE_KEY] = nullptr;
        if (timelineAfter) checkpoint[CHECKPOINT_TIMELINE_AFTER_KEY] = nullptr;
    }
    return std::make_shared<const TranscriptRequest>(Private(), std::move(fields),
                                                     std::move(timeline), std::move(timelineAfter));
}

Json TranscriptRequest::toJson() const {
    Json out = fields_;
    if (timeline_) out["checkpoint"][CHECKPOINT_TIMELINE_KEY] = timeline_->toJson();
    if (timelineAfter_) out["checkpoint"][CHECKPOINT_TIMELINE_AFTER_KEY] = timelineAfter_->toJson();
    return out;
}

void TranscriptRequest::appendText(std::string& out, int depth) const {
    if (!fields_.is_object() || (!timeline_ && !timelineAfter_)) {
        appendJsonText(out, fields_, INDENT, depth);
        return;
    }
    auto writeCheckpointValue = [&](const std::string& key, const Json& value, int at) {
        const TimelinePtr* snapshot = key == CHECKPOINT_TIMELINE_KEY         ? &timeline_
                                      : key == CHECKPOINT_TIMELINE_AFTER_KEY ? &timelineAfter_
                                                                             : nullptr;
        if (snapshot && *snapshot)
            out += *snapshotTexts().textOf(*snapshot, at);
        else
            appendJsonText(out, value, INDENT, at);
    };
    writeObject(out, fields_, depth, [&](const std::string& key, const Json& value, int at) {
        if (key == "checkpoint" && value.is_object())
            writeObject(out, value, at, writeCheckpointValue);
        else
            appendJsonText(out, value, INDENT, at);
    });
}

QCoro::Task<ClientSession> loadSession(ProjectStorePtr store) {
    // The fallback tells a missing (or corrupt, now moved aside) file from a stored null.
    const Json missing(Json::value_t::discarded);
    const std::string path = sessionFilePath(store->projectDir());
    Json file = co_await store->readJsonForRewrite(path, missing);
    if (hasRequestList(file)) co_return co_await shapeOffThread(std::move(file));
    if (!file.is_discarded()) co_await moveAside(store, path, std::move(file));

    // Read only: the next write creates the session file.
    Json legacy =
        co_await store->readJsonForRewrite(legacySessionFilePath(store->projectDir()), missing);
    if (hasRequestList(legacy)) co_return co_await shapeOffThread(std::move(legacy));
    co_return ClientSession{};
}

QCoro::Task<ClientSession> loadClientSession(ProjectId projectId) {
    ProjectStorePtr store = co_await storeForProject(projectId.value());
    if (!store) co_return ClientSession{};
    co_return co_await loadSession(std::move(store));
}

QCoro::Task<bool> persistSession(ProjectStorePtr store, ClientSession session) {
    co_return co_await writeSnapshot(std::move(store),
                                     std::make_shared<const ClientSession>(std::move(session)));
}

void persistSessionSoon(ProjectStorePtr store, ClientSession session) {
    enqueue(std::move(store), std::move(session), std::nullopt);
}

QCoro::Task<bool> persistSessionNow(ProjectStorePtr store, ClientSession session) {
    Deferred<bool> outcome;
    enqueue(std::move(store), std::move(session), outcome);
    co_return co_await outcome;
}

QCoro::Task<void> flushPendingSession(std::string projectDir, AbortSignalPtr signal) {
    auto it = queues().find(projectDirKey(projectDir));
    if (it == queues().end()) co_return;
    Deferred<void> drained;
    it->second.drained.push_back(drained);
    const Subscription onAbort = signal ? rejectOnAbort(drained, signal) : Subscription();
    co_await drained;
}

}  // namespace reelmint
