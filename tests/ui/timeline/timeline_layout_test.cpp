// The timeline panel's geometry without a widget: row order and heights, content width,
// clip boxes, knobs, keyframe marks, transitions, the visible-clip search and hit-testing.
#include "ui/timeline/timeline_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/timeline_builders.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::test {
namespace {

// At 30 fps and 30 px/s one frame is one pixel.
TimelineLayout layoutOf(const TimelinePtr& timeline, double zoom = 30) {
    // Under the default zoom the frame numbers in the cases below double as pixel offsets. A test
    // that passes another zoom has to convert: zoom 60 gives two pixels a frame.
    TimelineLayout layout;
    layout.setTimeline(timeline);
    layout.setZoom(zoom);
    return layout;
}

std::vector<std::string> rowIds(const TimelineLayout& layout) {
    std::vector<std::string> ids;
    for (const LayoutRow& row : layout.rows()) ids.push_back(row.id);
    return ids;
}

// Entry i names the same row as entry i of rowIds, so the two lists can be checked side by side.
std::vector<std::string> rowLabels(const TimelineLayout& layout) {
    std::vector<std::string> labels;
    for (const LayoutRow& row : layout.rows()) labels.push_back(row.label);
    return labels;
}

// Order and labels are compared separately because they follow different rules. In the second case
// the track with z 5 is drawn first, yet its label is v2, since it is the second video in the
// array. Numbers run per kind: in the third case the text track between two videos is t1 and
// leaves them v1 and v2.
TEST(TimelineLayout, RowsRunVisualTracksByZThenAudioInArrayOrderWithArrayLabels) {
    struct Case {
        const char* what;
        Json tracks;
        std::vector<std::string> ids;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases{
        {"highest z on top",
         Json::array({track("v1", "video", Json::array(), {{"z", 1}}),
                      track("t1", "text", Json::array(), {{"z", 3}}),
                      track("v2", "video", Json::array(), {{"z", 2}}),
                      track("a1", "audio", Json::array())}),
         {"t1", "v2", "v1", "a1"},
         {"t1", "v2", "v1", "a1"}},
        // Labels follow the array, so a track keeps its label wherever it is drawn.
        {"labels by array position",
         Json::array(
             {track("x", "video", Json::array(), {{"z", 0}}), track("y", "audio", Json::array()),
              track("z", "video", Json::array(), {{"z", 5}}), track("w", "audio", Json::array())}),
         {"z", "x", "y", "w"},
         {"v2", "v1", "a1", "a2"}},
        {"ties keep array order",
         Json::array({track("b", "video", Json::array(), {{"z", 2}}),
                      track("a", "text", Json::array(), {{"z", 2}}),
                      track("c", "video", Json::array(), {{"z", 2}})}),
         {"b", "a", "c"},
         {"v1", "t1", "v2"}},
    };
    for (const Case& c : cases) {
        const TimelineLayout layout = layoutOf(doc(c.tracks));
        EXPECT_EQ(rowIds(layout), c.ids) << c.what;
        EXPECT_EQ(rowLabels(layout), c.labels) << c.what;
    }
}

TEST(TimelineLayout, RowHeightsFollowTheirKindsScaleAndStack) {
    TimelineLayout layout = layoutOf(
        doc(Json::array({track("v1", "video", Json::array()), track("t1", "text", Json::array()),
                         track("a1", "audio", Json::array())})));
    struct Case {
        double video;
        double audio;
        std::vector<double> heights;
    };
    // A row is a 14 px label strip plus a 38 px lane times its factor, rounded: 1.3 gives 49.4, so
    // 49 + 14 = 63, and 3 gives 114 + 14 = 128. The text row takes the video factor.
    for (const Case& c : std::vector<Case>{
             {1, 1, {52, 52, 52}}, {0.5, 3, {33, 33, 128}}, {1.3, 0.5, {63, 63, 33}}}) {
        layout.setTrackScale(c.video, c.audio);
        // The expected top is summed from the rows above, so a gap or an overlap fails even when
        // every height is right.
        double top = 0;
        for (std::size_t i = 0; i < c.heights.size(); ++i) {
            const LayoutRow& row = layout.rows()[i];
            EXPECT_EQ(row.height, c.heights[i]) << c.video << "/" << c.audio << " row " << i;
            EXPECT_EQ(row.top, top);
            EXPECT_EQ(row.laneTop(), top + LABEL_H);  // the label strip never scales
            top += row.height;
        }
        EXPECT_EQ(layout.contentHeight(), top);
    }
}

TEST(TimelineLayout, ContentRunsPastTheLastClipAndIsNeverNarrowerThan600) {
    // With no clip the end is 0 and the margin alone would give 200, so the floor of 600 decides,
    // with or without an empty track.
    EXPECT_EQ(layoutOf(doc(Json::array())).contentWidth(), 600);
    EXPECT_EQ(layoutOf(doc(Json::array({track("v1", "video", Json::array())}))).contentWidth(),
              600);
    // The latest end counts, whichever track holds it: here the audio clip's 900, not the video
    // clip's 300.
    const TimelinePtr long_ =
        doc(Json::array({track("v1", "video", Json::array({clip("c", 0, 300)})),
                         track("a1", "audio", Json::array({clip("d", 600, 900)}))}));
    EXPECT_EQ(layoutOf(long_).contentWidth(), 1100);      // 900 px + 200
    // The margin is in pixels and does not grow with the zoom.
    EXPECT_EQ(layoutOf(long_, 60).contentWidth(), 2000);  // 1800 px + 200
}

TEST(TimelineLayout, BoxesKeepTwoPixelsAndKnobsNeedRoomForBothClearOfTheTrimStrips) {
    // One frame at zoom 4 is 0.13 px.
    {
        const TimelineLayout layout =
            layoutOf(doc(Json::array({track("v1", "video", Json::array({clip("c", 30, 31)}))})), 4);
        const auto g = layout.clipGeometry("c");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->box.width(), 2);
        EXPECT_FALSE(g->knobs);
    }
    struct Case {
        double length;  // frames = px
        double fadeIn;
        double fadeOut;
        bool knobs;
        double inLeft;    // the in knob's left, from the box's left
        double outRight;  // the out knob's right, from the box's right
    };
    // A knob is 10 px wide and its inset is the fade less half a knob, held between 8 and the
    // width less 18. So a fade of 50 gives 45, one of 100 is cut from 95 to 82, and one of 4 is
    // raised from -1 to 8. Both knobs fit from 8 + 10 + 10 + 8 = 36 px, so 35 has none. Each knob
    // is limited on its own, so two full fades put them past each other.
    const std::vector<Case> cases{
        {35, 0, 0, false, 0, 0},       {36, 0, 0, true, 8, 8},  // at rest clear of the strips
        {100, 50, 20, true, 45, 15},                            // centred on the fade's end
        {100, 100, 100, true, 82, 82},                          // never past the far strip
        {100, 4, 0, true, 8, 8},
    };
    for (const Case& c : cases) {
        const Json fade{{"fade", {{"in", c.fadeIn}, {"out", c.fadeOut}}}};
        // The clip starts at 10, so an offset measured from the lane's edge instead of the box's
        // shows up as a wrong number.
        const TimelineLayout layout = layoutOf(doc(Json::array(
            {track("v1", "video", Json::array({clip("c", 10, 10 + c.length, fade)}))})));
        const auto g = layout.clipGeometry("c");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->box.width(), c.length);
        EXPECT_EQ(g->knobs, c.knobs) << c.length;
        if (!c.knobs) continue;
        EXPECT_EQ(g->fadeInKnob.left() - g->box.left(), c.inLeft) << c.length << " " << c.fadeIn;
        EXPECT_EQ(g->box.right() - g->fadeOutKnob.right(), c.outRight)
            << c.length << " " << c.fadeOut;
        EXPECT_EQ(g->fadeInKnob.width(), FADE_KNOB);
        EXPECT_EQ(g->trimStart, QRectF(g->box.left(), g->box.top(), TRIM_W, g->box.height()));
        EXPECT_EQ(g->trimEnd.right(), g->box.right());
    }
    EXPECT_EQ(knobInset(0, 36), 8);
    EXPECT_EQ(knobInset(30, 100), 25);
}

TEST(TimelineLayout, TransitionsAreCappedByTheShorterOfTheirClipAndThePreviousOne) {
    const Json crossfade{{"transition_in", {{"kind", "crossfade"}, {"duration", 10}}}};
    const TimelineLayout layout = layoutOf(doc(Json::array(
        {track("v1", "video",
               // Array order differs from time order: the neighbour is found by timeline_in.
               Json::array({clip("late", 100, 160, crossfade), clip("first", 0, 40, crossfade),
                            clip("mid", 40, 100, crossfade)}))})));
    struct Case {
        const char* id;
        double maxDuration;
    };
    // The cap is the shorter of the clip and the one before it: mid has 60 and 40, so 40; late has
    // 60 and 60. The first clip has no predecessor and gets 1. Going by array order would give
    // late 1 and first 40.
    for (const Case& c : std::vector<Case>{{"first", 1}, {"mid", 40}, {"late", 60}}) {
        const auto g = layout.clipGeometry(c.id);
        ASSERT_TRUE(g && g->transition) << c.id;
        EXPECT_EQ(g->transition->maxDuration, c.maxDuration) << c.id;
        // The cap does not shrink what is drawn: first is capped at 1, yet its 10 frames show in
        // full, from -5 to 5.
        EXPECT_EQ(g->transition->cut, g->in);
        // 10 frames centred on the cut.
        EXPECT_EQ(g->transition->box.left(), g->in - 5) << c.id;
        EXPECT_EQ(g->transition->box.width(), 10) << c.id;
    }
}

TEST(TimelineLayout, KeyframeMarksOnlyOnSelectedClipsAndTheVolumeBandFollowsItsKeys) {
    const Json keyed{{"opacity", Json::array({{{"t", 0}, {"v", 1}}, {{"t", 15}, {"v", 0}}})},
                     {"rotate", Json::array({{{"t", 30}, {"v", 90}}})}};
    // The later key is listed first, so the band comes out right only if the keys are sorted by t.
    const Json loud{{"volume", Json::array({{{"t", 20}, {"v", 1}}, {{"t", 10}, {"v", 0}}})}};
    TimelineLayout layout =
        layoutOf(doc(Json::array({track("v1", "video", Json::array({clip("k", 100, 160, keyed)})),
                                  track("a1", "audio", Json::array({clip("s", 0, 40, loud)}))})));
    EXPECT_TRUE(layout.clipGeometry("k")->marks.empty());
    // Selecting is enough to bring the marks; the timeline is not set again. The clip s stays
    // unselected and still has its volume band.
    layout.setSelection(sharedIds({"k"}));
    const auto g = layout.clipGeometry("k");
    std::vector<double> times;
    for (const KeyframeMarkGeometry& m : g->marks) {
        times.push_back(m.t);
        EXPECT_EQ(m.rect.center().x(), g->box.left() + m.t);
        EXPECT_EQ(m.rect.bottom(), g->box.bottom());
    }
    EXPECT_EQ(times, (std::vector<double>{0, 15, 30}));

    // The band: the first key's level from the left edge, the keys in time order, the last
    // key's level to the right edge.
    const auto s = layout.clipGeometry("s");
    // Two keys and two ends make four points: x 0 and 10 at level 0, then x 20 and 40 at level 1.
    // y grows downwards, so the louder end has the smaller y.
    ASSERT_EQ(s->volumeLine.size(), 4U);
    ASSERT_EQ(s->volumeKeys.size(), 2U);
    EXPECT_EQ(s->volumeKeys[0].t, 10);
    EXPECT_EQ(s->volumeLine[0].x(), s->box.left());
    EXPECT_EQ(s->volumeLine[0].y(), s->volumeLine[1].y());
    EXPECT_EQ(s->volumeLine[1].x(), s->box.left() + 10);
    EXPECT_EQ(s->volumeLine[3].x(), s->box.right());
    EXPECT_LT(s->volumeLine[3].y(), s->volumeLine[0].y());  // louder is higher
    EXPECT_EQ(s->volumeKeys[1].handle.center(), s->volumeLine[2]);
}

TEST(TimelineLayout, VisibleClipsAreThoseMeetingTheRectangleLongOnesIncluded) {
    // The clip long starts far left of most rectangles and outlasts the clips after it, so a
    // search by start time alone would miss it. The z of -1 puts v2 in the second row, from y 52
    // to 104.
    const TimelineLayout layout = layoutOf(doc(Json::array(
        {track("v1", "video",
               Json::array(
                   {clip("long", 0, 9000), clip("near", 4090, 4095), clip("far", 5000, 5030)})),
         track("v2", "video", Json::array({clip("short", 100, 130), clip("mid", 4000, 4200)}),
               {{"z", -1}})})));
    struct Case {
        QRectF rect;
        std::vector<std::string> ids;
    };
    // The first rectangle ends at y 52, where the second row begins, and touching does not count,
    // so mid is left out. Results come row by row, and by start time within a row.
    const std::vector<Case> cases{
        {QRectF(4000, 0, 50, 52), {"long"}},
        {QRectF(4000, 0, 100, 200), {"long", "near", "mid"}},
        {QRectF(120, 52, 5, 52), {"short"}},
        {QRectF(9500, 0, 100, 200), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const ClipGeometry& g : layout.visibleClips(c.rect)) ids.push_back(g.id());
        EXPECT_EQ(ids, c.ids) << c.rect.x() << "," << c.rect.y();
    }
}

TEST(TimelineLayout, ANewSnapshotReindexesOnlyTheTracksItChanged) {
    const TimelinePtr before =
        doc(Json::array({track("v1", "video", Json::array({clip("a", 0, 30)})),
                         track("v2", "video", Json::array({clip("b", 0, 30)})),
                         track("a1", "audio", Json::array({clip("c", 0, 30)}))}));
    TimelineDraft draft(before);
    draft.setClip(1, 0, draft.track(1).clips()[0]->with("timeline_out", jsonNumber(60)));
    const TimelinePtr after = draft.build();

    TimelineLayout layout;
    layout.setTimeline(before);
    EXPECT_EQ(layout.reindexedTracks(), 3U);
    layout.setTimeline(after);
    // The count is for the latest setTimeline and is not a running total, which would be 4 here.
    EXPECT_EQ(layout.reindexedTracks(), 1U);
    EXPECT_EQ(layout.totalFrames(), 60);
    EXPECT_EQ(layout.clipGeometry("b")->out, 60);
}

TEST(TimelineLayout, HitsFindTransitionEdgesThenKnobsThenTrimStripsThenTheBody) {
    const Json extra{{"fade", {{"in", 0}, {"out", 0}}},
                     {"transition_in", {{"kind", "crossfade"}, {"duration", 20}}}};
    TimelineLayout layout = layoutOf(doc(Json::array(
        {track("v1", "video", Json::array({clip("a", 0, 100), clip("b", 100, 200, extra)}))})));
    // Lane from y 14 to 52; boxes from 16 to 50; knobs from 18 to 28.
    struct Case {
        QPointF p;
        HitPart part;
        const char* clip;
    };
    // The cut is at 100 and the transition lasts 20, so its box runs from 90 to 110, with the
    // draggable edges at those two ends. The fades of b are 0, so its knobs rest 8 px in, at x 108
    // to 118 and 182 to 192.
    const std::vector<Case> cases{
        {{50, 5}, HitPart::LabelStrip, ""},
        {{250, 30}, HitPart::Lane, ""},
        {{90, 30}, HitPart::TransitionStart, "b"},  // over a's body
        {{110, 30}, HitPart::TransitionEnd, "b"},
        {{103, 40}, HitPart::TrimStart, "b"},  // inside the transition box, off its edges
        {{60, 40}, HitPart::Body, "a"},
        {{96, 45}, HitPart::TrimEnd, "a"},
        {{196, 45}, HitPart::TrimEnd, "b"},
        {{114, 22}, HitPart::FadeIn, "b"},
        {{185, 22}, HitPart::FadeOut, "b"},
    };
    for (const Case& c : cases) {
        const Hit hit = layout.hitTest(c.p);
        EXPECT_EQ(hit.part, c.part) << c.p.x() << "," << c.p.y();
        // The label strip and the empty lane give a null clip, which is compared as an empty id.
        EXPECT_EQ(hit.clip ? hit.clip->id() : std::string(), c.clip) << c.p.x() << "," << c.p.y();
    }
}

}  // namespace
}  // namespace reelmint::test
