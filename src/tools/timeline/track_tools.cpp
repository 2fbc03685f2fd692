/*
 * Adds and removes timeline tracks and exposes those edits, the track patches and undo/redo as
 * tool handlers. The edit handlers refuse a null context, check the shape of the arguments they
 * read, then give commitEdit a closure that works on the TimelineDraft it receives. The handlers
 * are plain functions returning a task, not coroutines, so `args` is gone once they return and
 * each closure must own its data. Undo and redo skip that path and need just the context's store.
 */
#include "tools/timeline/track_tools.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "lib/text.h"
#include "project/timeline_engine.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/op_labels.h"
#include "timeline/edit/track_flags.h"
#include "timeline/model/ids.h"
#include "timeline/model/op_error.h"
#include "tools/timeline/tool_support.h"
#include "tools/tool_args.h"

namespace reelmint {

Json addTrack(TimelineDraft& draft, const NewTrack& track) {
    std::string id;
    if (track.id) {
        id = *track.id;
        // Refused before editTracks() is called, so a duplicate id leaves the draft's tracks
        // untouched.
        if (findTrack(draft.tracks(), id)) throw OpError("track '" + id + "' already exists");
    } else {
        std::unordered_set<std::string> used = usedIds(draft.tracks());
        id = newId("track", used);
    }
    Json fields = Json::object();
    fields["id"] = id;
    fields["kind"] = track.kind;
    // A given z is cut toward zero, so 2.7 becomes 2 and -1.5 becomes -1; nextZ is consulted only
    // when none was given.
    fields["z"] = jsonNumber(track.z ? std::trunc(*track.z) : nextZ(draft.tracks()));
    fields["clips"] = Json::array();
    draft.editTracks().push_back(Track::make(std::move(fields), {}));
    return {{"track_id", id}};
}

Json removeTracks(TimelineDraft& draft, const std::vector<std::string>& trackIds) {
    // As a set, a repeated id counts once. Ids that match nothing are ignored as long as one
    // matches: {"a", "x"} with only "a" on the timeline gives removed = 1.
    const std::unordered_set<std::string> doomed(trackIds.begin(), trackIds.end());
    std::vector<TrackPtr>& tracks = draft.editTracks();
    const std::size_t before = tracks.size();
    std::erase_if(tracks, [&](const TrackPtr& t) { return doomed.contains(t->id()); });
    const std::size_t removed = before - tracks.size();
    if (removed == 0) throw OpError("no matching track ids");
    return {{"removed", removed}};
}

QCoro::Task<ToolResult> addTrackTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    NewTrack track{std::nullopt, "video", std::nullopt};
    // A missing or null kind stays "video". A value of another type is turned into its JSON text,
    // so 5 becomes "5" and fails the check below; argString would read it as absent and quietly
    // add a video track.
    if (const auto kind = args.find("kind"); kind != args.end() && !kind->is_null())
        track.kind = kind->is_string() ? toLower(kind->get<std::string>()) : kind->dump();
    if (track.kind != "video" && track.kind != "audio" && track.kind != "text")
        return detail::answer(toolFailure("kind must be 'video', 'audio', or 'text'"));
    // An empty id counts as absent, so addTrack makes a fresh one.
    if (auto id = argString(args, "id"); id && !id->empty()) track.id = std::move(*id);
    track.z = argNumber(args, "z");
    return detail::commitEdit(std::move(ctx), "add_track",
                              [track](TimelineDraft& draft) { return addTrack(draft, track); });
}

QCoro::Task<ToolResult> removeTracksTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    const Json* ids = argArray(args, "track_ids");
    if (!ids) return detail::answer(toolFailure("track_ids must be a list"));
    // `ids` points into `args`, so the texts are taken out now, while `args` still exists.
    return detail::commitEdit(
        std::move(ctx), "remove_tracks",
        [ids = detail::idTexts(*ids)](TimelineDraft& draft) { return removeTracks(draft, ids); });
}

QCoro::Task<ToolResult> setTrackTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    return detail::commitEdit(
        std::move(ctx), std::string(OP_SET_TRACK),
        [patch = std::move(args)](TimelineDraft& draft) { return setTrack(draft, patch); });
}

QCoro::Task<ToolResult> setTracksTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    const Json* tracks = argArray(args, "tracks");
    if (!tracks) return detail::answer(toolFailure("tracks must be a list"));
    // The elements are copied without a look at their shape; judging each patch is left to
    // setTracks.
    return detail::commitEdit(std::move(ctx), std::string(OP_SET_TRACKS),
                              [patches = std::vector<Json>(tracks->begin(), tracks->end())](
                                  TimelineDraft& draft) { return setTracks(draft, patches); });
}

QCoro::Task<ToolResult> undoTool(Json, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    return doUndo(ctx->store);
}

QCoro::Task<ToolResult> redoTool(Json, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    return doRedo(ctx->store);
}

}  // namespace reelmint
