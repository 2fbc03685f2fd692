/*
 * Edits a timeline draft by placing media clips, rippling new ones in, and adding or restyling
 * text clips, then reports the outcome as JSON. The four public functions each build an OpScope
 * before their first edit and hand the result to its finish as the last step. Placing, inserting
 * and updating check their tracks before any clip changes, while new text clips are checked and
 * added one entry at a time. The two media functions leave the placing itself to appendMediaClip
 * and gather its rows and the distinct notes.
 */
#include "timeline/edit/place_clips.h"

#include <cmath>

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/frame_span.h"
#include "timeline/edit/media_kind.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/text_patch.h"
#include "timeline/edit/track_choice.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

Json createdRows(const std::vector<CreatedClip>& created) {
    Json rows = Json::array();
    for (const CreatedClip& row : created) rows.push_back(row.toJson());
    return rows;
}

// Where a clip of `kind` lands when `trackId` is not given.
std::string targetTrackId(const std::optional<std::string>& trackId, std::string_view kind) {
    // An empty id counts as no id and falls through to the default for the kind: audio, text, or
    // the visual track for everything else.
    if (trackId && !trackId->empty()) return *trackId;
    const std::string_view wanted = trackKindFor(kind);
    if (wanted == "audio") return std::string(DEFAULT_TRACK.audio);
    if (wanted == "text") return std::string(DEFAULT_TRACK.text);
    return std::string(DEFAULT_VISUAL_TRACK);
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = givenMember(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw OpError(std::string(key) + " must be a string");
    return value->get<std::string>();
}

// `rotate` as stored: a number, or a string that reads as one.
Json rotateNumber(const Json& value) {
    std::optional<double> number;
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = parseNumber(value.get_ref<const std::string&>());
    // One check covers every bad input: other JSON types and strings that do not parse leave
    // `number` empty, and NaN or infinity is refused because JSON cannot hold it.
    if (!number || !std::isfinite(*number)) throw OpError("rotate must be a number");
    return jsonNumber(*number);
}

}  // namespace

Json placeClips(TimelineDraft& draft, const std::vector<MediaSpec>& specs) {
    const detail::OpScope scope(draft);
    // A separate pass over all specs, so that an uneditable track named by the last one refuses
    // before the first has landed. A target that findTrack does not find is passed over.
    for (const MediaSpec& item : specs)
        if (const auto track = findTrack(draft.tracks(), targetTrackId(item.trackId, item.kind)))
            assertEditable(draft.track(*track));

    Json created = Json::array();
    std::vector<std::string> notes;
    for (const MediaSpec& item : specs) {
        for (Json& row : createdRows(appendMediaClip(draft, item, true))) created.push_back(row);
        if (item.note) detail::addDistinct(notes, {*item.note});
    }
    // Counts rows, not specs: a spec whose linked audio gets its own row adds more than one.
    Json result = {{"created", created}, {"count", created.size()}};
    return scope.finish(draft, std::move(result), std::move(notes));
}

Json insertClips(TimelineDraft& draft, const std::vector<InsertSpec>& specs,
                 const std::optional<std::string>& trackId, const Json& at) {
    const detail::OpScope scope(draft);
    if (specs.empty()) throw OpError("nothing to insert");
    const auto start = static_cast<double>(toFrames(at, detail::draftFps(draft)));
    double total = 0;
    // The gap must equal the sum of the steps the cursor takes later. Entries of 30 and 45 frames
    // at frame 100 open 75 frames, then land on 100 to 130 and 130 to 175.
    for (const InsertSpec& item : specs) total += item.dur;

    // One track serves the whole batch, chosen by the first entry's kind when no id is given. Its
    // id goes into each placed spec below, so a later entry of another kind does not pick a track
    // of its own.
    const std::size_t track = resolveTrack(draft, trackId, specs.front().kind, true);
    assertEditable(draft.track(track));
    const std::string trackName = draft.track(track).id();
    // Everything from `start` on moves by `total`, so this runs once and before any placing; run
    // afterwards, it would push the new clips along as well.
    rippleOpenGap(draft, track, start, total, syncLockedTracks(draft.tracks(), track));

    Json created = Json::array();
    std::vector<std::string> notes;
    double cursor = start;
    for (const InsertSpec& item : specs) {
        const MediaSpec placed{item.source,  item.kind, cursor,        cursor + item.dur,
                               item.sIn,     item.sOut, item.hasAudio, item.loop,
                               item.stretch, trackName, item.note};
        for (Json& row : createdRows(appendMediaClip(draft, placed))) created.push_back(row);
        if (item.note) detail::addDistinct(notes, {*item.note});
        cursor += item.dur;
    }
    Json result = {{"created", created},
                   {"count", created.size()},
                   {"at", jsonNumber(start)},
                   {"pushed_by", jsonNumber(total)},
                   {"track_id", trackName}};
    return scope.finish(draft, std::move(result), std::move(notes));
}

Json addTextClips(TimelineDraft& draft, const Json& entries) {
    const detail::OpScope scope(draft);
    const double fps = detail::draftFps(draft);
    detail::IdPool ids(draft);
    Json created = Json::array();
    for (const Json& entry : entries.is_array() ? entries : Json::array()) {
        // An entry that is not an object is read as an empty one. It then has neither content nor
        // raw_ass, so the check below refuses it at the latest.
        const Json& fields = entry.is_object() ? entry : Json::object();
        const FrameSpan span = spanFrames(fields, fps);
        const Json* content = givenMember(fields, "content");
        if (content == nullptr && givenMember(fields, "raw_ass") == nullptr)
            throw OpError(std::string("each entry needs 'content' (the text to show)") +
                          (fields.contains("text") ? " — got 'text'" : ""));

        Json clip = Json::object();
        clip["id"] = ids.next("txt");
        clip["kind"] = "text";
        clip["timeline_in"] = jsonNumber(span.in);
        clip["timeline_out"] = jsonNumber(span.out);
        if (content != nullptr) clip["content"] = normalizeContent(*content);
        for (const char* key : {"style", "transform", "animation", "raw_ass"})
            if (const Json* value = givenMember(fields, key)) clip[key] = *value;
        if (const Json* rotate = givenMember(fields, "rotate"))
            clip["rotate"] = rotateNumber(*rotate);

        // Resolved only after the other fields have been read, so missing content or a bad rotate
        // refuses before this entry gets as far as choosing a track.
        const std::size_t track =
            resolveTrack(draft, optionalString(fields, "track_id"), "text", true);
        // Copied out now because the next statement moves from `clip`.
        const std::string clipId = clip["id"];
        detail::changeClips(draft, track).push_back(Clip::make(std::move(clip)));
        created.push_back({{"clip_id", clipId}, {"track_id", draft.track(track).id()}});
    }
    Json result = {{"created", created}, {"count", created.size()}};
    return scope.finish(draft, std::move(result));
}

Json updateTextClips(TimelineDraft& draft, const std::vector<std::string>& clipIds,
                     const Json& patch) {
    const detail::OpScope scope(draft);
    std::vector<ClipRef> targets;
    for (const std::string& id : clipIds) {
        const std::optional<ClipRef> found = findClip(draft.tracks(), id);
        if (!found) throw OpError("clip not found: " + id);
        const std::string kind(clipKind(*found->clip));
        if (kind != "text")
            throw OpError("update_text only applies to text clips; '" + id + "' is " + kind);
        assertEditable(draft.track(found->track));
        // The stored positions stay usable in the second loop because it replaces clips one for
        // one and never adds or removes any.
        targets.push_back(*found);
    }
    const Json& changes = patch.is_object() ? patch : Json::object();
    for (const char* key : {"style", "transform", "animation"}) {
        const auto it = changes.find(key);
        if (it != changes.end() && !it->is_null() && !it->is_object())
            throw OpError(std::string(key) + " must be an object");
    }
    // Three states: nullopt leaves rotate alone, a JSON null removes it, and a number replaces it.
    // Parsing it here refuses a bad value before the first clip changes.
    std::optional<Json> rotate;
    if (const auto it = changes.find("rotate"); it != changes.end())
        rotate = it->is_null() ? Json(nullptr) : rotateNumber(*it);

    Json updated = Json::array();
    for (const ClipRef& target : targets) {
        // Read afresh from the draft rather than from the stored ref, so when an id is listed
        // twice the second turn builds on the first one's result. Each turn adds a row, giving a
        // count of 2.
        const ClipPtr current = draft.track(target.track).clips().at(target.index);
        ClipPtr next = current->edited([&](Json& clip) {
            if (const auto it = changes.find("content"); it != changes.end())
                clip["content"] = normalizeContent(*it);
            for (const char* key : {"style", "transform", "animation"}) {
                const auto it = changes.find(key);
                if (it == changes.end()) continue;
                if (it->is_null())
                    clip.erase(key);
                else
                    clip[key] = mergePatch(clip.contains(key) ? clip[key] : Json::object(), *it);
            }
            if (rotate) {
                if (rotate->is_null())
                    clip.erase("rotate");
                else
                    clip["rotate"] = *rotate;
            }
        });
        detail::replaceClip(draft, target, std::move(next));
        updated.push_back(
            {{"clip_id", current->id()}, {"track_id", draft.track(target.track).id()}});
    }
    Json result = {{"updated", updated}, {"count", updated.size()}};
    return scope.finish(draft, std::move(result));
}

}  // namespace reelmint
