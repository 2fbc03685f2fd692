/*
 * Works out the timeline view's numbers from its arguments alone and keeps no state: positions,
 * snapping, the zoom bar, marquee selection, track order and labels. Zoom is pixels per second and
 * scrollX the pixels scrolled past, so frames reach the screen through seconds and fps.
 * snapTargets builds the sorted, duplicate-free list that snapFrame and snapMoveIn then search by
 * bisection, so a list from anywhere else must be sorted too. The zoom bar functions measure
 * fractions against one shared span, which lets a fraction read from the thumb be handed back to
 * pan or resize.
 */
#include "timeline/view/view_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "lib/json.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"

namespace reelmint {

// At zoom 100 and scrollX 50, second 2 lands at x = 150.
double secToX(double sec, double zoom, double scrollX) {
    return sec * zoom - scrollX;
}

// Undoes secToX, so zoom must not be zero.
double xToSec(double x, double zoom, double scrollX) {
    return (x + scrollX) / zoom;
}

double frameToX(double frame, double fps, double zoom, double scrollX) {
    return secToX(frame / fps, zoom, scrollX);
}

// Rounds to a whole frame but clamps nothing: a point left of time zero gives a negative frame.
// With zoom 100, scrollX 50 and 30 fps, x = 150 is second 2, frame 60.
double xToFrame(double x, double fps, double zoom, double scrollX) {
    return jsRound(xToSec(x, zoom, scrollX) * fps);
}

// The largest out point, not a sum of lengths. Clips without an out point are passed over, and an
// empty timeline gives 0.
double totalFrames(const Timeline& timeline) {
    double total = 0;
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (const auto out = clip->timelineOut(); out && *out > total) total = *out;
    return total;
}

namespace {

// Whether a clip id is in the travelling set: a handful of ids are compared directly, a
// large selection through a hash set.
class IdFilter {
public:
    // Holds a reference to `ids`, and the set holds views into its strings, so the vector must
    // outlive the filter and stay unchanged.
    explicit IdFilter(const std::vector<std::string>& ids) : ids_(ids) {
        if (ids.size() > 8) set_.insert(ids.begin(), ids.end());
    }
    bool contains(const std::string& id) const {
        // A clip without an id reads as "", so an empty entry in the list must not exclude all
        // such clips.
        if (id.empty()) return false;
        // An empty set means the list was short, or empty, and is scanned instead.
        if (!set_.empty()) return set_.contains(id);
        return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    }

private:
    const std::vector<std::string>& ids_;
    std::unordered_set<std::string_view> set_;
};

// The distance compared when snapping, in screen pixels.
double pixelDistance(double target, double candidate, double fps, double zoom) {
    // The scan and the bisection both measure through here, so their ties and threshold tests
    // round alike.
    return std::abs(target / fps * zoom - candidate / fps * zoom);
}

// The rule as stated: each target in turn replaces the best when it is at least as near.
double snapFrameByScan(double candidate, const std::vector<double>& targets, double fps,
                       double zoom, double thresholdPx) {
    // Returned unchanged when no target is within the threshold.
    double best = candidate;
    double bestDistance = thresholdPx;
    for (const double target : targets) {
        const double distance = pixelDistance(target, candidate, fps, zoom);
        // Equality lets a target exactly at the threshold win, and a later target beat an earlier
        // one equally near. A NaN distance compares false and so never wins.
        if (distance <= bestDistance) {
            best = target;
            bestDistance = distance;
        }
    }
    return best;
}

bool isTarget(const std::vector<double>& targets, double frame) {
    return std::binary_search(targets.begin(), targets.end(), frame);
}

}  // namespace

std::vector<double> snapTargets(const Timeline& timeline, const SnapTargetOptions& options) {
    std::size_t clips = 0;
    for (const TrackPtr& track : timeline.tracks()) clips += track->clips().size();
    std::vector<double> targets;
    // Two edges per clip, plus frame 0 and the playhead, is the most there can be.
    targets.reserve(2 * clips + 2);
    targets.push_back(0);
    // A NaN would break the ordering that the sort and the later searches depend on.
    if (options.playheadFrame && std::isfinite(*options.playheadFrame))
        targets.push_back(jsRound(*options.playheadFrame));
    const IdFilter excluded(options.excludeIds);
    for (const TrackPtr& track : timeline.tracks()) {
        for (const ClipPtr& clip : track->clips()) {
            if (excluded.contains(clip->id())) continue;
            if (const auto in = clip->timelineIn()) targets.push_back(*in);
            if (const auto out = clip->timelineOut()) targets.push_back(*out);
        }
    }
    // Sorting comes first because unique drops only neighbouring duplicates.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

// With a positive scale the pixel distance falls towards the candidate and rises after
// it, so only the nearest target on each side can win: the last one below the candidate,
// and the last of the equally near run from the first one at or above it (the larger of
// equals wins). That is the scan's answer without visiting every target, which matters
// since a drag snaps on every pointer move against every clip edge.
double snapFrame(double candidate, const std::vector<double>& targets, double fps, double zoom,
                 double thresholdPx) {
    // A zero, negative or non-finite scale breaks the rise and fall of distance that bisection
    // relies on, so those inputs take the full scan.
    const bool ordered = std::isfinite(candidate) && std::isfinite(fps) && fps > 0 &&
                         std::isfinite(zoom) && zoom > 0;
    if (!ordered) return snapFrameByScan(candidate, targets, fps, zoom, thresholdPx);
    const auto distance = [&](std::size_t i) {
        return pixelDistance(targets[i], candidate, fps, zoom);
    };
    const std::size_t n = targets.size();
    const std::size_t above =
        std::size_t(std::lower_bound(targets.begin(), targets.end(), candidate) - targets.begin());
    std::optional<std::size_t> best;
    double bestDistance = thresholdPx;
    if (above > 0 && distance(above - 1) <= bestDistance) {
        best = above - 1;
        bestDistance = distance(above - 1);
    }
    // Tested after the lower neighbour and with <=, so a tie goes to the larger frame. At 30 fps
    // and zoom 300 a frame is 10 px: candidate 100 between targets 99 and 101 with threshold 12
    // gives 101.
    if (above < n && distance(above) <= bestDistance) {
        std::size_t last = above;
        const double d = distance(above);
        while (last + 1 < n && distance(last + 1) <= d) ++last;
        best = last;
    }
    return best ? targets[*best] : candidate;
}

// Snaps the clip's head and tail separately and returns the in point that the nearer snap asks
// for. At one pixel per frame with threshold 5, rawIn 97, len 50 and targets 0, 100, 149: the head
// would move 3 to 100, the tail 2 from 147 to 149, so the result is 99.
double snapMoveIn(double rawIn, double len, const std::vector<double>& targets, double fps,
                  double zoom, double thresholdPx) {
    const double raw = std::max(0.0, rawIn);
    const double byHead = snapFrame(raw, targets, fps, zoom, thresholdPx);
    const double byTail = snapFrame(raw + len, targets, fps, zoom, thresholdPx) - len;
    // An edge already on a target is the strongest snap, so landing counts, moving or not.
    const bool head = isTarget(targets, byHead);
    // A tail snap may not pull the start below zero: raw 1 with len 50 and a target at 49 would
    // give -1.
    const bool tail = byTail >= 0 && isTarget(targets, byTail + len);
    // When both need the same shift, the head wins.
    if (head && tail) return std::abs(byTail - raw) < std::abs(byHead - raw) ? byTail : byHead;
    if (head) return byHead;
    if (tail) return byTail;
    return raw;
}

// Runs downwards: 0 is MAX_BAND_GAIN and 1 is silence. Gains outside the range are clamped, and a
// non-finite one counts as 1.
double bandFrac(double gain) {
    const double g = std::isfinite(gain) ? gain : 1;
    return 1 - std::clamp(g, 0.0, MAX_BAND_GAIN) / MAX_BAND_GAIN;
}

// Undoes bandFrac for gains within 0..MAX_BAND_GAIN.
double bandGain(double frac) {
    const double f = std::isfinite(frac) ? frac : 0;
    return (1 - std::clamp(f, 0.0, 1.0)) * MAX_BAND_GAIN;
}

namespace {

// Seconds the bar stands for: the whole content, never less than what is visible.
double fullSpan(const ZoomView& view) {
    // The 0.001 floor keeps the divisions by this span defined when there is no content and no
    // width. With 10 s of content, 1000 px and zoom 50, 20 s are visible, so the bar stands for 20
    // s.
    return std::max({view.totalSec, view.clientWidth / view.zoom, 0.001});
}

// The shortest stretch a resize leaves visible, in seconds.
constexpr double MIN_VISIBLE_SEC = 0.05;

}  // namespace

// Start and width as fractions of the full span. For 100 s of content, 1000 px, zoom 50 and
// scrollLeft 500 they are 0.1 and 0.2; the 0.02 floor stops the thumb from vanishing on long
// content.
ZoomThumb zoomThumb(const ZoomView& view) {
    const double full = fullSpan(view);
    return {std::clamp(view.scrollLeft / view.zoom / full, 0.0, 1.0),
            std::max(0.02, std::min(1.0, view.clientWidth / view.zoom / full))};
}

// From a bar fraction to a scroll offset in pixels: 0.1 of 100 s at zoom 50 is 500.
double zoomPan(const ZoomView& view, double f) {
    return std::max(0.0, std::clamp(f, 0.0, 1.0) * fullSpan(view) * view.zoom);
}

// Moves one edge of the visible stretch and holds the other. With 100 s of content, 1000 px, zoom
// 50 and scrollLeft 500, seconds 10 to 30 show; dragging the right edge to 0.5 shows 10 to 50, so
// zoom becomes 25 and the scroll 250, limits permitting.
ZoomChange zoomResize(const ZoomView& view, ZoomEdge edge, double f, double minZoom,
                      double maxZoom) {
    const double full = fullSpan(view);
    const double start = view.scrollLeft / view.zoom;
    const double end = start + view.clientWidth / view.zoom;
    const double moved = std::clamp(f, 0.0, 1.0) * full;
    const double newStart = edge == ZoomEdge::Left ? moved : start;
    const double newEnd = edge == ZoomEdge::Right ? moved : end;
    // Also covers an edge dragged past the other, where the difference is zero or negative.
    const double duration = std::max(MIN_VISIBLE_SEC, newEnd - newStart);
    const double zoom = std::clamp(view.clientWidth / duration, minZoom, maxZoom);
    // From the clamped zoom, so the anchored end stays where it was.
    const double leftTime = edge == ZoomEdge::Right ? newStart : newEnd - view.clientWidth / zoom;
    // Holding the right edge at a clamped zoom can put the left edge before time zero; the scroll
    // then stops at 0.
    return {zoom, std::max(0.0, leftTime * zoom)};
}

// Takes a drag's two corners in any order. idsInBox and isMarqueeDrag need the ordered result.
Box normalizeBox(double ax, double ay, double bx, double by) {
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

std::vector<std::string> idsInBox(const std::vector<Span>& spans, const Box& box) {
    std::vector<std::string> ids;
    // Touching edges count as overlap, so even a box of zero size picks the spans under it.
    for (const Span& s : spans)
        if (s.x0 <= box.x1 && s.x1 >= box.x0 && s.y0 <= box.y1 && s.y1 >= box.y0)
            ids.push_back(s.id);
    return ids;
}

bool isMarqueeDrag(const Box& box, double threshold) {
    return box.x1 - box.x0 >= threshold || box.y1 - box.y0 >= threshold;
}

// Rounds before testing, and both tests are strict, so neither half of a cut is empty. For a clip
// from 10 to 20, frame 10.4 rounds to 10 and is refused, while 10.6 cuts at 11.
std::optional<double> razorFrame(const Clip& clip, double frame) {
    const auto in = clip.timelineIn();
    const auto out = clip.timelineOut();
    if (!in || !out) return std::nullopt;
    const double at = jsRound(frame);
    if (*in < at && at < *out) return at;
    return std::nullopt;
}

// Hands the group's existing z values out again in the new order, so no z from outside the group
// appears. The group is expected highest z first. With A 3, B 2, C 1, moving C to index 0 gives C
// 3, A 2, B 1. An empty result means nothing changes: unknown id, non-finite index or same place.
std::vector<TrackZ> reorderZ(const std::vector<TrackZ>& group, std::string_view movedId,
                             double toIndex) {
    const auto moved =
        std::find_if(group.begin(), group.end(), [&](const TrackZ& t) { return t.id == movedId; });
    if (moved == group.end() || !std::isfinite(toIndex)) return {};
    const std::size_t from = std::size_t(moved - group.begin());
    // The group has at least the moved track here, so size() - 1 cannot wrap.
    const std::size_t to =
        std::size_t(std::clamp(jsRound(toIndex), 0.0, static_cast<double>(group.size() - 1)));
    if (to == from) return {};

    std::vector<const TrackZ*> order;
    order.reserve(group.size());
    for (const TrackZ& t : group) order.push_back(&t);
    const TrackZ* picked = order[from];
    // Removed before inserting, so `to` is the track's index in the finished order.
    order.erase(order.begin() + std::ptrdiff_t(from));
    order.insert(order.begin() + std::ptrdiff_t(to), picked);

    std::vector<double> slots;
    slots.reserve(group.size());
    for (const TrackZ& t : group) slots.push_back(t.z);
    std::sort(slots.begin(), slots.end(), std::greater<>());

    std::vector<TrackZ> changed;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i]->z != slots[i]) changed.push_back({order[i]->id, slots[i]});
    return changed;
}

std::string clipId(const Clip& clip, std::string_view fallback) {
    if (!clip.id().empty()) return clip.id();
    // A numeric id serves as its text before the fallback is tried.
    if (const Json* id = clip.find("id"); id && id->is_number())
        return formatNumber(id->get<double>());
    return std::string(fallback);
}

namespace {

// A text clip's words: its `text` (else `content`) when that is text, or the `content`
// (else `text`) inside it when it is an object.
std::string textClipLabel(const Clip& clip) {
    const Json* value = givenMember(clip.json(), "text");
    if (!value) value = givenMember(clip.json(), "content");
    if (value && value->is_string()) return value->get<std::string>();
    if (value && value->is_object()) {
        const Json* inner = givenMember(*value, "content");
        if (!inner) inner = givenMember(*value, "text");
        if (inner && inner->is_string()) return inner->get<std::string>();
    }
    return "text";
}

// The first whole character of a kind, as a label prefix.
std::string firstCharacter(std::string_view text) {
    std::string_view first = utf16Prefix(text, 1);
    if (first.empty()) first = utf16Prefix(text, 2);  // beyond U+FFFF: two code units
    return toValidUtf8(first);
}

// A track with no kind counts as video; a kind that is empty or not a string gets "x".
std::string trackPrefix(const Track& track) {
    const Json* kind = track.isObject() ? givenMember(track.fields(), "kind") : nullptr;
    if (!kind) return "v";
    if (!kind->is_string()) return "x";
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "video") return "v";
    if (k == "audio") return "a";
    if (k == "text") return "t";
    if (k.empty()) return "x";
    return firstCharacter(k);
}

}  // namespace

std::string clipLabel(const Clip& clip, const MediaNames* names) {
    if (clip.kind() == "text") return textClipLabel(clip);
    const std::string* mediaRef = stringMember(clip.json(), "media_ref");
    const std::string ref = mediaRef && !mediaRef->empty() ? *mediaRef
                            : !clip.kind().empty()         ? clip.kind()
                                                           : std::string("clip");
    // An entry with an empty name is ignored, and the label falls back to the last path segment.
    if (names) {
        if (const auto it = names->find(ref); it != names->end() && !it->second.empty())
            return it->second;
    }
    return std::string(lastPathSegment(ref));
}

// Numbers run per prefix in track order: video, audio, video gives v1, a1, v2. Other kinds share a
// counter when their first character matches, and labels shift when tracks are reordered.
std::vector<std::string> trackLabels(const std::vector<TrackPtr>& tracks) {
    std::map<std::string, int> counts;
    std::vector<std::string> labels;
    labels.reserve(tracks.size());
    for (const TrackPtr& track : tracks) {
        std::string prefix = trackPrefix(*track);
        const int n = ++counts[prefix];
        labels.push_back(std::move(prefix) + std::to_string(n));
    }
    return labels;
}

std::map<std::string, std::string, std::less<>> trackLabelById(
    const std::vector<TrackPtr>& tracks) {
    const std::vector<std::string> labels = trackLabels(tracks);
    std::map<std::string, std::string, std::less<>> byId;
    // Tracks without an id get no entry but still used up a number. For a repeated id the last
    // track's label stays.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (!tracks[i]->id().empty()) byId.insert_or_assign(tracks[i]->id(), labels[i]);
    return byId;
}

// The first match in track order wins.
std::optional<ClipWithTrack> findClipWithTrack(const std::vector<TrackPtr>& tracks,
                                               std::string_view clipId) {
    if (clipId.empty()) return std::nullopt;  // an id-less clip reads as "" too
    for (const TrackPtr& track : tracks)
        for (const ClipPtr& clip : track->clips())
            if (clip->id() == clipId) return ClipWithTrack{clip, track->id()};
    return std::nullopt;
}

}  // namespace reelmint
