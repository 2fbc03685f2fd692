/*
 * Checks the conversions between frames, seconds and time codes, from single values up to whole
 * documents. toFrames and parseTimestamp read one input and throw OpError on what they cannot
 * accept. toSecondsView projects a frames document to seconds and can reuse nodes from an earlier
 * view, while toFramesDocument turns a seconds document into whole frames. Both return the same
 * pointer when the units call for no conversion, and both leave their input unchanged.
 */
#include "timeline/model/time_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "timeline/model/op_error.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

const std::string NOT_FRAMES_HINT =
    ". Times are PROJECT FRAMES at the canvas fps, not seconds — pass a whole number of "
    "frames (seconds x fps).";

// Returns the message of a thrown OpError, or a marker text that matches no expected message when
// the call succeeds. Any other exception type passes through and fails the test.
std::string opErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const OpError& e) {
        return e.what();
    }
    return "(no OpError)";
}

TEST(ToFrames, TurnsCallerInputIntoWholeFrames) {
    struct Case {
        Json value;
        double fps;
        std::int64_t frames;
    };
    // The fps matters only for values with a colon: "1:02:03.5" is 3723.5 seconds, times 30 is
    // 111705 frames, while "12" is already 12 frames. Halves go up even below zero, so -2.5 gives
    // -2, not -3. MAX_FRAME is 2^53, the end of the range in which a double holds every whole
    // number, and both ends are accepted.
    const Case cases[] = {
        {12.6, 30, 13},  // a number is frames, rounded
        {12.4, 30, 12},
        {2.5, 30, 3},  // halves toward +infinity
        {-2.5, 30, -2},
        {90, 30, 90},
        {"00:02", 30, 60},
        {"1:00:00", 25, 90000},
        {"1:30", 30, 2700},
        {"0:0.5", 25, 13},  // 12.5 frames rounds up
        {" 1:02:03.5 ", 30, 111705},
        {"12", 30, 12},
        {"-7", 30, -7},
        {"+3", 24, 3},
        {"007", 30, 7},
        {Json(MAX_FRAME), 30, MAX_FRAME},
        {Json(-MAX_FRAME), 30, -MAX_FRAME},
        {"9007199254740992", 30, MAX_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(toFrames(c.value, c.fps), c.frames);
    }
}

TEST(ToFrames, RefusesWhatIsNotAFrameCount) {
    // The limit applies to the result and not just to the input: 100000000000:00:00 is a
    // well-formed time code, but 10^11 hours x 3600 x 30 is 1.08 x 10^16 frames.
    const std::string range =
        "time value must be a finite frame count within ±9007199254740992, got ";
    struct Case {
        Json value;
        std::string message;
    };
    // The kind of input decides the message. A string without a colon must be a whole number, so
    // "12.5" is refused although the number 12.5 would be rounded; a string with a colon is
    // reported as a bad time code. Out-of-range integers are quoted exactly: 9007199254740993 has
    // no double of its own, so a message built from a converted value would show a different
    // number.
    const Case cases[] = {
        {"12.5", "time must be an integer frame count, got \"12.5\"" + NOT_FRAMES_HINT},
        {"0x10", "time must be an integer frame count, got \"0x10\"" + NOT_FRAMES_HINT},
        {"", "time must be an integer frame count, got \"\"" + NOT_FRAMES_HINT},
        {"+-5", "time must be an integer frame count, got \"+-5\"" + NOT_FRAMES_HINT},
        {true, "time value must be an integer frame count, got bool true"},
        {false, "time value must be an integer frame count, got bool false"},
        {nullptr, "time value must be an integer frame count, got null"},
        {Json::array({1}), "time value must be an integer frame count, got array"},
        {Json::object(), "time value must be an integer frame count, got object"},
        {"1:2:3:4", "bad time code: 1:2:3:4"},
        {"1:", "bad time code: 1:"},
        {":30", "bad time code: :30"},
        {"0x10:00", "bad time code: 0x10:00"},
        {std::numeric_limits<double>::quiet_NaN(), range + "NaN"},
        {std::numeric_limits<double>::infinity(), range + "Infinity"},
        {1e300, range + "1e+300"},
        {Json(MAX_FRAME + 1), range + "9007199254740993"},
        {Json(std::uint64_t{1} << 60), range + "1152921504606846976"},
        {"99999999999999999999", range + "99999999999999999999"},
        {"-9007199254740993", range + "-9007199254740993"},
        {"100000000000:00:00", range + "10800000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(opErrorOf([&] { toFrames(c.value, 30); }), c.message);
    }
}

TEST(ParseTimestamp, ReadsSecondsStrictly) {
    // Here a plain number or numeric string means seconds, whereas toFrames reads it as frames.
    // Parts of a time code carry their own sign, so "1:-30" is 60 - 30 = 30.
    const std::pair<Json, double> ok[] = {
        {90, 90},     {1.25, 1.25},          {"12", 12},   {" -3.5 ", -3.5}, {".5", 0.5},
        {"1:30", 90}, {"1:02:03.5", 3723.5}, {"00:02", 2}, {"1:-30", 30},
    };
    for (const auto& [value, seconds] : ok) {
        SCOPED_TRACE(value.dump());
        EXPECT_DOUBLE_EQ(parseTimestamp(value), seconds);
    }
    // "1e400:00" is refused because 1e400 overflows a double. Values that are not strings appear
    // in the message as their JSON text, such as true or null.
    for (const Json& bad :
         {Json(""), Json("abc"), Json("1:2:3:4"), Json("1::2"), Json("0x10:00"),
          Json("Infinity:00"), Json("1e400:00"), Json("12s"), Json(true), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(opErrorOf([&] { parseTimestamp(bad); }),
                  "bad time code: " + (bad.is_string() ? bad.get<std::string>() : bad.dump()));
    }
}

// JSON NaN is still stored as a number type, so a type check alone would let it through.
TEST(IsNum, ExcludesBooleansAndNaN) {
    EXPECT_TRUE(isNum(Json(0)));
    EXPECT_TRUE(isNum(Json(-1.5)));
    EXPECT_TRUE(isNum(Json(std::uint64_t{7})));
    EXPECT_FALSE(isNum(Json(std::nan(""))));
    EXPECT_FALSE(isNum(Json(true)));
    EXPECT_FALSE(isNum(Json("1")));
    EXPECT_FALSE(isNum(Json(nullptr)));
    EXPECT_TRUE(isNum(1e300));
    EXPECT_FALSE(isNum(std::nan("")));
}

TEST(CanvasFps, FallsBackTo30UnlessPositive) {
    // A numeric string counts, so "24" gives 24, but true does not become 1. A zero or negative
    // rate falls back as well, which keeps later divisions by fps meaningful.
    const std::pair<Json, double> cases[] = {
        {{{"canvas", {{"fps", 25}}}}, 25},
        {{{"canvas", {{"fps", 29.97}}}}, 29.97},
        {{{"canvas", {{"fps", "24"}}}}, 24},
        {{{"canvas", {{"fps", 0}}}}, 30},
        {{{"canvas", {{"fps", -5}}}}, 30},
        {{{"canvas", {{"fps", true}}}}, 30},
        {{{"canvas", {{"fps", "fast"}}}}, 30},
        {{{"canvas", {{"width", 10}}}}, 30},
        {{{"canvas", 60}}, 30},
        {Json::object(), 30},
    };
    for (const auto& [doc, fps] : cases) {
        SCOPED_TRACE(doc.dump());
        EXPECT_DOUBLE_EQ(canvasFps(*Timeline::fromJson(doc)), fps);
    }
}

// Every time key and keyframe `t` at any depth becomes seconds; everything else, unknown
// keys included, is copied as it is; `units` goes.
TEST(ToSecondsView, ProjectsFramesToSecondsAtAnyDepth) {
    // The input mixes real times with lookalikes that must stay. `t` on the text clips is a plain
    // key, not a keyframe; `fade` stays in frames; `duration` inside a keyframe's `extra` stays 6,
    // while the one in the effect's `params` becomes 9 / 30 = 0.3. The capital in "Frames" shows
    // that the unit name is matched without regard to case.
    const TimelinePtr frames = parseTimeline(R"({
      "units": "Frames",
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "duration": 300,
      "tracks": [
        {"id": "v1", "kind": "video", "clips": [
          {"id": "a", "source_in": 15, "source_out": 75, "timeline_in": 30, "timeline_out": 90,
           "speed": 1, "transition_in": {"kind": "crossfade", "duration": 15},
           "transform": {"position": {"x": [{"t": 0, "v": 0.1}, {"t": "late", "v": 0.9, "ease": "hold"}]},
                         "scale": 1.5},
           "opacity": [{"t": 60, "v": 0, "extra": {"duration": 6}}],
           "effects": [{"type": "fade", "params": {"duration": 9}}],
           "fade": {"in": 6, "out": 3},
           "marks": [{"t": 3}, {"u": 6}],
           "x_tool": {"timeline_in": true, "note": "kept"}}
        ]},
        {"id": "t1", "kind": "text", "clips": [
          {"id": "b", "t": 1, "timeline_in": 90, "timeline_out": 120},
          {"id": "c", "t": 2, "timeline_in": 120, "timeline_out": 150}
        ]}
      ],
      "failures": []
    })");
    const TimelinePtr seconds = toSecondsView(frames);

    const Json expected = parseJson(R"({
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "duration": 10,
      "tracks": [
        {"id": "v1", "kind": "video", "clips": [
          {"id": "a", "source_in": 0.5, "source_out": 2.5, "timeline_in": 1, "timeline_out": 3,
           "speed": 1, "transition_in": {"kind": "crossfade", "duration": 0.5},
           "transform": {"position": {"x": [{"t": 0, "v": 0.1}, {"t": "late", "v": 0.9, "ease": "hold"}]},
                         "scale": 1.5},
           "opacity": [{"t": 2, "v": 0, "extra": {"duration": 6}}],
           "effects": [{"type": "fade", "params": {"duration": 0.3}}],
           "fade": {"in": 6, "out": 3},
           "marks": [{"t": 3}, {"u": 6}],
           "x_tool": {"timeline_in": true, "note": "kept"}}
        ]},
        {"id": "t1", "kind": "text", "clips": [
          {"id": "b", "t": 1, "timeline_in": 3, "timeline_out": 4},
          {"id": "c", "t": 2, "timeline_in": 4, "timeline_out": 5}
        ]}
      ],
      "failures": []
    })")
                              .value();
    EXPECT_EQ(toJsonText(seconds->toJson()), toJsonText(expected));
    // The typed time is checked apart from the text, because a clip caches it and the projected
    // clip needs its own.
    EXPECT_EQ(seconds->tracks()[0]->clips()[0]->timelineIn(), 1.0);

    // The frames document itself is untouched, and a projection is not projected twice.
    EXPECT_EQ(frames->tracks()[0]->clips()[0]->timelineIn(), 30.0);
    // The view has no `units` key, and that is what stops a second division by the fps.
    EXPECT_EQ(toSecondsView(seconds), seconds);
}

TEST(ToSecondsView, ReturnsOtherUnitsUnchangedAndUncopied) {
    for (const char* text : {R"({"units": "seconds", "tracks": []})", R"({"tracks": []})",
                             R"({"units": 1, "tracks": []})"}) {
        SCOPED_TRACE(text);
        const TimelinePtr timeline = parseTimeline(text);
        EXPECT_EQ(toSecondsView(timeline), timeline);
    }
}

// The view derived from the previous one equals a fresh conversion and shares every node
// the edit did not reach; a change of fps, or a view of another document, converts afresh.
TEST(ToSecondsView, DerivedFromThePreviousViewSharesUntouchedNodes) {
    const TimelinePtr before = parseTimeline(R"({"units": "frames",
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "tracks": [
        {"id": "v1", "kind": "video", "clips": [
          {"id": "a", "timeline_in": 0, "timeline_out": 30},
          {"id": "b", "timeline_in": 30, "timeline_out": 60,
           "transition_in": {"kind": "crossfade", "duration": 15}}]},
        {"id": "a1", "kind": "audio", "clips": [
          {"id": "c", "kind": "audio", "timeline_in": 0, "timeline_out": 90}]}]})");
    const TimelinePtr beforeView = toSecondsView(before);
    const TrackPtr& v1 = before->tracks()[0];
    // Only the second clip gets a new node, so a correct derived view may convert that clip anew
    // but must take the first clip and the audio track from the earlier view. The new end is 75 /
    // 30 = 2.5 seconds.
    const TimelinePtr after = before->withTrack(
        0, v1->withClips({v1->clips()[0], v1->clips()[1]->with("timeline_out", 75)}));
    const TimelinePtr derived = toSecondsView(after, before, beforeView);

    EXPECT_EQ(toJsonText(derived->toJson()), toJsonText(toSecondsView(after)->toJson()));
    EXPECT_EQ(derived->tracks()[1], beforeView->tracks()[1]);
    EXPECT_EQ(derived->tracks()[0]->clips()[0], beforeView->tracks()[0]->clips()[0]);
    EXPECT_NE(derived->tracks()[0]->clips()[1], beforeView->tracks()[0]->clips()[1]);
    EXPECT_EQ(derived->tracks()[0]->clips()[1]->timelineOut(), 2.5);
    EXPECT_EQ(toSecondsView(before, before, beforeView), beforeView);

    // Tracks reordered and one removed: the survivors still come from the previous view.
    const TimelinePtr reordered = before->withTracks({before->tracks()[1]});
    EXPECT_EQ(toSecondsView(reordered, before, beforeView)->tracks()[0], beforeView->tracks()[1]);

    // Doubling the fps changes the seconds while the track nodes stay the same: frame 75 is 2.5 s
    // at 30 fps but 1.25 s at 60. Reusing nodes by identity alone would therefore give wrong
    // times.
    const TimelinePtr faster =
        after->with("canvas", {{"width", 1080}, {"height", 1920}, {"fps", 60}});
    const TimelinePtr other = parseTimeline(R"({"units": "frames", "tracks": []})");
    // The pairs are a matching one, two whose view belongs to another document, and a null one. A
    // mismatched pair may cost the reuse but must not change the result, so each outcome is
    // compared with a fresh conversion.
    for (const auto& [previous, view] :
         {std::pair{before, beforeView}, std::pair{before, toSecondsView(other)},
          std::pair{other, beforeView}, std::pair{TimelinePtr(), TimelinePtr()}}) {
        EXPECT_EQ(toJsonText(toSecondsView(faster, previous, view)->toJson()),
                  toJsonText(toSecondsView(faster)->toJson()));
        EXPECT_EQ(toJsonText(toSecondsView(after, previous, view)->toJson()),
                  toJsonText(toSecondsView(after)->toJson()));
    }
}

// A legacy document at 30 fps: every value the projection divides becomes a whole frame
// (halves up), time codes too; keys rounded onto one frame keep the last; a derived
// source end follows the rounded span; fades, unknown keys and unreadable times stay.
TEST(ToFramesDocument, ConvertsALegacySecondsDocumentOnce) {
    // Clip a ends and clip b starts at 2.75 s, once as a number and once as a time code. Both are
    // 82.5 frames and round up to 83, so the clips still touch. The keyframe at 0.01 s is 0.3
    // frames and lands on frame 0, where it replaces the earlier one.
    const TimelinePtr legacy = parseTimeline(R"({
      "units": "Seconds",
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "_schema_note": "times are seconds",
      "tracks": [
        {"id": "v1", "kind": "video", "z": 0, "clips": [
          {"id": "a", "kind": "video", "media_ref": "m.mp4", "source_in": 1.5,
           "source_out": 4.25, "timeline_in": 0, "timeline_out": 2.75,
           "opacity": [{"t": 0, "v": 0}, {"t": 0.01, "v": 0.5}, {"t": 1, "v": 1, "ease": "hold"}],
           "fade": {"in": 6, "out": 3}, "x_tool": {"note": "kept"}},
          {"id": "b", "kind": "video", "media_ref": "m.mp4", "source_in": "00:02.5",
           "source_out": 99, "timeline_in": "0:02.75", "timeline_out": 5, "speed": 2,
           "transition_in": {"kind": "crossfade", "duration": 0.25}}]},
        {"id": "music", "kind": "audio", "z": 0, "clips": [
          {"id": "m", "kind": "audio", "media_ref": "bed.mp3", "loop": true, "source_in": 0,
           "source_out": 12.34, "timeline_in": -0.05, "timeline_out": 10}]},
        {"id": "t1", "kind": "text", "z": 1, "clips": [
          {"id": "t", "kind": "text", "content": "Hi", "timeline_in": "soon",
           "timeline_out": 1, "animation": {"duration": 0.5}}]}
      ],
      "failures": []
    })");
    // For clip b the source end follows from the rounded values: 75 + (150 - 83) x 2 = 209, so the
    // stored 99 seconds is dropped. The looping clip m keeps its own source end, 12.34 x 30 =
    // 370.2, rounded to 370, rather than 0 + 301 from its span. Its start of -0.05 s is -1.5
    // frames and rounds up to -1.
    const Json expected = parseJson(R"({
      "units": "frames",
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "_schema_note": "times are seconds",
      "tracks": [
        {"id": "v1", "kind": "video", "z": 0, "clips": [
          {"id": "a", "kind": "video", "media_ref": "m.mp4", "source_in": 45,
           "source_out": 128, "timeline_in": 0, "timeline_out": 83,
           "opacity": [{"t": 0, "v": 0.5}, {"t": 30, "v": 1, "ease": "hold"}],
           "fade": {"in": 6, "out": 3}, "x_tool": {"note": "kept"}},
          {"id": "b", "kind": "video", "media_ref": "m.mp4", "source_in": 75,
           "source_out": 209, "timeline_in": 83, "timeline_out": 150, "speed": 2,
           "transition_in": {"kind": "crossfade", "duration": 8}}]},
        {"id": "music", "kind": "audio", "z": 0, "clips": [
          {"id": "m", "kind": "audio", "media_ref": "bed.mp3", "loop": true, "source_in": 0,
           "source_out": 370, "timeline_in": -1, "timeline_out": 300}]},
        {"id": "t1", "kind": "text", "z": 1, "clips": [
          {"id": "t", "kind": "text", "content": "Hi", "timeline_in": "soon",
           "timeline_out": 30, "animation": {"duration": 15}}]}
      ],
      "failures": []
    })")
                              .value();
    const std::string legacyText = serializeTimeline(*legacy);
    const TimelinePtr frames = toFramesDocument(legacy);
    EXPECT_EQ(serializeTimeline(*frames), toJsonText(expected));
    // The time code has become a number, so the typed field is now filled.
    EXPECT_EQ(frames->tracks()[0]->clips()[1]->timelineIn(), 83.0);
    EXPECT_EQ(serializeTimeline(*legacy), legacyText);

    // Converted once: a frames document, or one without units, is returned as it is.
    EXPECT_EQ(toFramesDocument(frames), frames);
    const TimelinePtr unitless = parseTimeline(R"({"tracks": [{"id": "v1", "clips": []}]})");
    EXPECT_EQ(toFramesDocument(unitless), unitless);
    EXPECT_EQ(toFramesDocument(nullptr), nullptr);
}

}  // namespace
}  // namespace reelmint
