/*
 * Checks a document and returns its problems as messages, in document order within each stage. The
 * first stage covers the canvas and the tracks' own fields; validateTimeline goes on to the clips
 * only when that stage reports nothing, because the clip checks convert times with the canvas
 * rate. For each track a TrackChecker turns stored times into seconds, compares each clip with the
 * one before it and appends to the caller's list. Times in clip messages are shown as frames,
 * whichever unit the document stores.
 */
#include "timeline/model/validation.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "lib/numbers.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"

namespace reelmint {

namespace {

using namespace std::string_view_literals;

// A parity mismatch at this distance from speed 1 is reported as a plain length mismatch.
constexpr double UNIT_SPEED_EPSILON = 1e-6;

// The keys the clip checks read, found in one pass over the clip's keys: a document of
// ten thousand clips is validated on every edit.
struct ClipKeys {
    // These point into the scanned clip, so they must not outlive it. nullptr means the key is
    // absent. A key stored as JSON null gives a real pointer, so a null timeline_in passes the
    // missing-field test in checkMedia and fails afterwards as an unreadable time.
    const Json* kind = nullptr;
    const Json* mediaRef = nullptr;
    const Json* timelineIn = nullptr;
    const Json* timelineOut = nullptr;
    const Json* sourceIn = nullptr;
    const Json* sourceOut = nullptr;
    const Json* speed = nullptr;
    const Json* loop = nullptr;
    const Json* stretch = nullptr;
    const Json* transition = nullptr;
};

// The clip must be an object, since the loop reads keys. Switching on the length first leaves at
// most two comparisons for a key, so a new key has to go under the case of its exact length:
// "transition_in" has 13 characters and sits under 13.
ClipKeys scanClip(const Json& clip) {
    ClipKeys keys;
    for (auto it = clip.begin(); it != clip.end(); ++it) {
        // Compared as views: constant-length compares the compiler inlines.
        const std::string_view key = it.key();
        const Json* value = &*it;
        switch (key.size()) {
            case 4:
                if (key == "kind"sv)
                    keys.kind = value;
                else if (key == "loop"sv)
                    keys.loop = value;
                break;
            case 5:
                if (key == "speed"sv) keys.speed = value;
                break;
            case 7:
                if (key == "stretch"sv) keys.stretch = value;
                break;
            case 9:
                if (key == "media_ref"sv)
                    keys.mediaRef = value;
                else if (key == "source_in"sv)
                    keys.sourceIn = value;
                break;
            case 10:
                if (key == "source_out"sv) keys.sourceOut = value;
                break;
            case 11:
                if (key == "timeline_in"sv) keys.timelineIn = value;
                break;
            case 12:
                if (key == "timeline_out"sv) keys.timelineOut = value;
                break;
            case 13:
                if (key == "transition_in"sv) keys.transition = value;
                break;
            default:
                break;
        }
    }
    return keys;
}

// The text of a string value; nullptr for anything else. Compared without building JSON.
const std::string* stringPtrAt(const Json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Stricter than jsonTruthy: the number 1 or the string "true" does not count.
bool isTrue(const Json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A stored time in seconds, as the seconds projection holds it: a number divided by the fps
// in a frames document, a time code read as seconds. nullopt for anything else.
std::optional<double> secondsOf(const Json* value, TimeBase base) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) {
        if (!isNum(*value)) return std::nullopt;
        const double stored = value->get<double>();
        // At 30 fps, a stored 45 is 1.5 s in a frames document and stays 45 s in a seconds
        // document.
        return base.frames ? stored / base.fps : stored;
    }
    if (!value->is_string()) return std::nullopt;
    // A time code that raises OpError or gives a non-finite result ends as nullopt, so the caller
    // reports it as a message and validation carries on.
    try {
        const double seconds = parseTimestamp(*value);
        if (std::isfinite(seconds)) return seconds;
    } catch (const OpError&) {
    }
    return std::nullopt;
}

// Seconds as the frame a message shows.
std::string framesText(double seconds, TimeBase base) {
    // At 30 fps both 1.5 s and 1.51 s read as 45, so two times in a message can look equal
    // although the check told them apart.
    return formatNumber(jsRound(seconds * base.fps));
}

// A value as JSON text, as it would read in the seconds projection (key `key`).
std::string projectedText(std::string_view key, const Json& value, TimeBase base) {
    if (!base.frames) return toJsonText(value, 0);
    // The conversion gets an object, so the value is wrapped under its key and front() takes the
    // single converted entry out again.
    Json holder = Json::object();
    holder[std::string(key)] = value;
    return toJsonText(toSecondsValue(holder, base.fps).front(), 0);
}

// The index counts from zero: a third track whose id is absent, empty or not a string is called
// "<track[2]>".
std::string trackLabel(const Track& track, std::size_t index) {
    const std::string& id = track.id();
    return id.empty() ? "<track[" + std::to_string(index) + "]>" : id;
}

// The clip the next one is compared with, in seconds.
struct Previous {
    // False until a clip with readable times has been met. A clip whose times cannot be read
    // leaves these values alone, so the next clip is compared with the last readable one.
    bool present = false;
    double start = 0;
    double end = 0;
};

// Checks the clips of one track in list order. It keeps references to the track and the message
// list, so both must outlive it, and it is meant for one run(), because the previous clip is
// remembered and not reset.
class TrackChecker {
public:
    TrackChecker(const Track& track, std::size_t index, TimeBase base,
                 std::vector<std::string>& out)
        : track_(track), index_(index), base_(base), out_(out) {}

    void run() {
        const std::vector<ClipPtr>& clips = track_.clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Json& clip = clips[i]->json();
            // Set before the first report for this clip, because tag() builds the message prefix
            // from it.
            clipIndex_ = i;
            if (!clip.is_object()) {
                report("must be an object");
                continue;
            }
            const ClipKeys keys = scanClip(clip);
            const std::string* kind = stringPtrAt(keys.kind);
            // A clip whose kind is missing, not a string or something else goes to checkMedia.
            // This test also guarantees the string that checkAudioOrText reads from keys.kind
            // without checking.
            const bool audioOrText = kind != nullptr && (*kind == "audio" || *kind == "text");
            if (audioOrText)
                checkAudioOrText(keys);
            else
                checkMedia(clip, keys);
        }
    }

private:
    std::string tag() const {
        return trackLabel(track_, index_) + ".clips[" + std::to_string(clipIndex_) + "]";
    }
    void report(const std::string& message) { out_.push_back(tag() + ": " + message); }
    std::string frames(double seconds) const { return framesText(seconds, base_); }

    void checkOverlap(double start) {
        // Only the last readable clip is compared, so the list is expected in time order. After a
        // clip ending at 3 s, a start at 3 s or later passes, as does an overlap of up to TOL; a
        // gap is not reported.
        if (previous_.present && start + TOL < previous_.end)
            report("timeline_in=" + frames(start) +
                   " overlaps previous clip (prev timeline_out=" + frames(previous_.end) + ").");
    }

    void checkAudioOrText(const ClipKeys& keys) {
        const std::string& kind = keys.kind->get_ref<const std::string&>();
        // Reported without returning, so the times of the same clip are still checked.
        if (kind == "audio" && (keys.mediaRef == nullptr || !keys.mediaRef->is_string()))
            report("audio clip missing 'media_ref'");
        const std::optional<double> start = secondsOf(keys.timelineIn, base_);
        const std::optional<double> end = secondsOf(keys.timelineOut, base_);
        if (!start || !end) {
            report(kind + " clip needs numeric timeline_in/timeline_out");
            return;
        }
        // A clip that ends before it starts is reported, yet it still takes part in the overlap
        // check and becomes the previous clip.
        if (*end <= *start) report("timeline_out must be > timeline_in");
        checkOverlap(*start);
        previous_ = {true, *start, *end};
    }

    void checkMedia(const Json& clip, const ClipKeys& keys) {
        const std::array<std::pair<const Json*, const char*>, 3> required{{
            {keys.mediaRef, "media_ref"},
            {keys.timelineIn, "timeline_in"},
            {keys.timelineOut, "timeline_out"},
        }};
        bool missing = false;
        // All the missing fields are reported before the return, so one run names them together.
        for (const auto& [value, name] : required) {
            if (value != nullptr) continue;
            report(std::string("missing field '") + name + "'");
            missing = true;
        }
        if (missing) return;

        const std::optional<double> start = secondsOf(keys.timelineIn, base_);
        const std::optional<double> end = secondsOf(keys.timelineOut, base_);
        if (!start || !end) {
            report("timeline_in/timeline_out must be a number or MM:SS.sss string");
            return;
        }
        if (*start < 0) report("timeline_in=" + frames(*start) + " must be >= 0");
        if (*end <= *start)
            report("timeline_out=" + frames(*end) + " must be > timeline_in=" + frames(*start));

        // Stills may carry no source window at all.
        if (keys.sourceIn != nullptr || keys.sourceOut != nullptr) {
            // When just one of the two keys is present, the other comes back as nullopt and is
            // reported like an unreadable value.
            const std::optional<double> sourceIn = secondsOf(keys.sourceIn, base_);
            const std::optional<double> sourceOut = secondsOf(keys.sourceOut, base_);
            if (!sourceIn || !sourceOut) {
                report("source_in/source_out must be a number or MM:SS.sss string");
                // The timeline times were readable, so the next clip is still compared with this
                // one, although this clip's own transition and overlap checks are skipped.
                previous_ = {true, *start, *end};
                return;
            }
            checkSourceWindow(keys, *start, *end, *sourceIn, *sourceOut);
        }

        if (keys.transition != nullptr) {
            // A transition that parses replaces the overlap check, since the two clips may overlap
            // under it. One that does not parse is treated as absent, and the clip must then pass
            // checkOverlap.
            if (const std::optional<double> duration = transitionSeconds(clip)) {
                checkTransition(*start, *end, *duration);
                previous_ = {true, *start, *end};
                return;
            }
        }
        checkOverlap(*start);
        previous_ = {true, *start, *end};
    }

    void checkSourceWindow(const ClipKeys& keys, double start, double end, double sourceIn,
                           double sourceOut) {
        double speed = 1;
        // An absent or null speed means 1. Any other value must be a number above zero, because
        // the span is divided by it below.
        if (keys.speed != nullptr && !keys.speed->is_null()) {
            if (!isNum(*keys.speed)) {
                report("speed must be a number (got " + projectedText("speed", *keys.speed, base_) +
                       ")");
                return;
            }
            speed = keys.speed->get<double>();
            if (speed <= 0) {
                report("speed=" + formatNumber(speed) + " must be > 0");
                return;
            }
        }
        if (sourceIn < 0) report("source_in=" + frames(sourceIn) + " must be >= 0");
        if (sourceOut <= sourceIn)
            report("source_out=" + frames(sourceOut) + " must be > source_in=" + frames(sourceIn));
        // A looped or stretched clip need not match its source length, so the comparison below
        // does not apply to it.
        if (isTrue(keys.loop) || isTrue(keys.stretch)) return;

        const double span = sourceOut - sourceIn;
        // A source from 2 s to 8 s at speed 2 has a span of 6 s and plays for 3 s, so the clip
        // must last 3 s on the timeline, give or take TOL.
        const double played = span / speed;
        const double length = end - start;
        if (!(std::abs(played - length) > TOL)) return;
        // The second form spells out the division. At 30 fps, that source on a 4 s clip reads
        // "180/2 = 90 frames != timeline duration (120 frames)".
        if (std::abs(speed - 1) <= UNIT_SPEED_EPSILON)
            report("source duration (" + frames(span) + " frames) != timeline duration (" +
                   frames(length) + " frames); renderer does not stretch.");
        else
            report("(source_out-source_in)/speed = " + frames(span) + "/" + formatNumber(speed) +
                   " = " + frames(played) + " frames != timeline duration (" + frames(length) +
                   " frames).");
    }

    // The transition's duration in seconds, when it parses as a transition there.
    std::optional<double> transitionSeconds(const Json& clip) const {
        const std::optional<Transition> transition = parseTransitionIn(clip);
        if (!transition) return std::nullopt;
        // The duration is in the document's own unit: in a frames document, 15 at 30 fps becomes
        // 0.5 s.
        const double seconds =
            base_.frames ? transition->duration / base_.fps : transition->duration;
        // Tested again after the division, which can round an extremely small duration to 0.
        if (!(seconds > 0)) return std::nullopt;
        return seconds;
    }

    // Any geometry between the two clips is accepted; only the length is capped.
    void checkTransition(double start, double end, double duration) {
        // True for the first clip of a track, and also when no clip before this one had readable
        // times.
        if (!previous_.present) {
            report("transition_in needs a preceding clip on the same track.");
            return;
        }
        // The cap applies to both clips, each with TOL of slack. A 20-frame transition between
        // clips of 15 and 60 frames is reported, since it outlasts the shorter one.
        if (duration > end - start + TOL || duration > previous_.end - previous_.start + TOL)
            report("transition_in.duration=" + frames(duration) +
                   " exceeds a clip's length (crossfade can't be longer than either clip).");
    }

    const Track& track_;
    std::size_t index_;
    TimeBase base_;
    std::vector<std::string>& out_;
    std::size_t clipIndex_ = 0;
    Previous previous_;
};

// Used only in the messages about kind and z, where an id of another type is still shown: the
// number 7 appears as 7, and an absent or null id as "?".
std::string trackIdForKind(const Track& track) {
    const Json* id = track.find("id");
    if (id == nullptr || id->is_null()) return "?";
    return id->is_string() ? id->get<std::string>() : toJsonText(*id, 0);
}

void checkTrackFields(const Track& track, std::size_t index, TimeBase base,
                      std::unordered_set<std::string>& seenIds, std::vector<std::string>& out) {
    const std::string at = "tracks[" + std::to_string(index) + "]";
    if (!track.isObject()) {
        out.push_back(at + " is not an object");
        return;
    }
    const Json* id = track.find("id");
    // Only usable ids enter seenIds, which is shared by the whole track loop. Three tracks with
    // the same id give two messages, one for each repeat.
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
        out.push_back(at + ".id must be a non-empty string");
    else if (!seenIds.insert(id->get<std::string>()).second)
        out.push_back("duplicate track id '" + id->get<std::string>() + "'");

    const std::string named = at + " (id='" + trackIdForKind(track) + "'): ";
    const Json* kind = track.find("kind");
    const std::string* kindText = stringPtrAt(kind);
    if (kindText == nullptr ||
        (*kindText != "video" && *kindText != "audio" && *kindText != "text"))
        out.push_back(named + "kind must be video/audio/text (got " +
                      (kind == nullptr ? "undefined" : projectedText("kind", *kind, base)) + ")");

    const Json* z = track.find("z");
    if (z == nullptr || !isNum(*z)) out.push_back(named + "z must be a number");
}

bool isPositive(const Json& canvas, const char* key) {
    const auto it = canvas.find(key);
    // An infinite size or rate would turn every time into 0 s and every frame into NaN.
    return it != canvas.end() && isNum(*it) && it->get<double>() > 0 &&
           std::isfinite(it->get<double>());
}

}  // namespace

TimeBase timeBaseOf(const Timeline& timeline) {
    return {canvasFps(timeline), countsFrames(timeline)};
}

std::vector<std::string> validateTimelineShape(const Timeline* timeline) {
    if (timeline == nullptr) return {"timeline must be an object"};
    const Json& canvas = timeline->canvas();
    if (!canvas.is_object()) return {"timeline.canvas missing or not an object"};
    // The first bad key is returned alone, tried in the order width, height, fps; problems in the
    // tracks are collected instead.
    for (const char* key : {"width", "height", "fps"})
        if (!isPositive(canvas, key))
            return {std::string("timeline.canvas.") + key + " must be a positive number"};
    if (!timeline->hasTrackList()) return {"timeline.tracks must be a list"};

    std::vector<std::string> out;
    // Taken after the canvas loop, so the stored fps has already been found positive and finite.
    const TimeBase base = timeBaseOf(*timeline);
    std::unordered_set<std::string> seenIds;
    const std::vector<TrackPtr>& tracks = timeline->tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i)
        checkTrackFields(*tracks[i], i, base, seenIds, out);
    return out;
}

// Can check one track by itself; the caller supplies the time base, whose fps must be usable as a
// divisor. A track that is not an object gives no message here, because checkTrackFields reports
// it.
std::vector<std::string> validateTrackClips(const Track& track, std::size_t index, TimeBase base) {
    std::vector<std::string> out;
    if (!track.isObject()) return out;
    // A track without a clips key is accepted and simply has nothing to check; only a value of
    // another type is an error.
    if (track.find("clips") != nullptr && !track.hasClipList()) {
        out.push_back(trackLabel(track, index) + ": clips must be a list");
        return out;
    }
    TrackChecker(track, index, base, out).run();
    return out;
}

std::vector<std::string> validateTimeline(const Timeline* timeline) {
    std::vector<std::string> out = validateTimelineShape(timeline);
    // Past this point the timeline is known to be non-null, with a usable canvas and a track list.
    if (!out.empty()) return out;
    const TimeBase base = timeBaseOf(*timeline);
    const std::vector<TrackPtr>& tracks = timeline->tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::vector<std::string> messages = validateTrackClips(*tracks[i], i, base);
        out.insert(out.end(), std::make_move_iterator(messages.begin()),
                   std::make_move_iterator(messages.end()));
    }
    return out;
}

}  // namespace reelmint
