/*
 * Pure functions that turn clip, track and pointer data into the numbers, titles and patches the
 * inspector's widgets use. They hold no state and change none of their arguments; speedPatch only
 * builds the edit for a caller to apply. Frames are doubles, a missing timeline edge counts as 0,
 * and divisors are tested before use, so empty clips and zero-width tracks give defined results.
 */
#include "ui/inspector/inspector_math.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/numbers.h"
#include "lib/paths.h"

namespace reelmint::inspector {

namespace {

// The maximum is applied last, so it wins if the limits cross: 5 with min 10 and max 3 gives 3.
double clampTo(double v, std::optional<double> min, std::optional<double> max) {
    if (min) v = std::max(v, *min);
    if (max) v = std::min(v, *max);
    return v;
}

double frameOf(std::optional<double> value) {
    return value.value_or(0);
}

double lengthOf(const Clip& clip) {
    return std::max(0.0, frameOf(clip.timelineOut()) - frameOf(clip.timelineIn()));
}

}  // namespace

double relFrame(double playheadSeconds, double fps, double clipIn, double clipOut) {
    // Written as a negation so that NaN takes the default too. At 30 fps, 2.5 s on a clip from 60
    // to 120 is round(75) − 60 = 15.
    if (!(fps > 0)) fps = 30;
    const double length = std::max(0.0, clipOut - clipIn);
    return std::clamp(jsRound(playheadSeconds * fps) - clipIn, 0.0, length);
}

// Reads the first key of a list whatever the playhead; KeyframeField::shown() samples animated
// values instead.
double asNum(const Json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_array() && !value.empty() && value.front().is_object()) {
        const auto v = value.front().find("v");
        if (v != value.front().end() && v->is_number()) return v->get<double>();
    }
    return fallback;
}

std::string clipTitle(const Clip& clip, const std::string& kind) {
    if (kind == "text") {
        const Json* text = clip.find("text");
        return text && text->is_string() ? text->get<std::string>() : std::string("text");
    }
    const Json* ref = clip.find("media_ref");
    const std::string path = ref && ref->is_string() && !ref->get_ref<const std::string&>().empty()
                                 ? ref->get<std::string>()
                                 : clip.id();
    // The view may point into `path`, so it is copied into a string before returning.
    const std::string_view last = lastPathSegment(path);
    return last.empty() ? std::string("clip") : std::string(last);
}

std::string kindFromTrack(const Track& track) {
    const std::string& kind = track.kind();
    return kind.empty() ? std::string("video") : kind;
}

Json speedPatch(const Clip& clip, double speed) {
    const Json* in = clip.find("source_in");
    const Json* out = clip.find("source_out");
    if (!in || !out || !in->is_number() || !out->is_number())
        return Json{{"speed", jsonNumber(speed)}};
    // A length of 100 at speed 2 from source_in 10 ends at 210. The floor of 1 keeps the source
    // window from closing at very low speeds.
    const double sourceOut = in->get<double>() + std::max(1.0, jsRound(lengthOf(clip) * speed));
    // Both edges: the clip edit then takes its length from the window at the new speed,
    // where a lone edge with a speed change would keep the old content and change the length.
    return Json{
        {"speed", jsonNumber(speed)}, {"source_in", *in}, {"source_out", jsonNumber(sourceOut)}};
}

ClipPtr previousClip(const Track& track, const Clip& clip) {
    std::vector<ClipPtr> order;
    order.reserve(track.clips().size());
    for (const ClipPtr& c : track.clips())
        if (c) order.push_back(c);
    // The sort is stable, so clips with the same start keep their track order and the answer does
    // not vary between calls.
    std::stable_sort(order.begin(), order.end(), [](const ClipPtr& a, const ClipPtr& b) {
        return frameOf(a->timelineIn()) < frameOf(b->timelineIn());
    });
    // A match by id also counts, so `clip` may be another object than the one the track holds.
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i].get() == &clip || order[i]->id() == clip.id())
            return i == 0 ? nullptr : order[i - 1];
    return nullptr;
}

double largestTransition(const Clip& clip, const Clip& previous) {
    return std::max(1.0, std::min(lengthOf(clip), lengthOf(previous)));
}

double laneKeyX(double t, double length) {
    if (!(length > 0)) return 0;
    return std::clamp(t / length, 0.0, 1.0);
}

double laneSeekFrame(double x, double trackLeft, double trackWidth, double clipIn, double length) {
    if (!(trackWidth > 0) || !std::isfinite(x)) return clipIn;
    // With left 7, width 200, in point 60 and length 100, a press at x = 107 gives 50 and seeks to
    // frame 110.
    const double rel = jsRound((x - trackLeft) / trackWidth * length);
    return clipIn + std::clamp(rel, 0.0, std::max(0.0, length));
}

double scrubValue(double start, double dx, double step, std::optional<double> min,
                  std::optional<double> max) {
    return clampTo(start + dx * step, min, max);
}

double committedValue(double v, double current, std::optional<double> min,
                      std::optional<double> max) {
    // The fallback is clamped as well, so a `current` outside the limits is not sent as it stands.
    return clampTo(std::isfinite(v) ? v : current, min, max);
}

}  // namespace reelmint::inspector
