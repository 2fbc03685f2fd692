/*
 * Finds the empty stretches of a track by sorting its clip spans and sweeping a cursor across
 * them, then answers which stretch holds a given frame. The lookup matches the track by id text,
 * turns down locked tracks and recomputes the gaps on each call, so nothing is cached that an edit
 * could make stale.
 */
#include "timeline/model/gaps.h"

#include <algorithm>

#include "lib/numbers.h"
#include "timeline/model/time_units.h"
#include "timeline/model/track_flags.h"

namespace reelmint {

namespace {

double frameOr0(std::optional<double> value) {
    return value && isNum(*value) ? *value : 0;
}

// Ids are compared as text, so a numeric id written by hand still matches.
std::string idText(const Track& track) {
    const Json* id = track.find("id");
    if (id == nullptr) return {};
    if (id->is_string()) return id->get<std::string>();
    if (id->is_number()) return formatNumber(id->get<double>());
    return toJsonText(*id, 0);
}

}  // namespace

std::vector<Gap> gapsOn(const Track& track) {
    std::vector<Gap> spans;
    spans.reserve(track.clips().size());
    for (const ClipPtr& clip : track.clips()) {
        const double start = frameOr0(clip->timelineIn());
        const double end = frameOr0(clip->timelineOut());
        if (end > start) spans.push_back({start, end});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Gap& a, const Gap& b) { return a.start < b.start; });

    std::vector<Gap> gaps;
    double cursor = 0;
    for (const Gap& span : spans) {
        if (span.start > cursor) gaps.push_back({cursor, span.start});
        // The maximum keeps a clip nested in a longer one from pulling the cursor back. Spans
        // 10-50, 20-30 and 60-80 give the gaps 0-10 and 50-60; a plain assignment would report
        // 30-60.
        cursor = std::max(cursor, span.end);
    }
    return gaps;
}

std::optional<TrackGap> gapAt(const Timeline* timeline, std::string_view trackId, double frame) {
    if (timeline == nullptr) return std::nullopt;
    const auto& tracks = timeline->tracks();
    const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const TrackPtr& t) {
        // The null test keeps a track without an id from matching an empty trackId, since idText
        // gives both the same text.
        return t->find("id") != nullptr && idText(*t) == trackId;
    });
    if (track == tracks.end() || trackFlag(**track, "locked")) return std::nullopt;
    for (const Gap& gap : gapsOn(**track))
        if (gap.start <= frame && frame < gap.end)
            return TrackGap{gap.start, gap.end, std::string(trackId)};
    return std::nullopt;
}

}  // namespace reelmint
