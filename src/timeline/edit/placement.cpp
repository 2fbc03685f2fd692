/*
 * Turns the loosely given length fields of an edit or entry into frame counts, refusing with
 * OpError what it cannot settle and collecting notes on what it adjusted. Clip edits go through
 * resolveSourceWindow, which settles the timeline length first, derives the consumed source frames
 * from it, and then fits the window to the media. Add and insert entries go through small shared
 * readers that treat many unusable values as absent, after which the resolve functions pick one
 * length by rank. The two NeedsDuration checks mirror that ranking, so the two must change
 * together. No state is kept between calls.
 */
#include "timeline/edit/placement.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"
#include "timeline/model/track_flags.h"

namespace reelmint {

namespace {

std::optional<double> given(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

// Refuses a frame count that JSON could not hold as an integer: nlohmann writes NaN as
// null, and a cast of a value beyond the integer range is undefined.
double checkedFrames(double value, const char* what) {
    // NaN needs its own test: every ordered comparison with it is false, so the range test alone
    // would let it pass.
    if (!std::isfinite(value) || std::fabs(value) > double(MAX_FRAME))
        throw OpError(std::string(what) + " is out of range (" + formatNumber(value) + " frames)");
    return value;
}

std::string frames(double value) {
    return formatNumber(value);
}

// The entry's value under `key`; nullptr when absent or null.
const Json* entryField(const Json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return nullptr;
    return &*it;
}

bool entryFlag(const Json& entry, const char* key) {
    const Json* value = entryField(entry, key);
    return value != nullptr && jsonTruthy(*value);
}

double framesOf(const Json& value, double fps, const char* what) {
    return checkedFrames(double(toFrames(value, fps)), what);
}

// Measured in seconds, unlike SourceRange, which holds source frames; convertSpan goes from one to
// the other.
struct Span {
    double start = 0;
    double end = 0;
};

// A span counts as given only as two finite seconds with 0 <= start < end: models pad the
// fields they do not mean with zeros.
std::optional<Span> givenSpan(const Json& entry) {
    const Json* span = entryField(entry, "source_span");
    if (span == nullptr || !span->is_array() || span->size() != 2) return std::nullopt;
    const Json& a = (*span)[0];
    const Json& b = (*span)[1];
    if (!a.is_number() || !b.is_number()) return std::nullopt;
    const double start = a.get<double>();
    const double end = b.get<double>();
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || start >= end)
        return std::nullopt;
    return Span{start, end};
}

// A `duration` > 0 frames, else nullopt.
std::optional<double> givenDuration(const Json& entry, double fps) {
    const Json* value = entryField(entry, "duration");
    if (value == nullptr) return std::nullopt;
    // An out-of-range duration throws here, whereas zero and negative ones are merely treated as
    // absent.
    const double dur = framesOf(*value, fps, "duration");
    if (dur > 0) return dur;
    return std::nullopt;
}

// The source's length in frames; 0 when unknown.
double sourceFrames(const PlacementFacts& facts) {
    const double seconds = facts.durationSeconds.value_or(0);
    // Written as a negated comparison so that NaN also lands on 0. A usable length is rounded:
    // 2.51 s at 30 fps is 75.3 and gives 75 frames.
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    return checkedFrames(jsRound(seconds * facts.fps), "source length");
}

double stillFrames(double fps) {
    return jsRound(STILL_SECONDS * fps);
}

struct Flags {
    bool loop = false;
    bool stretch = false;
};

Flags loopAndStretch(const Json& entry, const PlacementFacts& facts,
                     std::vector<std::string>& notes) {
    Flags flags{entryFlag(entry, "loop"), entryFlag(entry, "stretch")};
    if (flags.loop && flags.stretch) {
        notes.emplace_back(
            "set both loop and stretch; kept loop and ignored stretch (both fill a longer "
            "span).");
        flags.stretch = false;
    }
    if ((flags.loop || flags.stretch) && facts.kind != "audio")
        throw OpError("loop/stretch apply to audio clips only");
    return flags;
}

struct SourceRange {
    double sIn = 0;
    double sOut = 0;
};

// The whole source, which a loop or stretch fills the span from.
SourceRange wholeSource(const PlacementFacts& facts) {
    const double total = sourceFrames(facts);
    if (total <= 0)
        throw OpError("could not determine source duration for loop/stretch fill: " + facts.source);
    return {0, total};
}

// Rounds the difference, while convertSpan rounds each end. For 0.01 to 0.12 s at 30 fps this
// gives 3.3, so 3, but the ends become 0 and 4, so 4. Callers therefore accept a one-frame
// difference before noting a disagreement.
double spanFrames(const Span& span, double fps) {
    return checkedFrames(jsRound((span.end - span.start) * fps), "source_span");
}

// The span in source frames; a start at or after the media's end refuses and an end past
// it is clamped (when the length is known).
SourceRange convertSpan(const Span& span, const PlacementFacts& facts) {
    // At 30 fps, 8 to 12 s of a 10 s source becomes 240 to 360 and is cut to 240 to 300. A start
    // at 10 s is frame 300 and refuses.
    SourceRange window{checkedFrames(jsRound(span.start * facts.fps), "source_span start"),
                       checkedFrames(jsRound(span.end * facts.fps), "source_span end")};
    const double total = sourceFrames(facts);
    if (total > 0) {
        if (window.sIn >= total)
            throw OpError("source_span start " + toFixed(span.start, 2) +
                          "s is at/after the media's end (" + toFixed(total / facts.fps, 2) + "s)");
        window.sOut = std::min(window.sOut, total);
    }
    return window;
}

std::string disagreement(double span, const char* ignored, double wanted) {
    return "used source_span (~" + frames(span) + " frames); ignored the " + ignored +
           " you also set (" + frames(wanted) + " frames) — they disagreed on the length.";
}

// The timeline length an add entry gives: timeline_out over duration.
struct AddTimes {
    double in = 0;
    std::optional<double> out;  // a timeline_out after `in`
    std::optional<double> duration;
};

AddTimes addTimes(const Json& entry, double fps) {
    const Json* in = entryField(entry, "timeline_in");
    if (in == nullptr) throw OpError("each entry needs 'timeline_in'");
    AddTimes times;
    times.in = framesOf(*in, fps, "timeline_in");
    if (const Json* out = entryField(entry, "timeline_out")) {
        const double value = framesOf(*out, fps, "timeline_out");
        // A timeline_out at or before timeline_in is dropped, not refused, so a padded zero lets
        // `duration` decide.
        if (value > times.in) times.out = value;
    }
    times.duration = givenDuration(entry, fps);
    return times;
}

std::optional<double> wantedLength(const AddTimes& times) {
    if (times.out) return *times.out - times.in;
    return times.duration;
}

// The least timeline length that consumes at least one source frame at `speed`.
double minimumLength(double speed) {
    // Half a source frame is the least that rounds up to one. At 0.25x, ceil(2) gives 2 timeline
    // frames, which use 0.5 source frames and so count as 1; at 4x the lower bound of 1 applies.
    return std::max(1.0, std::ceil(0.5 / speed));
}

}  // namespace

// Tests presence, not value: a source in-point of 0 counts as a request.
bool touchesSourceWindow(const SourceWindowRequest& request) {
    return given(request.sourceIn) || given(request.sourceOut);
}

// Works in a fixed order: length, consumed frames, in-point, fit to the source, then the out-point
// as in plus consumed. At 2x, an in-point of 10 with a duration of 30 consumes 60 and gives 10 to
// 70.
SourceWindowResult resolveSourceWindow(const SourceWindowRequest& request,
                                       const SourceWindowState& state) {
    const double speed = state.speed > 0 && std::isfinite(state.speed) ? state.speed : 1;
    const std::string speedText = formatNumber(speed) + "x";
    const double currentIn = given(state.sourceIn).value_or(0);
    std::optional<double> currentConsumed;
    if (given(state.sourceOut)) currentConsumed = *state.sourceOut - currentIn;

    std::optional<double> wantIn = given(request.sourceIn);
    std::optional<double> wantOut = given(request.sourceOut);
    if (wantIn) wantIn = jsRound(*wantIn);
    if (wantOut) wantOut = jsRound(*wantOut);
    std::optional<double> wantDuration;
    if (given(request.duration) && *request.duration >= 1)
        wantDuration = jsRound(*request.duration);
    const bool bothEdges = wantIn && wantOut;

    const auto consumedBy = [speed](double length) { return jsRound(length * speed); };
    const double minimum = minimumLength(speed);
    // The longest length >= minimum whose consumption fits `avail`; 0 when none does.
    const auto fit = [&](double avail) -> double {
        if (!std::isfinite(avail)) return 0;
        // floor(avail / speed) nearly always fits at once; a few steps cover rounding, and
        // the bound keeps a value too large to step down by one from looping.
        double length = std::max(minimum, std::floor(avail / speed));
        // The minimum can be more than the source allows. At 0.25x with 0 frames left it is 2,
        // which consumes 1, so nothing fits and the result is 0.
        for (int step = 0; step < 4 && length >= minimum; ++step, --length)
            if (consumedBy(length) <= avail) return length;
        return 0;
    };

    SourceWindowResult result;
    std::vector<std::string>& notes = result.notes;
    double length = 0;
    if (bothEdges) {
        // At 3x, a window of 10 to 60 asks for 50 / 3 frames, so 17; those consume 51, and the
        // out-point becomes 61 with a note. An out-point at or before the in-point ends up at the
        // minimum length.
        length = std::max(minimum, jsRound((*wantOut - *wantIn) / speed));
        if (wantDuration && *wantDuration != length)
            notes.push_back("used the source window (" + frames(length) + " frames at " +
                            speedText + "); ignored duration=" + frames(*wantDuration) +
                            " — they disagreed on the length.");
    } else if (wantDuration) {
        length = std::max(minimum, *wantDuration);
    } else if (state.speedChanged && currentConsumed && *currentConsumed > 0) {
        // A speed change alone keeps the same source content on screen.
        length = std::max(minimum, jsRound(*currentConsumed / speed));
    } else {
        // A lone edge slips: the clip keeps its length and shows other content.
        length = std::max(minimum, jsRound(state.length));
    }
    length = checkedFrames(length, "length");

    double consumed = consumedBy(length);
    if (bothEdges && consumed != *wantOut - *wantIn)
        notes.push_back("snapped source_out to " + frames(*wantIn + consumed) + " (asked " +
                        frames(*wantOut) + ") so the window matches a whole number of frames at " +
                        speedText + ".");

    // A lone out-point fixes the end: out 100 with 40 frames consumed starts at 60.
    double in = wantIn ? *wantIn : wantOut ? *wantOut - consumed : currentIn;
    if (in < 0) {
        notes.push_back("source_in clamped to 0 (asked for " + frames(in) + ").");
        in = 0;
    }

    const std::optional<double> total = given(state.totalFrames);
    if (total && *total > 0) {
        // Only a requested in-point is kept at the cost of length. With 100 source frames at 1x,
        // in 80 and 40 wanted, fit(20) gives 20 and the window 80 to 100. Zero sends the branches
        // below to their fallback.
        const double named = wantIn ? fit(*total - in) : 0;
        const auto shortenAfterIn = [&] {
            length = named;
            notes.push_back("only " + frames(*total - in) +
                            " source frames remain after source_in=" + frames(in) +
                            "; shortened the clip to " + frames(length) + " frames.");
        };
        // No slide can make this much fit, so the branches try a shorter length. Without a usable
        // requested in-point the window restarts at 0: 150 frames wanted from 100 at 1x become 0
        // to 100.
        if (consumed > *total) {
            if (named > 0) {
                shortenAfterIn();
            } else if (const double whole = fit(*total); whole > 0) {
                in = 0;
                length = whole;
                notes.push_back("source is only " + frames(*total) +
                                " frames long; shortened the clip to " + frames(length) +
                                " frames.");
            }
        } else if (in + consumed > *total) {
            if (named > 0) {
                shortenAfterIn();
            } else {
                // The source is long enough, so the window slides back and the length holds: a
                // current in-point of 80 with 40 consumed of 100 becomes 60 to 100.
                notes.push_back("clamped to the end of the source (" + frames(*total) +
                                " frames).");
                in = std::max(0.0, *total - consumed);
            }
        }
        // The branches may have changed the length, and the out-point below must follow the new
        // one.
        consumed = consumedBy(length);
    }

    result.sourceIn = checkedFrames(in, "source_in");
    result.sourceOut = checkedFrames(in + consumed, "source_out");
    result.length = checkedFrames(length, "length");
    return result;
}

std::optional<double> maxSpanFrames(std::optional<double> totalFrames, double sourceIn,
                                    double speed) {
    if (!given(totalFrames) || *totalFrames <= 0) return std::nullopt;
    const double rate = speed > 0 && std::isfinite(speed) ? speed : 1;
    const double start = std::isfinite(sourceIn) ? std::max(0.0, sourceIn) : 0;
    // Flooring keeps the span within the remaining footage: 100 frames from in-point 40 at 2x
    // leave 30. The result is at least 1 even when the in-point is at or past the end.
    return checkedFrames(std::max(1.0, std::floor(std::max(0.0, *totalFrames - start) / rate)),
                         "span");
}

bool addLengthNeedsDuration(const Json& entry, double fps) {
    // These read the media's length even when a timeline length is given: a fill takes the whole
    // source, and a span is checked against its end.
    if (entryFlag(entry, "loop") || entryFlag(entry, "stretch") || givenSpan(entry)) return true;
    try {
        return !wantedLength(addTimes(entry, fps));
    } catch (const OpError&) {
        return false;  // the rules refuse the entry before they need the media's length
    }
}

bool insertLengthNeedsDuration(const Json& entry, double fps) {
    if (givenSpan(entry) || entryFlag(entry, "loop") || entryFlag(entry, "stretch")) return true;
    try {
        return !givenDuration(entry, fps);
    } catch (const OpError&) {
        return false;
    }
}

// Rank of the length rules: loop or stretch fill, then source_span, then timeline_out or duration,
// then the source's own length or the still length when that is unknown. A missing timeline_in
// refuses before any of them.
AddLength resolveAddLength(const Json& entry, const PlacementFacts& facts) {
    AddLength out;
    const AddTimes times = addTimes(entry, facts.fps);
    out.tin = times.in;
    const Flags flags = loopAndStretch(entry, facts, out.notes);
    out.loop = flags.loop;
    out.stretch = flags.stretch;

    const std::optional<double> wanted = wantedLength(times);
    const std::optional<Span> span = givenSpan(entry);
    // A fill outranks source_span here and takes the whole source; resolveInsertLength ranks them
    // the other way round.
    if (flags.loop || flags.stretch) {
        if (!wanted) throw OpError("loop/stretch need a timeline_out or duration to fill");
        const SourceRange window = wholeSource(facts);
        out.sIn = window.sIn;
        out.sOut = window.sOut;
        out.tout = times.in + *wanted;
    } else if (span) {
        const double spanLength = spanFrames(*span, facts.fps);
        if (wanted && std::fabs(*wanted - spanLength) > 1)
            out.notes.push_back(disagreement(spanLength, "timeline_out/duration", *wanted));
        const SourceRange window = convertSpan(*span, facts);
        out.sIn = window.sIn;
        out.sOut = window.sOut;
        // Taken from the window after clamping, so a span cut at the media's end also shortens the
        // clip.
        out.tout = times.in + (window.sOut - window.sIn);
    } else if (wanted) {
        out.tout = times.in + *wanted;
    } else {
        const double total = sourceFrames(facts);
        out.tout = times.in + (total > 0 ? total : stillFrames(facts.fps));
    }
    // Both parts may be in range while their sum is not.
    out.tout = checkedFrames(out.tout, "timeline_out");
    return out;
}

// A span wins over duration and over loop or stretch, then comes duration, then the source's own
// length. Loop or stretch without a duration does not refuse as it does for an add entry: the clip
// takes the fallback length and keeps the flag.
InsertLength resolveInsertLength(const Json& entry, const PlacementFacts& facts) {
    InsertLength out;
    const Flags flags = loopAndStretch(entry, facts, out.notes);
    out.loop = flags.loop;
    out.stretch = flags.stretch;

    const std::optional<double> duration = givenDuration(entry, facts.fps);
    if (const std::optional<Span> span = givenSpan(entry)) {
        const double spanLength = spanFrames(*span, facts.fps);
        if (duration && std::fabs(*duration - spanLength) > 1)
            out.notes.push_back(disagreement(spanLength, "duration", *duration));
        if (out.loop || out.stretch) {
            out.notes.emplace_back(
                "source_span cuts an exact span, so the loop/stretch you also passed was "
                "ignored — use duration + loop/stretch to fill a longer span.");
            out.loop = out.stretch = false;
        }
        const SourceRange window = convertSpan(*span, facts);
        out.sIn = window.sIn;
        out.sOut = window.sOut;
        out.dur = window.sOut - window.sIn;
    } else if (duration) {
        out.dur = *duration;
        if (out.loop || out.stretch) {
            const SourceRange window = wholeSource(facts);
            out.sIn = window.sIn;
            out.sOut = window.sOut;
        }
    } else {
        const double total = sourceFrames(facts);
        out.dur = total > 0 ? total : stillFrames(facts.fps);
    }
    // A very short span can round to nothing: 1 to 1.01 s at 30 fps runs from frame 30 to frame
    // 30.
    if (out.dur <= 0)
        throw OpError("insert entry duration must be > 0 (got " + frames(out.dur) + " frames)");
    return out;
}

void requireAddLengthGiven(const Json& entry, const std::string& ref, double fps) {
    // Without a timeline_in the length rules refuse the entry for that.
    if (entryField(entry, "timeline_in") == nullptr) return;
    // A source_span does not count here; only timeline_out or duration passes.
    if (wantedLength(addTimes(entry, fps))) return;
    throw OpError("'" + ref +
                  "' is still being generated, so its length is not known yet — give this "
                  "entry a timeline_out or duration.");
}

double placeholderInsertDuration(const Json& entry, const std::string& ref, double fps) {
    // Read directly instead of through givenDuration, which would turn a zero into an absent value
    // and lose the number the message below reports.
    const Json* value = entryField(entry, "duration");
    if (value == nullptr)
        throw OpError("'" + ref +
                      "' is still being generated, so its length is not known yet — give this "
                      "entry a duration.");
    const double dur = framesOf(*value, fps, "duration");
    if (dur <= 0)
        throw OpError("insert entry duration must be > 0 (got " + frames(dur) + " frames)");
    return dur;
}

std::optional<std::string> joinNotes(const std::vector<std::string>& notes) {
    if (notes.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& note : notes) {
        if (!joined.empty()) joined += ' ';
        joined += note;
    }
    return joined;
}

}  // namespace reelmint
