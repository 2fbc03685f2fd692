/*
 * Builds the agent's view of a timeline by copying the stored fields in their own order and
 * changing only a few of them. getTimelineRead first settles the frame window, then readDocument
 * walks the document and hands each track to readTrack, which drops default flags, filters clips
 * and has clipRows shorten them. Editor state is added last, at the top level of the result, and
 * only when it belongs to the project being read. The timeline itself is taken by const reference
 * and stays unchanged.
 */
#include "timeline/read/timeline_read.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/commit/compact_clip.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/gaps.h"
#include "timeline/model/time_units.h"
#include "timeline/read/caption_groups.h"
#include "timeline/read/mention.h"

namespace reelmint {

namespace {

// Half-open span of whole frames; getTimelineRead only makes one whose end lies after its start.
struct Window {
    double start;
    double end;
};

// Math.trunc kept within the frames an integer holds exactly.
double truncatedFrame(double x) {
    const double limit = static_cast<double>(MAX_FRAME);
    return std::clamp(std::trunc(x), -limit, limit);
}

// The furthest clip end on any track, or 0 when there are no clips.
double timelineLength(const Timeline& timeline) {
    double length = 0;
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips()) length = std::max(length, clipEnd(*clip));
    return length;
}

// An object that takes `keys` keys without growing. A key/value pair of an ordered object
// holds a const key, so growing its list copies every value already in it, deeply: the
// whole read's tracks would be copied once more for each reallocation.
Json objectWithRoom(std::size_t keys) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(keys);
    return out;
}

// A null pointer or a value of another type matches neither true nor false, so a flag stored as 0
// is not taken for a default and stays in the read.
bool isBool(const Json* value, bool expected) {
    return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

Json clipRows(std::span<const ClipPtr> clips, bool captionDetail) {
    if (!captionDetail) return collapseCaptionGroups(clips);
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(clips.size());
    for (const ClipPtr& clip : clips) rows.push_back(compactClip(*clip));
    return rows;
}

Json readTrack(const Track& track, const std::optional<Window>& window, bool captionDetail) {
    // A track that is not an object has no fields to filter, so it is passed on as stored.
    if (!track.isObject()) return track.toJson();
    // `clips` is only a view: it looks at the track's own list or at `kept`, so `kept` must live
    // until the rows are built.
    std::vector<ClipPtr> kept;
    std::span<const ClipPtr> clips = track.clips();
    if (window) {
        // Both comparisons are strict because spans are half-open: for a window [30, 60), a clip
        // [0, 30) is out and a clip [29, 31) is in.
        for (const ClipPtr& clip : track.clips())
            if (clipStart(*clip) < window->end && clipEnd(*clip) > window->start)
                kept.push_back(clip);
        clips = kept;
    }
    // One more than the stored fields, for `total_clips`.
    Json out = objectWithRoom(track.fields().size() + 1);
    for (auto it = track.fields().begin(); it != track.fields().end(); ++it) {
        const std::string& key = it.key();
        // Absent means the default for these; only an explicit sync_locked false is news.
        if ((key == "mute" || key == "hidden") && isBool(&it.value(), false)) continue;
        if (key == "sync_locked" && isBool(&it.value(), true)) continue;
        // A `clips` value that is not a list falls to the plain copy below.
        if (key == "clips" && track.hasClipList())
            out[key] = clipRows(clips, captionDetail);
        else
            out[key] = it.value();
    }
    // Reports the full count, so the reader can tell a filtered track from a short one: 5 clips
    // with 2 in the window give 2 clips before caption folding and `total_clips` 5.
    if (window && clips.size() < track.clips().size()) out["total_clips"] = track.clips().size();
    return out;
}

Json readDocument(const Timeline& timeline, const std::optional<Window>& window,
                  bool captionDetail) {
    Json out = objectWithRoom(timeline.fields().size());
    for (auto it = timeline.fields().begin(); it != timeline.fields().end(); ++it) {
        const std::string& key = it.key();
        if (key == "tracks" && timeline.hasTrackList()) {
            Json tracks = Json::array();
            tracks.get_ref<Json::array_t&>().reserve(timeline.tracks().size());
            for (const TrackPtr& track : timeline.tracks())
                tracks.push_back(readTrack(*track, window, captionDetail));
            out[key] = std::move(tracks);
        } else if (key == "_schema_note" && it.value().is_string()) {
            out[key] = schemaNoteForRead(it.value().get_ref<const std::string&>());
        } else {
            out[key] = it.value();
        }
    }
    return out;
}

// Goes through the same mention builders as the chat composer, so frames and timecodes are
// normalised alike in both. Keys without a value are left out, not written as null.
void addEditorContext(Json& result, const Timeline& timeline, const EditorContext& context) {
    const double fps = canvasFps(timeline);
    if (context.playheadFrame) {
        const PlayheadMention playhead = buildPlayheadMention(*context.playheadFrame, fps);
        result["current_frame"] = playhead.frame;
        result["current_timecode"] = playhead.timecode;
    }
    if (context.selectedClipIds && !context.selectedClipIds->empty())
        result["selected_clip_ids"] = *context.selectedClipIds;
    if (const auto& range = context.selectedRange)
        result["selected_range"] =
            mentionJson(buildRangeMention(range->startFrame, range->endFrame, fps));
    if (const auto& point = context.selectedGap) {
        // The published point may be older than this timeline, so the gap's ends are looked up
        // again here.
        if (const auto gap = gapAt(&timeline, point->trackId, point->atFrame))
            result["selected_gap"] =
                mentionJson(buildGapMention(point->trackId, Gap{gap->start, gap->end}, fps));
    }
}

}  // namespace

TimelineReadArgs timelineReadArgs(const Json& args) {
    TimelineReadArgs out;
    if (!args.is_object()) return out;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = args.find(key);
        if (it == args.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    out.startFrame = number("start_frame");
    out.endFrame = number("end_frame");
    const auto detail = args.find("caption_detail");
    out.captionDetail = detail != args.end() && isBool(&*detail, true);
    return out;
}

std::string schemaNoteForRead(std::string_view note) {
    // The note is cut only when the forbidding phrase and both ends of the sentence are found;
    // otherwise it is returned whole.
    if (note.find("do NOT place image") == std::string_view::npos) return std::string(note);
    const std::size_t begin = note.find("Only VIDEO sources");
    if (begin == std::string_view::npos) return std::string(note);
    constexpr std::string_view until = "on the timeline";
    std::size_t end = note.find(until, begin);
    if (end == std::string_view::npos) return std::string(note);
    // Moves past the phrase itself, then past one full stop. "A. Only VIDEO sources go on the
    // timeline. B" becomes "A. B": the space before the sentence is trimmed and the one after it
    // stays.
    end += until.size();
    if (end < note.size() && note[end] == '.') ++end;
    const std::string_view before = jsTrimEnd(note.substr(0, begin));
    return std::string(before) + std::string(note.substr(end));
}

Json getTimelineRead(const Timeline& timeline, const TimelineReadArgs& args,
                     std::string_view projectId, const std::optional<EditorContext>& context) {
    std::optional<Window> window;
    if (args.startFrame || args.endFrame) {
        // Only the start is raised to 0. A start of -5 and an end of 40.9 give [0, 40), while an
        // end of -5 stays negative and is refused below.
        const double start = args.startFrame ? std::max(0.0, truncatedFrame(*args.startFrame)) : 0;
        const double end =
            args.endFrame ? truncatedFrame(*args.endFrame) : timelineLength(timeline);
        if (end > start) {
            window = Window{start, end};
        } else if (args.endFrame) {
            // Only an end the caller gave can be an error. With start 500 alone on a timeline of
            // 300 frames, no window is set and the whole timeline is read.
            return {
                {"ok", false},
                {"error", "invalid window [" + formatNumber(start) + ", " + formatNumber(end) +
                              ") \u2014 end_frame must be greater than start_frame. Omit both "
                              "to read the WHOLE timeline; you don't need to know its length."}};
        }
    }

    // ok, timeline, window and the five context keys.
    Json result = objectWithRoom(8);
    result["ok"] = true;
    result["timeline"] = readDocument(timeline, window, args.captionDetail);
    // These are the bounds applied after truncation, which can differ from the arguments.
    if (window) result["window"] = {jsonNumber(window->start), jsonNumber(window->end)};
    if (context && context->projectId == projectId) addEditorContext(result, timeline, *context);
    return result;
}

}  // namespace reelmint
