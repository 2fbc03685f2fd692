// The chat session file of a project, internals/transcript.json: the conversation with the
// assistant, kept in the project folder (the server keeps no session state). An older
// location, internals/chat/transcript.json, is read when the session file is missing or
// unusable, and never written or removed.
//
// Every write of the file goes through one queue per project folder, under the folder's
// lock: one write in flight and one pending, the latest snapshot replacing an older pending
// one (coalesced, not debounced), so writes never overlap or land out of order. The file's
// text is made on the thread pool: a conversation that carries its timeline checkpoints
// runs to tens of megabytes. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort.h"
#include "lib/json.h"
#include "project/project_identity.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

inline constexpr int SESSION_FILE_VERSION = 1;

// internals/transcript.json and internals/chat/transcript.json of the folder.
std::string sessionFilePath(std::string_view projectDir);
std::string legacySessionFilePath(std::string_view projectDir);

class TranscriptRequest;
using TranscriptRequestPtr = std::shared_ptr<const TranscriptRequest>;

// One turn of the conversation as the file keeps it: the request's JSON, except that the
// timeline before the turn and after it (`checkpoint.timeline`, `checkpoint.timeline_after`)
// are the live snapshots, shared with the undo history instead of copied into JSON. Where a
// snapshot is held, its key in `fields()` holds null and keeps the key's place.
class TranscriptRequest {
public:
    // A stored request. Only a `checkpoint` object's `timeline` and `timeline_after`
    // objects become snapshots; anything else (a checkpoint that is not an object, a
    // request that is not one) stays as read and is written back unchanged.
    static TranscriptRequestPtr fromJson(Json request);
    // A request whose checkpoint holds these snapshots (either may be null). `fields` must
    // be an object; a `checkpoint` object in it keeps its place and its other keys.
    static TranscriptRequestPtr make(Json fields, TimelinePtr timeline, TimelinePtr timelineAfter);

    const Json& fields() const { return fields_; }
    const TimelinePtr& timeline() const { return timeline_; }
    const TimelinePtr& timelineAfter() const { return timelineAfter_; }

    // The whole request as JSON (a deep copy).
    Json toJson() const;
    // The request's text laid out `depth` levels deep in the file.
    void appendText(std::string& out, int depth) const;

private:
    struct Private {
        explicit Private() = default;
    };

public:
    TranscriptRequest(Private, Json fields, TimelinePtr timeline, TimelinePtr timelineAfter)
        : fields_(std::move(fields)),
          timeline_(std::move(timeline)),
          timelineAfter_(std::move(timelineAfter)) {}

private:
    Json fields_;
    TimelinePtr timeline_;
    TimelinePtr timelineAfter_;
};

// The conversation in memory.
struct ClientSession {
    std::vector<TranscriptRequestPtr> requests;
    Json providerSnapshot = nullptr;  // the provider's continuity state: an object, or null
    std::optional<std::string> transcriptId;
    std::optional<Json> session;  // the running figures: an object, or null
};

// The conversation of a parsed session file (no requests unless `requests` is a list); the
// checkpoints become snapshots, and loaded checkpoints share identical tracks and clips with
// each other. Anything of the wrong type is kept as read. Heavy: run it off the main thread.
ClientSession sessionFromJson(Json file);

// The session file's text.
std::string sessionFileText(const ClientSession& session);

// The session file, else the legacy file, else an empty session. A corrupt file, and a
// session file that parses but holds no `requests` list, is moved aside to
// "<file>.corrupt-<epoch ms>" before the next one is tried. A file that is there but cannot
// be read (the session file, or the legacy file when it is reached) throws the fs error and
// nothing is moved or written: unreadable is not missing.
QCoro::Task<ClientSession> loadSession(ProjectStorePtr store);

// loadSession through the project's store; an empty session when there is none.
QCoro::Task<ClientSession> loadClientSession(ProjectId projectId);

// The one function that writes the session file: true when the write committed; false when
// the store's session ended (the project was closed or switched) or its folder was deleted.
// Throws when the file system fails.
QCoro::Task<bool> persistSession(ProjectStorePtr store, ClientSession session);

// Queues the snapshot as the folder's latest, without waiting.
void persistSessionSoon(ProjectStorePtr store, ClientSession session);

// Queues the snapshot as the folder's latest and gives whether it reached disk: the outcome
// of the write that carried it, or of the later snapshot that replaced it while it waited.
// A thrown write counts as not written. Never throws.
QCoro::Task<bool> persistSessionNow(ProjectStorePtr store, ClientSession session);

// Ends once nothing is pending or being written for the folder (at once when idle), or
// with AbortError when `signal` aborts first.
QCoro::Task<void> flushPendingSession(std::string projectDir, AbortSignalPtr signal = nullptr);

}  // namespace reelmint
