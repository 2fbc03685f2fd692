/*
 * Checks how clips that share a link_group are kept in step, by a pass over the whole document and
 * by a drag of the lead's edges. Each test builds a base timeline with doc, opens a TimelineDraft
 * on it, runs normalizeLinks or dragLinkPartners on the draft, and compares what build returns
 * with the base. Lanes are compared as short text: V[0,100)g1 is clip V over the half-open frame
 * range 0 to 100 in the first group. Pointer comparisons show which parts the edit left shared
 * with the base.
 */
#include "timeline/edit/link_rules.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::doc;
using test::lanes;
using test::namedClip;
using test::track;

// Places its clips in the one group lg_1, so media_ref alone decides who is a same-source partner.
// Both keys are written after extra is taken in, so they override the same keys passed by a
// caller.
Json member(const char* ref, Json extra = Json::object()) {
    extra["media_ref"] = ref;
    extra["link_group"] = "lg_1";
    return extra;
}

TEST(NormalizeLinks, SameSourcePartnersTakeTheLeadsSpeedAndLength) {
    struct Case {
        const char* name;
        Json tracks;
        std::map<std::string, std::string> lanes;
        std::map<std::string, Json> speeds;  // clip name -> speed (null: none)
    };
    // In the first case V leads with 100 frames at speed 2. A shares m.mp4, so it keeps its own
    // start at 10, ends at 110 and takes speed 2, even though it then reaches over M on the same
    // lane. M has another source and stays as it was. In the second case the lead has no speed, so
    // A loses its speed key instead of getting a 1.
    const Case cases[] = {
        {"a video at 2x and its own sound; the music bed keeps its length",
         Json::array(
             {track("v1", "video",
                    {namedClip("V", 0, 100, member("m.mp4", {{"speed", 2}, {"kind", "video"}}))}),
              track("a1", "audio",
                    {namedClip("A", 10, 60, member("m.mp4", {{"kind", "audio"}})),
                     namedClip("M", 70, 500, member("bed.mp3", {{"kind", "audio"}}))})}),
         {{"v1", "V[0,100)g1"}, {"a1", "A[10,110)g1 M[70,500)g1"}},
         {{"A", 2}, {"M", nullptr}}},
        {"the lead is the first picture even when the sound comes first",
         Json::array(
             {track("a1", "audio",
                    {namedClip("A", 0, 30, member("m.mp4", {{"kind", "audio"}, {"speed", 3}}))}),
              track("v1", "video", {namedClip("V", 0, 45, member("m.mp4"))})}),
         {{"a1", "A[0,45)g1"}, {"v1", "V[0,45)g1"}},
         {{"A", nullptr}}},
        {"an all-audio group follows its first member",
         Json::array({track("a1", "audio",
                            {namedClip("A", 0, 30, member("s.wav", {{"kind", "audio"}})),
                             namedClip("B", 40, 90, member("s.wav", {{"kind", "audio"}}))})}),
         {{"a1", "A[0,30)g1 B[40,70)g1"}},
         {}},
        {"a lead without media has no same-source partner",
         Json::array({track("t1", "text",
                            {namedClip("T", 0, 30, {{"link_group", "lg_1"}, {"kind", "text"}})}),
                      track("a1", "audio",
                            {namedClip("A", 0, 90, {{"link_group", "lg_1"}, {"kind", "audio"}})})}),
         {{"t1", "T[0,30)g1"}, {"a1", "A[0,90)g1"}},
         {}},
        {"a partner on a locked track is still kept in step",
         Json::array(
             {track("v1", "video", {namedClip("V", 0, 50, member("m.mp4"))}),
              track("a1", "audio", {namedClip("A", 0, 60, member("m.mp4", {{"kind", "audio"}}))},
                    {{"locked", true}})}),
         {{"v1", "V[0,50)g1"}, {"a1", "A[0,50)g1"}},
         {}},
    };
    for (const Case& c : cases) {
        const TimelinePtr base = doc(c.tracks);
        TimelineDraft draft(base);
        normalizeLinks(draft);
        const TimelinePtr next = draft.build();
        EXPECT_EQ(lanes(next), c.lanes) << c.name;
        for (const auto& [id, speed] : c.speeds) {
            // The lookup result is dereferenced unchecked, so a name listed in speeds must still
            // exist after the pass.
            const Json stored = findClip(next->tracks(), id)->clip->json();
            if (speed.is_null())
                EXPECT_FALSE(stored.contains("speed")) << c.name << " " << id;
            else
                EXPECT_EQ(stored["speed"], speed) << c.name << " " << id;
        }
        test::expectUntouchedShared(base, next);
    }
}

TEST(NormalizeLinks, LeavesACompliantDocumentAsItIs) {
    // V and A start 5 frames apart, but both last 50 frames, and 2 equals 2.0, so nothing needs
    // fixing. L keeps its group although it is the only member.
    const TimelinePtr base = doc(
        {track("v1", "video",
               {namedClip("V", 0, 50, member("m.mp4", {{"speed", 2}})), namedClip("W", 60, 90)}),
         track("a1", "audio", {namedClip("A", 5, 55, member("m.mp4", {{"speed", 2.0}}))}),
         track("a2", "audio", {namedClip("L", 0, 10, {{"link_group", "lg_lone"}})})});
    TimelineDraft draft(base);
    normalizeLinks(draft);
    EXPECT_FALSE(draft.changed());
    // Compares pointers: a draft without changes must hand back the base itself, not an equal
    // copy.
    EXPECT_EQ(draft.build(), base);
}

TEST(DragLinkPartners, MovesEachEdgeByTheLeadsDeltaAndCanCopyTheWindow) {
    const TimelinePtr base = doc(
        {track("v1", "video", {namedClip("V", 100, 200, member("m.mp4"))}),
         track("a1", "audio",
               {namedClip("A", 90, 200, member("m.mp4", {{"source_in", 0}, {"source_out", 110}}))}),
         track("a2", "audio", {namedClip("Z", 0, 10)})});
    // The partner list is read from the base, and both drafts below can use it because each starts
    // from that same base.
    const auto partners = linkPartners(base->tracks(), *base->tracks()[0]->clips()[0]);

    TimelineDraft draft(base);
    // The lead's start moves by -20 and its end by +30, so A goes from [90,200) to [70,230) and
    // keeps its 10-frame offset at the start. Without a window argument its source_in stays 0.
    dragLinkPartners(draft, partners, {100, 200}, {80, 230});
    TimelinePtr next = draft.build();
    EXPECT_EQ(lanes(next)["a1"], "A[70,230)g1");
    EXPECT_EQ(findClip(next->tracks(), "A")->clip->json()["source_in"], 0);
    // The lead's own track is left alone here, so moving the lead is up to the caller.
    EXPECT_EQ(next->tracks()[0], base->tracks()[0]);
    EXPECT_EQ(next->tracks()[2], base->tracks()[2]);

    TimelineDraft windowed(base);
    // The start delta is 0 and the end delta is -50, which gives A [90,150). The window 30 to 80
    // is copied as given, not shifted by A's offset.
    dragLinkPartners(windowed, partners, {100, 200}, {100, 150}, SourceWindow{30, 80});
    next = windowed.build();
    const Json a = findClip(next->tracks(), "A")->clip->json();
    EXPECT_EQ(lanes(next)["a1"], "A[90,150)g1");
    EXPECT_EQ(a["source_in"], 30);
    EXPECT_EQ(a["source_out"], 80);
    // Comparing with 80 would also accept 80.0, so the stored JSON type is checked separately.
    EXPECT_TRUE(a["source_out"].is_number_integer());

    const TimelinePtr locked = doc(
        {track("v1", "video", {namedClip("V", 100, 200, member("m.mp4"))}),
         track("a1", "audio", {namedClip("A", 100, 200, member("m.mp4"))}, {{"locked", true}})});
    // Unlike normalizeLinks, which adjusts a partner on a locked track, a drag refuses with an
    // OpError.
    TimelineDraft refused(locked);
    EXPECT_THROW(
        dragLinkPartners(refused, linkPartners(locked->tracks(), *locked->tracks()[0]->clips()[0]),
                         {100, 200}, {110, 210}),
        OpError);
}

}  // namespace
}  // namespace reelmint
