// Cuts through linked groups whose members sit on other lanes, some with a J or L offset:
// a locked lane is never changed (the edit refuses with its lock text), and no clip loses
// frames that the user's cut or delete did not cross.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "edit_ops_fixture.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/clip_fields.h"

namespace reelmint::ops_test {
namespace {

using test::doc;
using test::track;

constexpr const char* A1_LOCKED = "track 'a1' is locked — unlock it to edit its clips";

// A clip of the shared source m.mp4 whose window [0, out - in) plays at 1x, in group lg_1.
Json member(const char* name, const char* kind, double in, double out, const char* ref = "m.mp4") {
    return media(name, kind, in, out, {{"media_ref", ref}, {"link_group", "lg_1"}});
}

InsertSpec thirtyFrames() {
    InsertSpec spec;
    spec.source = "n.mp4";
    spec.kind = "video";
    spec.dur = 30;
    return spec;
}

struct NamedOp {
    const char* name;
    Op op;
};

// Split, insert, paste and ripple delete on v1, each cutting the lead at `at` (the delete
// takes [at - 30, at)).
std::vector<NamedOp> cutsAt(double at) {
    return {
        {"split",
         [at](TimelineDraft& d) {
             return splitClips(d, {{"V", at}});
         }},
        {"insert", [at](TimelineDraft& d) { return insertClips(d, {thirtyFrames()}, "v1", at); }},
        {"paste",
         [at](TimelineDraft& d) {
             return pasteClips(d, Json::array({media("P", "video", 0, 30)}), "v1", at);
         }},
        {"ripple delete",
         [at](TimelineDraft& d) {
             return rippleDelete(d, {{"track_id", "v1"}, {"start", at - 30}, {"end", at}});
         }},
    };
}

// The pair at 30 fps: V [0,300) on v1, its own sound A [100,400) on a1, 100 frames
// late.
TimelinePtr offsetPair(bool locked) {
    const Json lock = locked ? Json{{"locked", true}} : Json::object();
    return doc({track("v1", "video", {member("V", "video", 0, 300)}),
                track("a1", "audio", {member("A", "audio", 100, 400)}, lock)});
}

TEST(LinkedLocks, NoOperationChangesALockedPartner) {
    const TimelinePtr base = offsetPair(true);
    ClipPropertyPlan speed;
    speed.props = {{"speed", 2}};
    speed.speedChanged = true;
    std::vector<Refusal> cases = {
        {[](TimelineDraft& d) {
             return trimClips(d, {{"V", nullptr, nullptr, nullptr, 200}}, {});
         },
         A1_LOCKED},
        {[&](TimelineDraft& d) { return setClipProperties(d, {"V"}, speed, {}, {}); }, A1_LOCKED},
    };
    for (const NamedOp& cut : cutsAt(50)) cases.push_back({cut.op, A1_LOCKED});
    expectRefusals(base, cases);
}

// A cut that misses the offset sound leaves it whole: it leaves the group rather than being
// shortened to a half's length, and the halves keep their own groups.
TEST(LinkedLocks, APartnerTheCutMissesKeepsItsFrames) {
    const Outcome split = run(offsetPair(false), [](TimelineDraft& d) {
        return splitClips(d, {{"V", 50}});
    });
    ASSERT_TRUE(split.ok) << split.error;
    EXPECT_EQ(split.lanes.at("v1"), "V[0,50)g1 V[50,300)g2");
    EXPECT_EQ(split.lanes.at("a1"), "A[100,400)");
    const ClipPtr a = test::clipNamed(split.next, "A", 100);
    EXPECT_EQ(a->json()["source_in"], 0);
    EXPECT_EQ(a->json()["source_out"], 300);

    // A cut through both halves of an offset pair cuts each where the user cut; the halves
    // of the late sound no longer match the picture's halves, so they stand alone.
    const Outcome through = run(offsetPair(false), [](TimelineDraft& d) {
        return splitClips(d, {{"V", 200}});
    });
    ASSERT_TRUE(through.ok) << through.error;
    EXPECT_EQ(through.lanes.at("v1"), "V[0,200)g1 V[200,300)g2");
    EXPECT_EQ(through.lanes.at("a1"), "A[100,200) A[200,400)");

    // An aligned pair still splits into two linked pairs.
    const TimelinePtr aligned = doc({track("v1", "video", {member("V", "video", 0, 300)}),
                                     track("a1", "audio", {member("A", "audio", 0, 300)})});
    const Outcome pairs = run(aligned, [](TimelineDraft& d) { return splitClips(d, {{"V", 50}}); });
    ASSERT_TRUE(pairs.ok) << pairs.error;
    EXPECT_EQ(pairs.lanes.at("a1"), "A[0,50)g1 A[50,300)g2");
}

// Total frames of each lane.
std::map<std::string, double> laneFrames(const TimelinePtr& t) {
    std::map<std::string, double> out;
    for (const TrackPtr& track : t->tracks()) {
        double total = 0;
        for (const ClipPtr& clip : track->clips()) total += clipEnd(*clip) - clipStart(*clip);
        out[track->id()] = total;
    }
    return out;
}

// Frames of the lane's clips inside [s, e).
double framesWithin(const Track& track, double s, double e) {
    double total = 0;
    for (const ClipPtr& clip : track.clips())
        total += std::max(0.0, std::min(e, clipEnd(*clip)) - std::max(s, clipStart(*clip)));
    return total;
}

TEST(LinkedLocks, GroupsOfTwoToFourWithEachLaneLockedInTurn) {
    // V [40,340) leads; A1 is its aligned sound, A2 a late copy (L cut), A3 an early one
    // (J cut), B a music bed linked by hand. The cut at 90 crosses V, A1, A3 and B, not A2.
    const std::map<std::string, Json> members = {
        {"a1", member("A1", "audio", 40, 340)},
        {"a2", member("A2", "audio", 140, 440)},
        {"a3", member("A3", "audio", 20, 320)},
        {"a4", member("B", "audio", 0, 500, "bed.mp3")},
    };
    const std::vector<std::vector<std::string>> groups = {
        {"a2"}, {"a1", "a2"}, {"a1", "a2", "a3"}, {"a1", "a2", "a4"}, {"a3"}};
    const double at = 90;
    for (const auto& lanes : groups) {
        std::vector<std::string> locks{"", "v1"};
        locks.insert(locks.end(), lanes.begin(), lanes.end());
        for (const std::string& locked : locks) {
            Json tracks = Json::array({track("v1", "video", {member("V", "video", 40, 340)},
                                             locked == "v1" ? Json{{"locked", true}} : Json{})});
            for (const std::string& lane : lanes)
                tracks.push_back(track(lane, "audio", {members.at(lane)},
                                       locked == lane ? Json{{"locked", true}} : Json{}));
            const TimelinePtr base = doc(tracks);
            const std::map<std::string, double> before = laneFrames(base);
            for (const NamedOp& cut : cutsAt(at)) {
                std::string label = std::string(cut.name) + " over";
                for (const std::string& lane : lanes) label += " " + lane;
                label += locked.empty() ? ", nothing locked" : ", " + locked + " locked";
                SCOPED_TRACE(label);
                const Outcome out = run(base, cut.op);
                if (!out.ok) {
                    // Only a lock may refuse, and only with the locked lane's own text.
                    EXPECT_FALSE(locked.empty()) << out.error;
                    EXPECT_EQ(out.error, "track '" + locked +
                                             "' is locked — unlock it to "
                                             "edit its clips");
                    continue;
                }
                if (!locked.empty()) {
                    const auto lane = [&](const TimelinePtr& t) {
                        for (const TrackPtr& tr : t->tracks())
                            if (tr->id() == locked) return tr->toJson();
                        return Json();
                    };
                    EXPECT_EQ(lane(out.next), lane(base));
                }
                const std::map<std::string, double> after = laneFrames(out.next);
                const std::string op = cut.name;
                for (const TrackPtr& lane : base->tracks()) {
                    const std::string& id = lane->id();
                    const double grown = op == "insert" || op == "paste" ? 30 : 0;
                    if (id == "v1") {
                        const double cutOut = op == "ripple delete" ? 30 : 0;
                        EXPECT_EQ(after.at(id), before.at(id) + grown - cutOut) << id;
                    } else if (op == "ripple delete") {
                        // A partner loses at most what the deleted range covered of it.
                        EXPECT_LE(after.at(id), before.at(id)) << id;
                        EXPECT_GE(after.at(id), before.at(id) - framesWithin(*lane, at - 30, at))
                            << id;
                    } else {
                        EXPECT_EQ(after.at(id), before.at(id)) << id;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace reelmint::ops_test
