// The placement rules, as functions of plain facts: which source frames a clip shows for a
// requested in-point, out-point and length (one rule for the agent's property edit and the
// editor's drag-trim), how far a clip may stretch before its footage ends, and how long an
// add or insert entry becomes from the several length fields a model tends to send. Media
// is probed by the caller, before any lease; nothing here does I/O.
//
// Frames are doubles holding whole values. A result that is not finite or lies beyond
// +-MAX_FRAME refuses with OpError: it could not be stored as a JSON integer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// Stills and media without a probeable duration are placed for this long.
inline constexpr double STILL_SECONDS = 5;

// What an edit asks of a clip's window. Absent or non-finite values are not specified.
struct SourceWindowRequest {
    std::optional<double> sourceIn;   // source frames
    std::optional<double> sourceOut;  // source frames
    std::optional<double> duration;   // timeline frames
};

struct SourceWindowState {
    std::optional<double> sourceIn;  // the current window; absent for a clip without one
    std::optional<double> sourceOut;
    double length = 0;  // current timeline length
    double speed = 1;   // after any speed change in the same edit; <= 0 reads as 1
    bool speedChanged = false;
    std::optional<double> totalFrames;  // the source's real length; unknown or unbounded
};

struct SourceWindowResult {
    double sourceIn = 0;
    double sourceOut = 0;
    double length = 0;
    std::vector<std::string> notes;  // everything done differently from the request
};

// True when the request names a source in-point or out-point.
bool touchesSourceWindow(const SourceWindowRequest& request);

// The window for `request`: sourceOut - sourceIn is always round(length x speed), the
// commit's own derivation, so deriving never moves a window made here. A lone edge slips
// (the length holds); an in-point with a duration trims; a known total shortens or clamps.
SourceWindowResult resolveSourceWindow(const SourceWindowRequest& request,
                                       const SourceWindowState& state);

// The longest timeline span a clip may cover from `sourceIn` before its footage ends;
// nullopt (unbounded) when the total is unknown or <= 0.
std::optional<double> maxSpanFrames(std::optional<double> totalFrames, double sourceIn,
                                    double speed);

// What the caller learned about an entry's media before the length rules run.
struct PlacementFacts {
    double fps = 30;
    std::string kind;  // placeable kind: "video", "image", "audio" or "lottie"
    // The probed length in seconds; 0 or absent when unknown (a still, a failed probe,
    // media still being generated). Asked for only when the rules need it.
    std::optional<double> durationSeconds;
    std::string source;  // names the media in messages
};

struct AddLength {
    double tin = 0;
    double tout = 0;
    std::optional<double> sIn;
    std::optional<double> sOut;
    bool loop = false;
    bool stretch = false;
    std::vector<std::string> notes;
};

// A ripple insert's media, resolved before the edit.
struct InsertSpec {
    std::string source;
    std::string kind;
    double dur = 0;  // frames
    std::optional<double> sIn{};
    std::optional<double> sOut{};
    bool hasAudio = false;
    bool loop = false;
    bool stretch = false;
    std::optional<std::string> note{};
};

struct InsertLength {
    double dur = 0;
    std::optional<double> sIn;
    std::optional<double> sOut;
    bool loop = false;
    bool stretch = false;
    std::vector<std::string> notes;
};

// Whether the add or insert rules will read PlacementFacts::durationSeconds for this entry,
// so the caller probes only then.
bool addLengthNeedsDuration(const Json& entry, double fps);
bool insertLengthNeedsDuration(const Json& entry, double fps);

// One add entry's span and window. Only non-degenerate length fields count as given; when
// several are, one wins and a note says what was ignored. Refuses with OpError.
AddLength resolveAddLength(const Json& entry, const PlacementFacts& facts);

// One insert entry's length and window, by the same rules with a `duration` only.
InsertLength resolveInsertLength(const Json& entry, const PlacementFacts& facts);

// Media still being generated has nothing to probe, so its length must be given: an add
// entry needs a timeline_out or duration (OpError otherwise), an insert entry a duration,
// which becomes its length and must be > 0.
void requireAddLengthGiven(const Json& entry, const std::string& ref, double fps);
double placeholderInsertDuration(const Json& entry, const std::string& ref, double fps);

// Notes joined by a space into one sentence list; nullopt when there are none.
std::optional<std::string> joinNotes(const std::vector<std::string>& notes);

}  // namespace reelmint
