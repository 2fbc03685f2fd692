/*
 * Converts times between project frames and seconds, for single caller values and for whole
 * documents. One recursive walk finds the time keys and keyframe lists, and a small direction
 * object decides what happens to each number, so both directions touch the same places. Documents
 * are rebuilt node by node with the rate read from their own canvas, and the units key decides
 * whether a conversion applies at all. The seconds view can also be built from an earlier one,
 * reusing the nodes the two documents share.
 */
#include "timeline/model/time_units.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

constexpr double DEFAULT_FPS = 30;
constexpr std::array<std::string_view, 5> TIME_KEYS{"source_in", "source_out", "timeline_in",
                                                    "timeline_out", "duration"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-]? then digits with an optional fraction, or a bare fraction (".5").
bool isPlainDecimal(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    std::size_t i = 0;
    // Digits are counted on each side of the point so that a lone sign or "." is refused, while
    // "5." and ".5" both pass.
    std::size_t whole = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++whole;
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++fraction;
    }
    return i == s.size() && (whole > 0 || fraction > 0);
}

// Two or three ":"-separated numbers, each strictly parsed (an empty part is no number).
std::optional<double> parseTimeCode(std::string_view s) {
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = s.find(':');
        // Tested before the store, so a fourth part ends the parse instead of writing past the
        // array.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = s.substr(0, colon);
        if (colon == std::string_view::npos) break;
        s.remove_prefix(colon + 1);
    }
    if (count < 2) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<double> part = parseNumber(parts[i]);
        if (!part || !std::isfinite(*part)) return std::nullopt;
        // Each step moves the total up one unit of sixty: "2:05:10" goes 2, then 125, then 7510.
        // Parts are not limited to 59, so "0:90" gives 90.
        total = total * 60 + *part;
    }
    // Finite parts can still overflow once multiplied by 60, so the total needs its own test.
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

// What a message shows of a caller's value: a string as it is, anything else as JSON.
std::string shown(const Json& value) {
    return value.is_string() ? value.get<std::string>() : toJsonText(value, 0);
}

[[noreturn]] void refuseRange(const std::string& shownValue) {
    throw OpError("time value must be a finite frame count within ±" + std::to_string(MAX_FRAME) +
                  ", got " + shownValue);
}

std::int64_t roundFrames(double frames) {
    // NaN compares false with the bound, so the finite test has to catch it. Both tests come
    // before the conversion to an integer.
    if (!std::isfinite(frames) || std::abs(frames) > static_cast<double>(MAX_FRAME))
        refuseRange(formatNumber(frames));
    return roundToInt(frames);
}

// An optional sign and digits.
std::optional<std::int64_t> parseWholeFrames(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    // An empty optional means the text is not a whole number and leaves the wording of the error
    // to the caller; digits that are out of range throw from here instead.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    std::uint64_t frames = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frames);
    // The sign was taken off above, so one limit serves both directions. Digits too long for 64
    // bits come back as an error from from_chars and get the same refusal as a value just past the
    // limit.
    if (error != std::errc() || frames > static_cast<std::uint64_t>(MAX_FRAME))
        refuseRange(std::string(text));
    const auto whole = static_cast<std::int64_t>(frames);
    return negative ? -whole : whole;
}

bool isTimeKey(std::string_view key) {
    for (std::string_view k : TIME_KEYS)
        if (k == key) return true;
    return false;
}

bool isKeyframeList(const Json& value) {
    // An empty array is not taken for keyframes, and one entry without "t" disqualifies the whole
    // list, which is then walked as an ordinary array.
    if (!value.is_array() || value.empty()) return false;
    for (const Json& item : value)
        if (!item.is_object() || !item.contains("t")) return false;
    return true;
}

// The walk both directions share: every value at a time key, at any depth, goes through
// `dir.time` (nullopt leaves it to the walk), every numeric keyframe `t` through
// `dir.keyTime` and each keyframe list through `dir.keys`; all else is copied.
template <class Direction>
Json mapTimes(const Json& value, const Direction& dir);

template <class Direction>
Json mapMember(const std::string& key, const Json& value, const Direction& dir) {
    // A time key whose value the direction declines falls through, so a "duration" that holds
    // keyframes or an object is still converted inside.
    if (isTimeKey(key))
        if (std::optional<Json> mapped = dir.time(value)) return std::move(*mapped);
    if (isKeyframeList(value)) {
        Json keys = Json::array();
        for (const Json& item : value) {
            Json copy = item;
            // isKeyframeList has checked that "t" is present, so this lookup adds no key. The rest
            // of the keyframe is copied without being walked, so a time key nested in it keeps its
            // value.
            Json& t = copy["t"];
            if (t.is_number()) t = dir.keyTime(t.get<double>());
            keys.push_back(std::move(copy));
        }
        return dir.keys(std::move(keys));
    }
    return mapTimes(value, dir);
}

template <class Direction>
Json mapTimes(const Json& value, const Direction& dir) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = mapMember(it.key(), *it, dir);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        // Elements go to mapTimes and not to mapMember, so a keyframe list is recognised only as
        // the value of an object's key, not as an element of another array.
        for (const Json& item : value) out.push_back(mapTimes(item, dir));
        return out;
    }
    return value;
}

// A node's own keys; the placeholder of its list of children stays as it is.
template <class Direction>
Json mapFields(const Json& fields, const std::string& listKey, const Direction& dir) {
    if (!fields.is_object()) return mapTimes(fields, dir);
    Json out = Json::object();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Only an array counts as the placeholder. Another shape under the list key is converted
        // like an ordinary member.
        if (it.key() == listKey && it->is_array())
            out[it.key()] = Json::array();
        else
            out[it.key()] = mapMember(it.key(), *it, dir);
    }
    return out;
}

// The document rebuilt node by node. The track and clip lists are structure, never
// keyframe lists, whatever keys their entries carry: they are converted entry by entry.
// One track rebuilt, each clip by `clipOf(const ClipPtr&)`.
template <class Direction, class ClipOf>
TrackPtr mapTrack(const Track& track, const Direction& dir, ClipOf&& clipOf) {
    Json fields = mapFields(track.fields(), "clips", dir);
    // Without a clip list there are no child nodes to convert, and the track is rebuilt from its
    // own keys alone.
    if (!track.hasClipList()) return Track::fromJson(std::move(fields));
    std::vector<ClipPtr> clips;
    clips.reserve(track.clips().size());
    // clipOf receives the pointer, not the clip, because the incremental seconds view looks clips
    // up by address.
    for (const ClipPtr& clip : track.clips()) clips.push_back(clipOf(clip));
    return Track::make(std::move(fields), std::move(clips));
}

template <class Direction, class ClipOf, class Finish>
TimelinePtr mapDocument(const Timeline& timeline, const Direction& dir, ClipOf&& clipOf,
                        Finish&& finish) {
    std::vector<TrackPtr> tracks;
    tracks.reserve(timeline.tracks().size());
    for (const TrackPtr& track : timeline.tracks())
        tracks.push_back(mapTrack(*track, dir, [&](const ClipPtr& clip) { return clipOf(*clip); }));
    Json fields = mapFields(timeline.fields(), "tracks", dir);
    // Runs after the fields are converted and before the node is built, which is where the callers
    // remove or rewrite units.
    finish(fields);
    if (!timeline.hasTrackList()) return Timeline::fromJson(std::move(fields));
    return Timeline::make(std::move(fields), std::move(tracks));
}

// Frames to seconds: numbers divided by the fps.
struct ToSeconds {
    double fps;
    std::optional<Json> time(const Json& value) const {
        // Strings are declined and copied unchanged, so a time code stored in a frames document
        // stays text in the seconds view.
        if (!value.is_number()) return std::nullopt;
        return Json(value.get<double>() / fps);
    }
    Json keyTime(double t) const { return t / fps; }
    Json keys(Json rows) const { return rows; }
};

// Seconds to whole frames: numbers and time codes, rounded; keys rounded onto one frame
// collapse to the last.
struct ToFrames {
    double fps;
    std::optional<Json> time(const Json& value) const {
        double seconds = 0;
        if (value.is_number()) {
            seconds = value.get<double>();
        } else if (value.is_string()) {
            try {
                seconds = parseTimestamp(value);
            } catch (const OpError&) {
                return std::nullopt;  // left as it is, for validation to report
            }
        } else {
            return std::nullopt;
        }
        // At 30 fps, 0.51 seconds is 15.3 frames and becomes 15.
        const double frames = jsRound(seconds * fps);
        // A finite but huge number of seconds can overflow when multiplied by the fps; the stored
        // value is then kept.
        if (!std::isfinite(frames)) return std::nullopt;
        return jsonNumber(frames);
    }
    Json keyTime(double t) const { return jsonNumber(jsRound(t * fps)); }
    // Rounding can put two keys on one frame: at 30 fps, 1.00 and 1.01 seconds both become 30.
    // That is why the list is normalized after the times are mapped.
    Json keys(Json rows) const { return normalizeKeyframes(rows); }
};

// Takes a clip in seconds. At 10 fps and speed 1, timeline 0 to 1.04 becomes 0 to 10, while source
// 0.04 to 1.08 becomes 0 to 11, one frame too long; deriving gives 0 + 10 = 10. The derivation has
// to read the converted clip, because on seconds it would round the span to a whole second.
ClipPtr framesClip(const Clip& clip, double fps) {
    ClipPtr converted = Clip::make(mapTimes(clip.json(), ToFrames{fps}));
    // Rounded apart, the two ends of a source window can miss the span by a frame, more
    // than the parity check allows at low rates; the commit derives it this way anyway.
    if (const std::optional<double> sourceOut = derivedSourceOut(*converted))
        return converted->with("source_out", jsonNumber(*sourceOut));
    return converted;
}

}  // namespace

bool isNum(const Json& value) {
    return value.is_number() && !std::isnan(value.get<double>());
}

bool isNum(double value) {
    return !std::isnan(value);
}

double canvasFps(const Timeline& timeline) {
    return canvasFps(timeline.fields());
}

double canvasFps(const Json& documentFields) {
    const auto found =
        documentFields.is_object() ? documentFields.find("canvas") : documentFields.end();
    if (found == documentFields.end()) return DEFAULT_FPS;
    const Json& canvas = *found;
    if (!canvas.is_object()) return DEFAULT_FPS;
    const auto it = canvas.find("fps");
    if (it == canvas.end()) return DEFAULT_FPS;
    std::optional<double> fps;
    if (it->is_number())
        fps = it->get<double>();
    else if (it->is_string())
        fps = parseNumber(it->get_ref<const std::string&>());
    // The comparison also turns away NaN. The rate is not rounded, so a stored 29.97 is used as it
    // is.
    return fps && *fps > 0 ? *fps : DEFAULT_FPS;
}

bool countsFrames(const Timeline& timeline) {
    const Json* units = timeline.find("units");
    return units != nullptr && units->is_string() &&
           toLower(units->get_ref<const std::string&>()) == "frames";
}

bool countsSeconds(const Timeline& timeline) {
    // A document without units answers false here and in countsFrames, so both conversions hand it
    // back unchanged.
    return timeline.find("units") != nullptr && !countsFrames(timeline);
}

double parseTimestamp(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string_view text = jsTrim(value.get_ref<const std::string&>());
        if (isPlainDecimal(text)) return *parseNumber(text);
        if (const auto seconds = parseTimeCode(text)) return *seconds;
    }
    throw OpError("bad time code: " + shown(value));
}

std::int64_t toFrames(const Json& value, double fps) {
    if (value.is_boolean())
        throw OpError(std::string("time value must be an integer frame count, got bool ") +
                      (value.get<bool>() ? "true" : "false"));
    // Must come before the signed test, which is also true for unsigned values. Read as signed, a
    // count above the int64 range could wrap to a small negative number and slip past the limit.
    if (value.is_number_unsigned()) {
        const auto frames = value.get<std::uint64_t>();
        if (frames > static_cast<std::uint64_t>(MAX_FRAME)) refuseRange(std::to_string(frames));
        return static_cast<std::int64_t>(frames);
    }
    if (value.is_number_integer()) {
        const auto frames = value.get<std::int64_t>();
        if (frames > MAX_FRAME || frames < -MAX_FRAME) refuseRange(std::to_string(frames));
        return frames;
    }
    if (value.is_number_float()) return roundFrames(value.get<double>());
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The colon alone selects seconds: "1:30" at 24 fps is 90 x 24 = 2160 frames, while "90"
        // is read below as 90 frames.
        if (text.find(':') != std::string::npos) return roundFrames(parseTimestamp(value) * fps);
        // A fractional string such as "12.5" is refused here, although the number 12.5 is accepted
        // and rounded above.
        if (const auto frames = parseWholeFrames(jsTrim(text))) return *frames;
        throw OpError("time must be an integer frame count, got " + toJsonText(value, 0) +
                      ". Times are PROJECT FRAMES at the canvas fps, not seconds — pass a whole "
                      "number of frames (seconds x fps).");
    }
    throw OpError(std::string("time value must be an integer frame count, got ") +
                  value.type_name());
}

Json toSecondsValue(const Json& value, double fps) {
    // There is no units check, so the value must be in frames; a second pass would divide it
    // again.
    return mapTimes(value, ToSeconds{fps});
}

TimelinePtr toSecondsView(const TimelinePtr& timeline) {
    if (!timeline || !countsFrames(*timeline)) return timeline;
    const ToSeconds dir{canvasFps(*timeline)};
    return mapDocument(
        *timeline, dir, [&](const Clip& clip) { return Clip::make(mapTimes(clip.json(), dir)); },
        [](Json& fields) { fields.erase("units"); });
}

TimelinePtr toSecondsView(const TimelinePtr& timeline, const TimelinePtr& previous,
                          const TimelinePtr& previousView) {
    if (!timeline || !countsFrames(*timeline)) return timeline;
    // The same pointer means the same document, so the earlier view is returned whole. A null
    // previousView goes on to the full conversion.
    if (timeline == previous && previousView) return previousView;
    const double fps = canvasFps(*timeline);
    // The previous view is usable only as the node-for-node image of `previous` at this fps.
    const bool parallel = previous && previousView && countsFrames(*previous) &&
                          canvasFps(*previous) == fps && previous->hasTrackList() &&
                          previousView->tracks().size() == previous->tracks().size();
    if (!parallel) return toSecondsView(timeline);
    const auto& oldTracks = previous->tracks();
    const auto& oldViews = previousView->tracks();
    // Views are paired with clips by index below, so the list lengths must agree or the lookup
    // would read past the shorter one.
    for (std::size_t i = 0; i < oldTracks.size(); ++i)
        if (oldViews[i]->clips().size() != oldTracks[i]->clips().size())
            return toSecondsView(timeline);

    // Nodes are matched by address, which stands for equal content as long as nodes are replaced
    // on edit and not changed in place. The caller's `previous` keeps the old nodes alive, so a
    // new node cannot take over one of these addresses.
    std::unordered_map<const Track*, std::size_t> oldTrackAt;
    oldTrackAt.reserve(oldTracks.size());
    for (std::size_t i = 0; i < oldTracks.size(); ++i) oldTrackAt.emplace(oldTracks[i].get(), i);
    std::unordered_set<std::size_t> reused;
    for (const TrackPtr& track : timeline->tracks())
        if (const auto it = oldTrackAt.find(track.get()); it != oldTrackAt.end())
            reused.insert(it->second);
    // Clips of the tracks that changed, by node: an edit keeps most of a track's clips.
    std::unordered_map<const Clip*, ClipPtr> oldClipViews;
    for (std::size_t i = 0; i < oldTracks.size(); ++i) {
        // Tracks reused whole need no clip lookup, which keeps the map down to what changed. A
        // clip that also appears in a changed track is then converted afresh, with the same values
        // but without sharing its node.
        if (reused.contains(i)) continue;
        const auto& clips = oldTracks[i]->clips();
        for (std::size_t j = 0; j < clips.size(); ++j)
            oldClipViews.emplace(clips[j].get(), oldViews[i]->clips()[j]);
    }

    const ToSeconds dir{fps};
    std::vector<TrackPtr> tracks;
    tracks.reserve(timeline->tracks().size());
    for (const TrackPtr& track : timeline->tracks()) {
        if (const auto it = oldTrackAt.find(track.get()); it != oldTrackAt.end()) {
            // The index is the track's old position, so tracks that were reordered, or pushed
            // along by an insertion, still find their views.
            tracks.push_back(oldViews[it->second]);
            continue;
        }
        tracks.push_back(mapTrack(*track, dir, [&](const ClipPtr& clip) {
            // The map spans all the old tracks that were not reused, so a clip moved from one
            // changed track to another keeps its seconds node.
            const auto it = oldClipViews.find(clip.get());
            return it != oldClipViews.end() ? it->second : Clip::make(mapTimes(clip->json(), dir));
        }));
    }
    // The timeline's own keys are converted on each call; only tracks and clips are shared.
    Json fields = mapFields(timeline->fields(), "tracks", dir);
    fields.erase("units");
    if (!timeline->hasTrackList()) return Timeline::fromJson(std::move(fields));
    return Timeline::make(std::move(fields), std::move(tracks));
}

TimelinePtr toFramesDocument(const TimelinePtr& timeline) {
    if (!timeline || !countsSeconds(*timeline)) return timeline;
    const double fps = canvasFps(*timeline);
    // Writing units as "frames" also makes countsSeconds false for the result, so passing it in
    // again returns it unchanged instead of multiplying the times twice.
    return mapDocument(
        *timeline, ToFrames{fps}, [&](const Clip& clip) { return framesClip(clip, fps); },
        [](Json& fields) { fields["units"] = "frames"; });
}

}  // namespace reelmint
