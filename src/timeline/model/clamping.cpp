/*
 * Brings out-of-range numbers of clips back within their limits and describes the corrections in
 * text notes. The work runs from timeline to track to clip, where ClipClamper reads the JSON,
 * collects a list of changes and applies them to a copy. A level without changes returns the very
 * pointer it was given, and the level above compares pointers to decide whether it must rebuild.
 * Notes travel up the same way, gaining the track id and clip index at track level.
 */
#include "timeline/model/clamping.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "lib/json.h"
#include "lib/numbers.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

using namespace std::string_view_literals;

constexpr double MAX_CROP_SIDE = 0.98;
// An opposite pair summing to this or more is scaled down to MAX_CROP_SIDE in total, so at
// least 2 % of the frame stays visible.
constexpr double MAX_CROP_PAIR = 0.99;

// One clamped number: `key` of the clip, or `sub` inside the object at `key`.
struct Change {
    // Both views point at string literals, so a Change outlives the method that recorded it. Views
    // of keys taken from the clip's JSON would tie it to that data.
    std::string_view key;
    std::string_view sub;  // empty for a top-level number
    double value;
};

// Call run() once, then changed(), and apply() if there are changes. The clip is held by reference
// and must be an object that outlives the clamper, since run() reads member names through
// it.key().
class ClipClamper {
public:
    ClipClamper(const Json& clip, std::optional<double> span) : clip_(clip), span_(span) {}

    // Reads the clip once and records what must change, in the fixed order of the knobs.
    void run() {
        // The knobs are collected first and handled afterwards, so the order of the notes doesn't
        // depend on the order of keys in the clip.
        const Json* opacity = nullptr;
        const Json* volume = nullptr;
        const Json* glow = nullptr;
        const Json* crop = nullptr;
        const Json* duck = nullptr;
        const Json* fade = nullptr;
        // Most keys are no knob: the length alone rules them out.
        for (auto it = clip_.begin(); it != clip_.end(); ++it) {
            // Compared as views: constant-length compares the compiler inlines.
            const std::string_view key = it.key();
            const Json* value = &*it;
            // A new knob has to go under the case of its own name's length, or it is never seen.
            switch (key.size()) {
                case 4:
                    if (key == "glow"sv)
                        glow = value;
                    else if (key == "crop"sv)
                        crop = value;
                    else if (key == "duck"sv)
                        duck = value;
                    else if (key == "fade"sv)
                        fade = value;
                    break;
                case 6:
                    if (key == "volume"sv) volume = value;
                    break;
                case 7:
                    if (key == "opacity"sv) opacity = value;
                    break;
                default:
                    break;
            }
        }
        if (opacity != nullptr) bound(*opacity, "opacity", {}, 0, 1);
        // Volume has a floor and no ceiling here: -1 becomes 0, while 3.5 is left as it is.
        if (volume != nullptr) atLeast(*volume, "volume", {}, 0);
        if (glow != nullptr) clampGlow(*glow);
        // clampCrop reads member names, which a list or a plain value doesn't have, hence the
        // object check.
        if (crop != nullptr && crop->is_object()) clampCrop(*crop);
        if (duck != nullptr && duck->is_object()) {
            if (const Json* ratio = member(*duck, "ratio")) atLeast(*ratio, "duck", "ratio", 1);
            if (const Json* threshold = member(*duck, "threshold"))
                bound(*threshold, "duck", "threshold", 0.001, 1);
        }
        // Without a known span there is nothing to measure fades against, so they stay as stored,
        // negative ones included.
        if (fade != nullptr && fade->is_object() && span_) {
            for (const char* side : {"in", "out"}) {
                const Json* value = member(*fade, side);
                if (value == nullptr || !isNum(*value)) continue;
                const double old = value->get<double>();
                // Each side is held to the full span by itself, so the two fades may still
                // overlap: with a span of 50, in 80 becomes 50 and out 40 stays 40.
                note("fade", side, old, clampFadeFrames(old, *span_));
            }
        }
    }

    bool changed() const { return !changes_.empty(); }
    // A mutable reference, so that clampClipValues can move the notes out when it is done with the
    // clamper.
    std::vector<std::string>& notes() { return notes_; }

    Json apply() const {
        Json copy = clip_;
        for (const Change& change : changes_) {
            // Changes are recorded just for members found in the clip, so operator[] finds an
            // existing entry here and adds no new key.
            Json& target = copy[std::string(change.key)];
            if (change.sub.empty())
                target = jsonNumber(change.value);
            else
                target[std::string(change.sub)] = jsonNumber(change.value);
        }
        return copy;
    }

private:
    static const Json* member(const Json& object, std::string_view key) {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // The note's label is the key, or "<key>.<sub>" for a number inside an object.
    void note(std::string_view key, std::string_view sub, double old, double next) {
        // A number already in range leaves neither a change nor a note, which is what lets an
        // unaltered clip keep its pointer.
        if (next == old) return;
        changes_.push_back({key, sub, next});
        std::string label(key);
        if (!sub.empty()) label.append(".").append(sub);
        notes_.push_back(label + " " + formatNumber(old) + "->" + formatNumber(next));
    }

    void bound(const Json& value, std::string_view key, std::string_view sub, double low,
               double high) {
        // Whatever isNum turns down is left as stored and gets no note. `low` must not exceed
        // `high`, as std::clamp requires.
        if (!isNum(value)) return;
        const double old = value.get<double>();
        note(key, sub, old, std::clamp(old, low, high));
    }

    void atLeast(const Json& value, std::string_view key, std::string_view sub, double low) {
        if (!isNum(value)) return;
        const double old = value.get<double>();
        note(key, sub, old, std::max(old, low));
    }

    // Glow comes in two forms: a plain number, which is the amount itself, or an object with
    // amount and opacity. Both forms share the 0 to 100 range for the amount.
    void clampGlow(const Json& glow) {
        if (isNum(glow)) {
            bound(glow, "glow", {}, 0, 100);
        } else if (glow.is_object()) {
            if (const Json* amount = member(glow, "amount"))
                bound(*amount, "glow", "amount", 0, 100);
            if (const Json* opacity = member(glow, "opacity"))
                bound(*opacity, "glow", "opacity", 0, 1);
        }
    }

    // Works in two passes, since the pair check needs sides that are already clamped. Left 1.5 and
    // right 0.98 first become 0.98 each; their sum of 1.96 is too much, so both are scaled to 0.98
    // * 0.98 / 1.96 = 0.49.
    void clampCrop(const Json& crop) {
        constexpr std::array<std::string_view, 4> SIDES{"left", "top", "right", "bottom"};
        std::array<const Json*, 4> found{};
        for (auto it = crop.begin(); it != crop.end(); ++it)
            for (std::size_t i = 0; i < SIDES.size(); ++i)
                if (it.key() == SIDES[i]) found[i] = &*it;
        std::array<std::optional<double>, 4> sides;
        for (std::size_t i = 0; i < SIDES.size(); ++i) {
            if (found[i] == nullptr || !isNum(*found[i])) continue;
            const double old = found[i]->get<double>();
            const double next = std::clamp(old, 0.0, MAX_CROP_SIDE);
            note("crop", SIDES[i], old, next);
            // Stored even when the clamp changed nothing, because an in-range side still counts
            // towards its pair. Missing or non-numeric sides stay empty.
            sides[i] = next;
        }
        // Pairs: (left, right) and (top, bottom).
        for (const auto& [a, b] : {std::pair<std::size_t, std::size_t>{0, 2}, {1, 3}}) {
            if (!sides[a] || !sides[b]) continue;
            // Taken once before either side is scaled, so both shrink by the same factor and keep
            // their ratio. It is at least MAX_CROP_PAIR below, so the division can't be by zero.
            const double sum = *sides[a] + *sides[b];
            if (sum < MAX_CROP_PAIR) continue;
            for (std::size_t side : {a, b}) {
                const double scaled = *sides[side] * MAX_CROP_SIDE / sum;
                setCrop(SIDES[side], scaled);
            }
            notes_.push_back("crop." + std::string(SIDES[a]) + "+" + std::string(SIDES[b]) +
                             " scaled to <1");
        }
    }

    // A crop side set again after its own clamp: the later value wins.
    void setCrop(std::string_view side, double value) {
        // Overwriting the earlier entry keeps one change per side. A side that was in range has no
        // entry yet and gets one at the end. No note is written here; the pair's shared note
        // covers both sides.
        for (Change& change : changes_)
            if (change.key == "crop" && change.sub == side) {
                change.value = value;
                return;
            }
        changes_.push_back({"crop", side, value});
    }

    const Json& clip_;
    std::optional<double> span_;
    std::vector<Change> changes_;
    std::vector<std::string> notes_;
};

// The result may be zero or negative when the clip ends at or before its start; clampFadeFrames
// copes with that.
std::optional<double> spanOf(const Clip& clip) {
    const std::optional<double> in = clip.timelineIn();
    const std::optional<double> out = clip.timelineOut();
    if (!in || !out || !isNum(*in) || !isNum(*out)) return std::nullopt;
    return *out - *in;
}

}  // namespace

double clampFadeFrames(double frames, double spanFrames) {
    // The inner max turns a negative span into 0, so the result can't drop below zero. Frames 80
    // in a span of 50 give 50, -5 gives 0, and any length in a span of -10 gives 0.
    return std::min(std::max(frames, 0.0), std::max(0.0, spanFrames));
}

ClipClamp clampClipValues(const ClipPtr& clip, std::optional<double> spanFrames) {
    // A null clip or one that isn't an object passes through as it came, with no notes.
    if (!clip || !clip->isObject()) return {clip, {}};
    ClipClamper clamper(clip->json(), spanFrames);
    clamper.run();
    // Returns the same pointer rather than an equal copy; clampTrackValues relies on that to spot
    // untouched clips.
    if (!clamper.changed()) return {clip, std::move(clamper.notes())};
    return {Clip::make(clamper.apply()), std::move(clamper.notes())};
}

TrackClamp clampTrackValues(const TrackPtr& track) {
    TrackClamp result{track, {}};
    if (!track || !track->isObject()) return result;
    const std::vector<ClipPtr>& clips = track->clips();
    std::vector<ClipPtr> next;
    const std::string& id = track->id();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        ClipClamp clamped = clampClipValues(clips[i], spanOf(*clips[i]));
        if (!clamped.notes.empty()) {
            // For track id "v1" and the third clip the prefix is "v1.clips[2]: "; an empty id
            // shows as "?".
            const std::string at =
                (id.empty() ? std::string("?") : id) + ".clips[" + std::to_string(i) + "]: ";
            for (std::string& note : clamped.notes) result.notes.push_back(at + note);
        }
        if (clamped.clip == clips[i]) continue;
        // The list is copied at the first changed clip and not before. An empty `next` can mean
        // "not copied yet" because `clips` has at least one element whenever this line runs.
        if (next.empty()) next = clips;
        next[i] = std::move(clamped.clip);
    }
    // Unchanged clips go into the new track as the same pointers, so later comparisons still see
    // them as untouched.
    if (!next.empty()) result.track = track->withClips(std::move(next));
    return result;
}

TimelineClamp clampTimelineValues(const TimelinePtr& timeline) {
    TimelineClamp result{timeline, {}};
    if (!timeline) return result;
    const std::vector<TrackPtr>& tracks = timeline->tracks();
    std::vector<TrackPtr> next;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        TrackClamp clamped = clampTrackValues(tracks[i]);
        // Done before the pointer check and without a prefix, as clampTrackValues has already put
        // the track id and clip index in front.
        result.notes.insert(result.notes.end(), std::make_move_iterator(clamped.notes.begin()),
                            std::make_move_iterator(clamped.notes.end()));
        if (clamped.track == tracks[i]) continue;
        // Same copy-on-first-change scheme as for clips: a timeline with nothing to correct is
        // returned as the pointer passed in.
        if (next.empty()) next = tracks;
        next[i] = std::move(clamped.track);
    }
    if (!next.empty()) result.timeline = timeline->withTracks(std::move(next));
    return result;
}

}  // namespace reelmint
