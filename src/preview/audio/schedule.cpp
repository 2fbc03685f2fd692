/*
 * Turns a timeline into a flat list of playable audio clips, then turns one of them into a mixer
 * voice for a play starting at a given timeline second. buildSchedule settles missing or malformed
 * clip fields once, so planVoice can count on a positive speed. Between the two calls the clip's
 * base must be set to match its decoded buffer, because planVoice subtracts it from source times.
 * Neither function keeps state.
 */
#include "preview/audio/schedule.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/model/time_units.h"
#include "timeline/model/visibility.h"

namespace reelmint {

namespace {

// Source spans no longer than this are neither looped nor stretched, which keeps fmod from a zero
// divisor and the stretch rate from zero.
constexpr double MIN_SPAN_SEC = 0.0001;

std::optional<double> numberAt(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double x = value->get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

double fadeFrames(const Clip& clip, const char* side) {
    const Json* fade = clip.find("fade");
    if (fade == nullptr || !fade->is_object()) return 0;
    const auto found = fade->find(side);
    if (found == fade->end()) return 0;
    const std::optional<double> frames = numberAt(&*found);
    return frames && *frames > 0 ? *frames : 0;
}

bool exactlyTrue(const Clip& clip, const char* key) {
    const Json* value = clip.find(key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::vector<ScheduledClip> buildSchedule(const TimelinePtr& timeline) {
    std::vector<ScheduledClip> out;
    if (!timeline) return out;
    const double rate = canvasFps(*timeline);
    // Times and keyframes in seconds; fades stay in frames.
    const TimelinePtr seconds = toSecondsView(timeline);
    // Divides fades into seconds: 12 frames on a 24 fps canvas become 0.5, while a timeline
    // counted only in seconds divides by 1.
    const double fadeScale = countsFrames(*timeline) || !countsSeconds(*timeline) ? rate : 1;
    for (const TrackPtr& track : audibleTracks(seconds.get())) {
        for (const ClipPtr& clipPtr : track->clips()) {
            const Clip& clip = *clipPtr;
            if (clip.kind() != "audio" || !clipPlays(clip)) continue;
            const Json* ref = clip.find("media_ref");
            if (ref == nullptr || !ref->is_string() || ref->get_ref<const std::string&>().empty())
                continue;
            if (!clip.timelineIn() || !clip.timelineOut()) continue;
            ScheduledClip s;
            s.trackId = track->id();
            s.source = ref->get<std::string>();
            s.startSec = *clip.timelineIn();
            s.endSec = *clip.timelineOut();
            const std::optional<double> speed = numberAt(clip.find("speed"));
            s.speed = speed && *speed > 0 ? *speed : 1;
            s.srcInSec = numberAt(clip.find("source_in")).value_or(0);
            const std::optional<double> srcOut = numberAt(clip.find("source_out"));
            // Without a source end past the start, the window is what the slot consumes: from
            // source second 2, a 3 second slot at speed 2 ends at 8.
            s.srcOutSec = srcOut && *srcOut > s.srcInSec
                              ? *srcOut
                              : s.srcInSec + std::max(0.0, s.endSec - s.startSec) * s.speed;
            const Json* volume = clip.find("volume");
            const Json& value = volume == nullptr ? Json() : *volume;
            if (isAnimated(value)) {
                auto curve = std::make_shared<const Curve>(Curve::read(value, 1));
                if (curve->hasKeys()) s.volumeCurve = std::move(curve);
            }
            s.volume = sampleAnim(value, 0, 1);
            s.loop = exactlyTrue(clip, "loop");
            s.stretch = exactlyTrue(clip, "stretch");
            s.fadeInSec = fadeFrames(clip, "in") / fadeScale;
            s.fadeOutSec = fadeFrames(clip, "out") / fadeScale;
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Times that round alike share a key: 1.2501 and 1.2499 both give 1.250.
std::string windowKey(const std::string& source, double startSec, double endSec) {
    return source + "|" + toFixed(startSec, 3) + "|" + toFixed(endSec, 3);
}

std::optional<Voice> planVoice(const ScheduledClip& clip, const PcmPtr& buffer, int bus,
                               double fromSec, double startedAt) {
    if (!buffer || clip.endSec <= fromSec) return std::nullopt;
    const double clipFrom = std::max(clip.startSec, fromSec);
    // For a clip at 10 to 20 played from 12 with startedAt 5, when is 5, slot 8 and into 2; played
    // from 8, when is 7 and into 0.
    const double when = startedAt + (clipFrom - fromSec);
    const double slot = clip.endSec - clipFrom;
    if (!(slot > 0)) return std::nullopt;
    const double into = clipFrom - clip.startSec;

    const double length = buffer->seconds();
    // Source seconds become buffer seconds: source second 30 in a buffer based at 29.5 is 0.5.
    const double in = std::max(0.0, clip.srcInSec - clip.base);
    const double out =
        clip.srcOutSec > clip.srcInSec ? std::min(clip.srcOutSec - clip.base, length) : length;
    const double span = std::max(0.0, out - in);

    Voice voice;
    voice.buffer = buffer;
    voice.bus = bus;
    double offset = 0;
    double audible = 0;  // seconds of context time it sounds
    if (clip.loop && span > MIN_SPAN_SEC) {
        voice.rate = clip.speed;
        voice.loop = true;
        voice.loopIn = in * MIX_RATE;
        voice.loopOut = out * MIX_RATE;
        // Seven seconds into the clip, a 3 second span at rate 1 has wrapped to 1 second past its
        // start.
        const double wrapped = std::fmod(into * voice.rate, span);
        offset = in + (wrapped < 0 ? wrapped + span : wrapped);
        audible = slot;
    } else if (clip.stretch && span > MIN_SPAN_SEC) {
        // Fitted to the slot; the pitch moves with the rate.
        voice.rate = span / (clip.endSec - clip.startSec);
        offset = in + into * voice.rate;
        audible = slot;
    } else {
        voice.rate = clip.speed;
        offset = in + into * clip.speed;
        if (offset >= length) return std::nullopt;
        // Sound stops at the slot's end or the buffer's, whichever comes first: a 4 second slot at
        // speed 2 wants 8 source seconds, and with 6 left it sounds for 3.
        const double played = std::min(slot * clip.speed, length - offset);
        if (!(played > 0)) return std::nullopt;
        audible = played / voice.rate;
    }

    const double exactStart = when * MIX_RATE;
    voice.startFrame = std::llround(exactStart);
    voice.endFrame = std::llround((when + audible) * MIX_RATE);
    // Rounding moves the start to a whole frame, so the offset moves with it: a start at 100.4
    // becomes 100 and reads 0.4 * rate frames earlier.
    voice.offset =
        offset * MIX_RATE + (static_cast<double>(voice.startFrame) - exactStart) * voice.rate;
    voice.clipOrigin = (when - into) * MIX_RATE;

    voice.volume = clip.volume;
    voice.envelope = clip.volumeCurve;
    // Fades follow clip time, as the export's ramps do, wherever playing starts; the
    // declick only guards a start at the head.
    const double declick = std::min(DECLICK_SEC, audible / 2);
    voice.fadeIn = clipFrom == clip.startSec ? std::max(clip.fadeInSec, declick) : clip.fadeInSec;
    voice.fadeOut = std::max(clip.fadeOutSec, declick);
    // In clip seconds, so the fade-out ends where the sound does, even when the source runs out
    // before the slot.
    voice.fadeOutEnd = into + audible;
    return voice;
}

}  // namespace reelmint
