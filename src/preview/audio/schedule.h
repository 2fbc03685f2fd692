// What the preview plays: the audible clips of a timeline in seconds, and how one of them
// becomes a voice of the mixer when playback starts at some timeline second. Pure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/audio/mixer.h"
#include "timeline/model/animation.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Seconds every play starts ahead of the context, so every source starts in the future.
inline constexpr double PLAY_LEAD_SEC = 0.02;
// The shortest ramp at either end of a clip, so a hard cut does not click.
inline constexpr double DECLICK_SEC = 0.005;

struct ScheduledClip {
    std::string trackId;
    std::string source;  // the clip's media_ref
    std::string key;     // the decoded buffer it plays (set by the engine)
    double base = 0;     // source second at which that buffer starts
    double startSec = 0;
    double endSec = 0;
    double srcInSec = 0;
    double srcOutSec = 0;
    double volume = 1;
    std::shared_ptr<const Curve> volumeCurve;  // clip-relative seconds; null: `volume`
    double speed = 1;
    bool loop = false;
    bool stretch = false;
    double fadeInSec = 0;
    double fadeOutSec = 0;
};

// Every "audio" clip that plays on an audible track, with a non-empty string media_ref and
// numeric timeline times, in track then clip order. Keys are left empty.
std::vector<ScheduledClip> buildSchedule(const TimelinePtr& timeline);

// The key of a conformed window: source, "|", start, "|", end (source seconds, 3 decimals).
std::string windowKey(const std::string& source, double startSec, double endSec);

// The voice of `clip` on `bus` for playback of timeline second `fromSec` starting at
// context second `startedAt`; nothing when the clip ended by then or has nothing to play.
std::optional<Voice> planVoice(const ScheduledClip& clip, const PcmPtr& buffer, int bus,
                               double fromSec, double startedAt);

}  // namespace reelmint
