/*
 * Fixes the exact messages, and their order, that timeline validation reports. Small builders make
 * valid documents, tracks and clips, each test spoils one aspect, and expectCases compares the
 * complete message list for the document and for its seconds projection. Validation works in
 * stages: the document shape stops at its first fault, track faults are gathered next and hide
 * clip faults, and clips are checked only when both earlier stages pass. Later tests cover the
 * timing tolerance, the units used in messages, and the split into a shape check and a check per
 * track.
 */
#include "timeline/model/validation.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "timeline/model/starter_timeline.h"
#include "timeline/model/time_units.h"

namespace reelmint {
namespace {

using Messages = std::vector<std::string>;

// Valid apart from what the caller passes in. The rate is a Json and not a number, so that tests
// can supply text, zero or infinity; the default of 30 makes 30 frames one second in the cases
// below.
Json document(Json tracks, Json fps = 30) {
    return {{"units", "frames"},
            {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", std::move(fps)}}},
            {"tracks", std::move(tracks)},
            {"failures", Json::array()}};
}

// Sets z because a track without a numeric z is a fault of its own, and that would hide the clip
// faults a test is after.
Json track(const char* id, const char* kind, Json clips) {
    return {{"id", id}, {"kind", kind}, {"z", 0}, {"clips", std::move(clips)}};
}

// A video clip whose source window matches its span at speed 1.
Json video(double in, double out, Json extra = Json::object()) {
    // The source window starts at 0 and is as long as the span: video(50, 90) gets source_out 40.
    // This keeps the parity check quiet unless a test overrides one of the times.
    Json clip = {{"kind", "video"},   {"media_ref", "media_0123456789ab"},
                 {"source_in", 0},    {"source_out", out - in},
                 {"timeline_in", in}, {"timeline_out", out}};
    // Applied last, so extra wins over the defaults. The source window is not worked out again:
    // changing only timeline_out to "0:03" on video(0, 60) leaves source_out at 60 and creates a
    // mismatch. A null in extra is stored as null and does not remove the key.
    clip.update(extra);
    return clip;
}

// Leaves out source_out, as audio clips are valid without it.
Json audio(double in, double out, Json extra = Json::object()) {
    Json clip = {{"kind", "audio"},
                 {"media_ref", "media_0123456789ab"},
                 {"source_in", 0},
                 {"timeline_in", in},
                 {"timeline_out", out}};
    clip.update(extra);
    return clip;
}

// Takes Json times so that a test can pass null, which a double could not express. It has no extra
// parameter, so other fields must be merged in by the caller.
Json text(Json in, Json out) {
    return {{"kind", "text"}, {"content", "Hi"}, {"timeline_in", in}, {"timeline_out", out}};
}

// Only a fragment, meant to be merged into a clip through extra or update.
Json crossfade(double frames) {
    return {{"transition_in", {{"kind", "crossfade"}, {"duration", frames}}}};
}

// The messages are the full expected output in order, so an empty list claims that the document is
// valid.
struct Case {
    const char* name;
    Json doc;
    Messages messages;
};

// Every case also holds for the document's seconds projection: the checks read times as
// the projection would, without building it.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives null for a document that is not an object. That null goes straight to
        // validateTimeline, which has to report it and not dereference it.
        const TimelinePtr timeline = Timeline::fromJson(c.doc);
        EXPECT_EQ(validateTimeline(timeline), c.messages);
        if (timeline) {
            // Runs for broken documents as well, such as ones with no canvas or an fps of 0, so
            // building the projection has to cope with them and must keep the fault visible.
            EXPECT_EQ(validateTimeline(toSecondsView(timeline)), c.messages);
        }
    }
}

// The checks run in a fixed order: object, canvas, width, height, fps, tracks. Each builder below
// removes or spoils one part of a valid document, except the one that spoils two to prove the
// order.
TEST(ValidateTimeline, DocumentShapeStopsAtTheFirstFault) {
    const double inf = std::numeric_limits<double>::infinity();
    Json noCanvas = document(Json::array());
    noCanvas.erase("canvas");
    Json listCanvas = document(Json::array());
    listCanvas["canvas"] = Json::array({1080, 1920, 30});
    Json badWidthAndFps = document(Json::array(), 0);
    // Width is text and fps is 0, yet only the width message is expected, since the first fault
    // ends the shape check.
    badWidthAndFps["canvas"]["width"] = "1080";
    Json noHeight = document(Json::array());
    noHeight["canvas"].erase("height");
    Json noTracks = document(Json::array());
    noTracks.erase("tracks");

    expectCases({
        {"a list", Json::array(), {"timeline must be an object"}},
        {"a number", 5, {"timeline must be an object"}},
        {"null", nullptr, {"timeline must be an object"}},
        {"no canvas", noCanvas, {"timeline.canvas missing or not an object"}},
        {"canvas not an object", listCanvas, {"timeline.canvas missing or not an object"}},
        {"width before fps", badWidthAndFps, {"timeline.canvas.width must be a positive number"}},
        {"missing height", noHeight, {"timeline.canvas.height must be a positive number"}},
        {"fps 0 with no tracks",
         document(Json::array(), 0),
         {"timeline.canvas.fps must be a positive number"}},
        {"negative fps",
         document(Json::array(), -30),
         {"timeline.canvas.fps must be a positive number"}},
        {"fps as text",
         document(Json::array(), "30"),
         {"timeline.canvas.fps must be a positive number"}},
        {"infinite fps",
         document(Json::array(), inf),
         {"timeline.canvas.fps must be a positive number"}},
        {"no tracks", noTracks, {"timeline.tracks must be a list"}},
        {"tracks not a list", document(Json::object()), {"timeline.tracks must be a list"}},
        {"zero tracks is valid", document(Json::array()), {}},
        {"fractional fps is valid",
         document(Json::array({track("v1", "video", {video(0, 30)})}), 29.97),
         {}},
    });
    // The starter document must pass its own validation.
    EXPECT_EQ(validateTimeline(emptyTimeline()), Messages{});
    // Null gets the same message as JSON that is not an object, so callers may pass on a failed
    // fromJson result unchecked.
    EXPECT_EQ(validateTimeline(nullptr), Messages{"timeline must be an object"});
}

// Within this stage nothing stops early: one track can yield both an id and a kind message, and
// several tracks can each add theirs. A single track fault is enough to hold back all clip
// messages.
TEST(ValidateTimeline, TrackFaultsAreAllReportedBeforeAnyClip) {
    // These clips overlap by 50 frames, far beyond the tolerance. If clip checks ran despite a
    // track fault, an extra overlap message would show up and fail the case.
    const Json overlapping = Json::array({video(0, 60), video(10, 70)});
    Json noZ = track("v1", "video", overlapping);
    noZ.erase("z");
    // Missing values have their own spelling in messages: '?' for the id and undefined for the
    // kind. An id that is present but empty shows as '' instead.
    Json noIdNoKind = {{"z", 0}, {"clips", Json::array()}};
    Json textZ = track("t1", "text", Json::array());
    textZ["z"] = "1";

    expectCases({
        {"duplicate ids hide clip faults",
         document({track("v1", "video", overlapping), track("v1", "video", Json::array())}),
         {"duplicate track id 'v1'"}},
        {"not an object",
         document({track("v1", "video", overlapping), 5}),
         {"tracks[1] is not an object"}},
        {"id and kind missing",
         document({noIdNoKind}),
         {"tracks[0].id must be a non-empty string",
          "tracks[0] (id='?'): kind must be video/audio/text (got undefined)"}},
        {"empty id and a kind of another type",
         document({{{"id", ""}, {"kind", "image"}, {"z", 0}}}),
         {"tracks[0].id must be a non-empty string",
          "tracks[0] (id=''): kind must be video/audio/text (got \"image\")"}},
        {"id not a string",
         document({{{"id", 3}, {"kind", "audio"}, {"z", 0}}}),
         {"tracks[0].id must be a non-empty string"}},
        {"kind case matters",
         document({track("v1", "Video", Json::array())}),
         {"tracks[0] (id='v1'): kind must be video/audio/text (got \"Video\")"}},
        {"kind shown as JSON",
         document({{{"id", "v1"}, {"kind", nullptr}, {"z", 0}}}),
         {"tracks[0] (id='v1'): kind must be video/audio/text (got null)"}},
        {"z missing and z as text",
         document({noZ, textZ}),
         {"tracks[0] (id='v1'): z must be a number", "tracks[1] (id='t1'): z must be a number"}},
    });
}

// Covers faults that make a clip unreadable before its timing can be judged. What is required
// depends on the kind: audio needs a string media_ref, text needs only its two times, and the
// rest, including a clip with no kind, is treated as a media clip.
TEST(ValidateTimeline, ClipShapeFaults) {
    // Two fields are removed to show that missing fields are all listed, one message each, and do
    // not stop at the first.
    Json noRefNoOut = video(0, 30);
    noRefNoOut.erase("media_ref");
    noRefNoOut.erase("timeline_out");
    Json nullRef = video(0, 30);
    nullRef["media_ref"] = nullptr;  // present as a key: checked by the player, not here
    // A still may leave out its source window completely, but giving one end brings back the
    // demand for both to be readable.
    Json stillOnlyOut = {{"kind", "image"},
                         {"media_ref", "a.png"},
                         {"timeline_in", 0},
                         {"timeline_out", 30},
                         {"source_out", 30}};
    Json still = stillOnlyOut;
    still.erase("source_out");
    Json audioNoRef = audio(0, 30);
    audioNoRef.erase("media_ref");
    // A media_ref of the wrong type is reported as missing for audio, whereas the media clip above
    // passes with a null one.
    Json audioRefNumber = audio(0, 30);
    audioRefNumber["media_ref"] = 12;
    // Removing media_ref too is what proves the point: the resulting message can only come from
    // the media clip checks.
    Json noKind = video(0, 30);
    noKind.erase("kind");
    noKind.erase("media_ref");

    expectCases({
        {"clips not a list",
         document({track("v1", "video", "none")}),
         {"v1: clips must be a list"}},
        {"track without clips is empty",
         document({{{"id", "v1"}, {"kind", "video"}, {"z", 0}}}),
         {}},
        {"clip not an object",
         document({track("v1", "video", {video(0, 30), 7})}),
         {"v1.clips[1]: must be an object"}},
        {"every missing field listed",
         document({track("v1", "video", {noRefNoOut})}),
         {"v1.clips[0]: missing field 'media_ref'", "v1.clips[0]: missing field 'timeline_out'"}},
        {"a clip without kind is a media clip",
         document({track("v1", "video", {noKind})}),
         {"v1.clips[0]: missing field 'media_ref'"}},
        {"null media_ref is present", document({track("v1", "video", {nullRef})}), {}},
        {"times neither numbers nor time codes",
         document({track(
             "v1", "video",
             {video(0, 30, {{"timeline_in", "soon"}}), video(0, 30, {{"timeline_out", true}})})}),
         {"v1.clips[0]: timeline_in/timeline_out must be a number or MM:SS.sss string",
          "v1.clips[1]: timeline_in/timeline_out must be a number or MM:SS.sss string"}},
        {"still without a source window", document({track("v1", "video", {still})}), {}},
        {"still with only source_out",
         document({track("v1", "video", {stillOnlyOut})}),
         {"v1.clips[0]: source_in/source_out must be a number or MM:SS.sss string"}},
        {"audio without media_ref",
         document({track("a1", "audio", {audioNoRef})}),
         {"a1.clips[0]: audio clip missing 'media_ref'"}},
        {"audio media_ref not a string",
         document({track("a1", "audio", {audioRefNumber})}),
         {"a1.clips[0]: audio clip missing 'media_ref'"}},
        {"audio and text times",
         document({track("a1", "audio", {audio(0, 30, {{"timeline_out", "later"}})}),
                   track("t1", "text", {text(0, nullptr)})}),
         {"a1.clips[0]: audio clip needs numeric timeline_in/timeline_out",
          "t1.clips[0]: text clip needs numeric timeline_in/timeline_out"}},
        {"text out before in",
         document({track("t1", "text", {text(30, 30)})}),
         {"t1.clips[0]: timeline_out must be > timeline_in"}},
    });
}

// For video clips (source_out - source_in) / speed must equal timeline_out - timeline_in, within
// the tolerance. With a source of 100 frames at speed 2 that gives 50, which does not match a span
// of 60; a source of 120 gives 60 and passes. The loop and stretch flags switch this check off,
// and audio never has it.
TEST(ValidateTimeline, MediaClipTimingFaults) {
    // Faults add up within a clip, but a bad speed ends the parity check: speed -1.5 would turn 30
    // source frames into -20, yet only the speed is reported. Negative starts keep a matching
    // length on purpose, so no parity message joins them. Time codes are seconds even in a frames
    // document: at 30 fps "00:01" to "0:03" is frames 30 to 90, a span of 60 that matches its
    // source.
    expectCases({
        {"negative start",
         document({track("v1", "video", {video(-30, 30)})}),
         {"v1.clips[0]: timeline_in=-30 must be >= 0"}},
        {"end before start",
         document({track("v1", "video",
                         {video(60, 30, {{"source_in", nullptr}, {"source_out", nullptr}})})}),
         {"v1.clips[0]: timeline_out=30 must be > timeline_in=60",
          "v1.clips[0]: source_in/source_out must be a number or MM:SS.sss string"}},
        {"speed not a number",
         document({track("v1", "video", {video(0, 30, {{"speed", "2x"}})})}),
         {"v1.clips[0]: speed must be a number (got \"2x\")"}},
        {"speed zero and negative",
         document({track("v1", "video",
                         {video(0, 30, {{"speed", 0}}), video(30, 60, {{"speed", -1.5}})})}),
         {"v1.clips[0]: speed=0 must be > 0", "v1.clips[1]: speed=-1.5 must be > 0"}},
        {"null speed is 1",
         document({track("v1", "video", {video(0, 30, {{"speed", nullptr}})})}),
         {}},
        {"negative source start",
         document({track("v1", "video", {video(0, 30, {{"source_in", -30}, {"source_out", 0}})})}),
         {"v1.clips[0]: source_in=-30 must be >= 0"}},
        {"inverted source window",
         document({track("v1", "video", {video(0, 30, {{"source_in", 60}, {"source_out", 30}})})}),
         {"v1.clips[0]: source_out=30 must be > source_in=60",
          "v1.clips[0]: source duration (-30 frames) != timeline duration (30 frames); renderer "
          "does not stretch."}},
        {"parity at speed 1",
         document({track("v1", "video", {video(0, 60, {{"source_out", 90}})})}),
         {"v1.clips[0]: source duration (90 frames) != timeline duration (60 frames); renderer "
          "does not stretch."}},
        {"parity at speed 2",
         document({track("v1", "video", {video(0, 60, {{"source_out", 100}, {"speed", 2}})})}),
         {"v1.clips[0]: (source_out-source_in)/speed = 100/2 = 50 frames != timeline duration "
          "(60 frames)."}},
        {"parity holds at speed 2",
         document({track("v1", "video", {video(0, 60, {{"source_out", 120}, {"speed", 2}})})}),
         {}},
        {"loop and stretch skip parity",
         document({track("v1", "video",
                         {video(0, 60, {{"source_out", 90}, {"loop", true}}),
                          video(60, 120, {{"source_out", 10}, {"stretch", true}})})}),
         {}},
        {"audio is never parity-checked",
         document({track("a1", "audio", {audio(0, 60, {{"source_out", 10}})})}),
         {}},
        {"time codes are seconds",
         document({track(
             "v1", "video",
             {video(0, 60,
                    {{"timeline_in", "00:01"}, {"timeline_out", "0:03"}, {"source_out", 60}})})}),
         {}},
        {"time code parity in frames",
         document({track("v1", "video", {video(0, 60, {{"timeline_out", "0:03"}})})}),
         {"v1.clips[0]: source duration (60 frames) != timeline duration (90 frames); renderer "
          "does not stretch."}},
    });
}

// Each clip is compared with the clip before it on the same track. A usable transition on a video
// clip replaces the overlap check with two others: a preceding clip must exist, and the duration
// may not exceed the length of either clip.
TEST(ValidateTimeline, OverlapsAndTransitions) {
    // Which clip counts as the previous one depends on its timeline times alone. A clip with an
    // unreadable timeline_in is passed over: were its end at 90 remembered, the next clip starting
    // at 60 would be reported. A clip with only an unreadable source window still has a known end
    // at 60, so a clip starting at 30 does overlap it. A transition of duration 0 does not parse,
    // so it gives no exemption.
    expectCases({
        {"overlap on a video track",
         document({track("v1", "video", {video(0, 60), video(50, 90)})}),
         {"v1.clips[1]: timeline_in=50 overlaps previous clip (prev timeline_out=60)."}},
        {"overlap on audio and text tracks",
         document({track("a1", "audio", {audio(0, 60), audio(30, 90)}),
                   track("t1", "text", {text(0, 60), text(20, 40)})}),
         {"a1.clips[1]: timeline_in=30 overlaps previous clip (prev timeline_out=60).",
          "t1.clips[1]: timeline_in=20 overlaps previous clip (prev timeline_out=60)."}},
        {"tracks are independent",
         document({track("v1", "video", {video(0, 60)}), track("v2", "video", {video(0, 60)})}),
         {}},
        {"a skipped clip is not the previous clip",
         document({track("v1", "video",
                         {video(0, 60), video(0, 90, {{"timeline_in", "x"}}), video(60, 90)})}),
         {"v1.clips[1]: timeline_in/timeline_out must be a number or MM:SS.sss string"}},
        {"a crossfade may overlap its predecessor by any amount",
         document({track("v1", "video", {video(0, 60), video(20, 80, crossfade(15))})}),
         {}},
        {"a crossfade after a gap",
         document({track("v1", "video", {video(0, 60), video(90, 120, crossfade(15))})}),
         {}},
        {"the first clip cannot have one",
         document({track("v1", "video", {video(0, 60, crossfade(15))})}),
         {"v1.clips[0]: transition_in needs a preceding clip on the same track."}},
        {"audio and text transitions are not checked",
         document({track("a1", "audio", {audio(0, 60, crossfade(15))}),
                   track("t1", "text", {[] {
                             // text() cannot take extra fields, so the transition is merged in
                             // here, inside the initializer.
                             Json clip = text(0, 60);
                             clip.update(crossfade(15));
                             return clip;
                         }()})}),
         {}},
        {"longer than this clip",
         document({track("v1", "video", {video(0, 60), video(60, 90, crossfade(45))})}),
         {"v1.clips[1]: transition_in.duration=45 exceeds a clip's length (crossfade can't be "
          "longer than either clip)."}},
        {"longer than the previous clip",
         document({track("v1", "video", {video(0, 20), video(20, 120, crossfade(45))})}),
         {"v1.clips[1]: transition_in.duration=45 exceeds a clip's length (crossfade can't be "
          "longer than either clip)."}},
        {"an unusable transition leaves the overlap check",
         document({track(
             "v1", "video",
             {video(0, 60),
              video(30, 90, {{"transition_in", {{"kind", "crossfade"}, {"duration", 0}}}})})}),
         {"v1.clips[1]: timeline_in=30 overlaps previous clip (prev timeline_out=60)."}},
        {"a clip whose source window is unreadable still precedes the next",
         document({track("v1", "video", {video(0, 60, {{"source_in", "x"}}), video(30, 90)})}),
         {"v1.clips[0]: source_in/source_out must be a number or MM:SS.sss string",
          "v1.clips[1]: timeline_in=30 overlaps previous clip (prev timeline_out=60)."}},
    });
}

// Each case sits well clear of the 0.05 s tolerance, on one side or the other.
TEST(ValidateTimeline, TimingToleranceOfAFewHundredthsOfASecond) {
    // The tolerance is in seconds, so its size in frames follows the rate: 1.5 frames at 30 fps, 3
    // frames at 60. The same 2 frame overlap is therefore a fault at 30 fps and accepted at 60.
    // Overlap, parity and crossfade length all share this margin, and each has a case on both
    // sides of it at 30 fps.
    expectCases({
        {"1 frame overlap at 30 fps (0.033 s)",
         document({track("v1", "video", {video(0, 60), video(59, 90)})}),
         {}},
        {"2 frame overlap at 30 fps (0.067 s)",
         document({track("v1", "video", {video(0, 60), video(58, 90)})}),
         {"v1.clips[1]: timeline_in=58 overlaps previous clip (prev timeline_out=60)."}},
        {"2 frame overlap at 60 fps (0.033 s)",
         document({track("v1", "video", {video(0, 60), video(58, 90)})}, 60),
         {}},
        {"4 frame overlap at 60 fps (0.067 s)",
         document({track("v1", "video", {video(0, 60), video(56, 90)})}, 60),
         {"v1.clips[1]: timeline_in=56 overlaps previous clip (prev timeline_out=60)."}},
        {"parity off by 1 frame at 30 fps",
         document({track("v1", "video", {video(0, 60, {{"source_out", 61}})})}),
         {}},
        {"parity off by 2 frames at 30 fps",
         document({track("v1", "video", {video(0, 60, {{"source_out", 62}})})}),
         {"v1.clips[0]: source duration (62 frames) != timeline duration (60 frames); renderer "
          "does not stretch."}},
        {"crossfade 1 frame longer than the clip",
         document({track("v1", "video", {video(0, 60), video(60, 90, crossfade(31))})}),
         {}},
        {"crossfade 2 frames longer than the clip",
         document({track("v1", "video", {video(0, 60), video(60, 90, crossfade(32))})}),
         {"v1.clips[1]: transition_in.duration=32 exceeds a clip's length (crossfade can't be "
          "longer than either clip)."}},
    });
}

// The overlap is judged in seconds, 1.5 against 2, and only the message is converted: 2 x 25 is
// 50, and 1.5 x 25 is 37.5, shown rounded as 38.
TEST(ValidateTimeline, SecondsDocumentsReportFramesToo) {
    // A legacy document: times are seconds, messages still count frames at the canvas rate.
    Json doc = document({track("v1", "video", {video(0, 2), video(1.5, 3.5)})}, 25);
    // Must be set before fromJson, because the timeline is built from the document as it stands at
    // that call.
    doc["units"] = "seconds";
    EXPECT_EQ(
        validateTimeline(Timeline::fromJson(doc)),
        Messages{"v1.clips[1]: timeline_in=38 overlaps previous clip (prev timeline_out=50)."});
    doc["units"] = "FRAMES";  // the same numbers read as frames: a 0.02 s overlap passes
    EXPECT_EQ(validateTimeline(Timeline::fromJson(doc)), Messages{});
}

// A value quoted after "got" is converted as well, so that a frames document and its projection
// give identical text. At 30 fps a nested duration of 60 is shown as 2, and keyframe times 30 and
// 60 as 1 and 2, while the keyframe values under v stay as they are.
TEST(ValidateTimeline, ValuesInMessagesReadAsTheSecondsProjectionHoldsThem) {
    const Json curve = Json::array({{{"t", 30}, {"v", 1}}, {{"t", 60}, {"v", 2}}});
    Json doc = document({track("v1", "video", {video(0, 30, {{"speed", curve}})})});
    // Gives the track an object as its kind, which is a fault containing a time. It also hides the
    // speed fault already present in the clip.
    doc["tracks"][0]["kind"] = {{"duration", 60}};
    const TimelinePtr timeline = Timeline::fromJson(doc);
    const Messages expected{
        "tracks[0] (id='v1'): kind must be video/audio/text (got {\"duration\":2})"};
    EXPECT_EQ(validateTimeline(timeline), expected);
    EXPECT_EQ(validateTimeline(toSecondsView(timeline)), expected);

    // With the kind valid again the clip checks run, and the curve used as a speed is reported.
    doc["tracks"][0]["kind"] = "video";
    EXPECT_EQ(validateTimeline(Timeline::fromJson(doc)),
              Messages{"v1.clips[0]: speed must be a number (got "
                       "[{\"t\":1,\"v\":1},{\"t\":2,\"v\":2}])"});
}

// Ties the parts to the whole: validateTimeline equals the shape check followed by
// validateTrackClips for each track in order. That lets a caller check one track again without
// going through the others, provided the shape has passed.
TEST(ValidateTimeline, IsTheShapeThenEachTrackOnItsOwn) {
    const TimelinePtr timeline = Timeline::fromJson(document({
        track("v1", "video", {video(0, 60), video(30, 90)}),
        track("v2", "video", {video(0, 60)}),
        track("a1", "audio", {audio(0, 60), audio(10, 20)}),
    }));
    EXPECT_EQ(validateTimelineShape(timeline.get()), Messages{});
    // The track check sees no document, so the rate and the unit have to be handed to it. Both
    // come from the timeline here: fps from the canvas, and frames from its units.
    const TimeBase base = timeBaseOf(*timeline);
    EXPECT_EQ(base.fps, 30);
    EXPECT_TRUE(base.frames);

    Messages joined;
    for (std::size_t i = 0; i < timeline->tracks().size(); ++i) {
        const Messages one = validateTrackClips(*timeline->tracks()[i], i, base);
        joined.insert(joined.end(), one.begin(), one.end());
    }
    // The middle track has no faults although its clip covers the same time as the clips on v1, so
    // nothing carries over from one track to the next.
    EXPECT_EQ(validateTrackClips(*timeline->tracks()[1], 1, base), Messages{});
    EXPECT_EQ(joined, (Messages{
                          "v1.clips[1]: timeline_in=30 overlaps previous clip (prev "
                          "timeline_out=60).",
                          "a1.clips[1]: timeline_in=10 overlaps previous clip (prev "
                          "timeline_out=60).",
                      }));
    // Equal as lists, so the order counts too: tracks in document order, and clips in order within
    // each track.
    EXPECT_EQ(validateTimeline(timeline), joined);

    // A track with no id is named by its position.
    const TrackPtr anonymous = Track::fromJson({{"kind", "video"}, {"clips", {video(0, 30), 1}}});
    // The position comes from the index argument, here 4, and not from any search. The track also
    // lacks z, which draws no message because id and z belong to the shape check.
    EXPECT_EQ(validateTrackClips(*anonymous, 4, base),
              Messages{"<track[4]>.clips[1]: must be an object"});
}

}  // namespace
}  // namespace reelmint
