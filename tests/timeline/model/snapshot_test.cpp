/*
 * Checks that timelines behave as immutable snapshots: an edit gives a new timeline that reuses
 * the nodes it did not touch. Edits go through a TimelineDraft, which starts from a base, collects
 * changes and publishes them with build(), or through methods such as with and withTrack that
 * return a changed copy of one node. Pointer comparisons prove the sharing. Text comparisons
 * against the same edit on plain JSON prove that key order survives, although clips and tracks are
 * held apart from the other fields.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

// Two tracks of three clips; `mute` sits after the clip list on purpose.
TimelinePtr sample() {
    // The clips run 0-30, 30-60 and 60-90 on both tracks. A key on either side of the clip list,
    // and `failures` after the track list, would expose a list that is written back at the wrong
    // place.
    Json doc = {{"units", "frames"},
                {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                {"tracks", Json::array()},
                {"failures", Json::array()}};
    for (const char* id : {"v1", "a1"}) {
        Json track = {{"id", id}, {"kind", id[0] == 'v' ? "video" : "audio"}, {"z", 0}};
        track["clips"] = Json::array();
        for (int i = 0; i < 3; ++i)
            track["clips"].push_back({{"id", std::string(id) + "_c" + std::to_string(i)},
                                      {"timeline_in", i * 30},
                                      {"timeline_out", i * 30 + 30},
                                      {"x_note", i}});
        track["mute"] = false;
        doc["tracks"].push_back(track);
    }
    return Timeline::fromJson(doc);
}

TEST(TimelineSnapshot, OneClipEditSharesEverythingElse) {
    const TimelinePtr base = sample();
    const std::string baseText = serializeTimeline(*base);

    TimelineDraft draft(base);
    // with returns a new clip, so the base is not affected; the draft then puts that clip in place
    // of the old one at track 0, position 1.
    draft.setClip(0, 1, base->tracks()[0]->clips()[1]->with("timeline_out", 50));
    const TimelinePtr next = draft.build();

    ASSERT_NE(next, base);
    EXPECT_EQ(next->tracks()[1], base->tracks()[1]);  // untouched track: same node
    EXPECT_NE(next->tracks()[0], base->tracks()[0]);
    for (std::size_t i : {0u, 2u})
        EXPECT_EQ(next->tracks()[0]->clips()[i], base->tracks()[0]->clips()[i]);
    EXPECT_EQ(next->tracks()[0]->clips()[1]->timelineOut(), 50);

    // The published base is exactly as it was.
    EXPECT_EQ(serializeTimeline(*base), baseText);
    Json expected = base->toJson();
    expected["tracks"][0]["clips"][1]["timeline_out"] = 50;
    EXPECT_EQ(serializeTimeline(*next), toJsonText(expected));
}

TEST(TimelineSnapshot, DraftPublishesOnlyWhenChangedAndNeverTouchesWhatItPublished) {
    const TimelinePtr base = sample();
    TimelineDraft draft(base);
    // An unedited draft hands back the base pointer itself, so comparing pointers is enough to
    // tell whether anything changed.
    EXPECT_EQ(draft.build(), base);

    draft.editClips(1).pop_back();
    const TimelinePtr first = draft.build();
    const std::string firstText = serializeTimeline(*first);
    EXPECT_EQ(draft.build(), first);  // nothing new since

    // Editing on after a build copies again instead of changing the published snapshot.
    draft.editClips(1).clear();
    // This writes the value that is already there. It takes the document fields through the edit
    // path while track 0 stays untouched, and the last check requires that track to be shared
    // still.
    draft.editFields()["units"] = "frames";
    const TimelinePtr second = draft.build();
    EXPECT_EQ(serializeTimeline(*first), firstText);
    EXPECT_EQ(first->tracks()[1]->clips().size(), 2u);
    EXPECT_TRUE(second->tracks()[1]->clips().empty());
    EXPECT_EQ(second->tracks()[0], first->tracks()[0]);
}

// Structural edits must give the same text as the same edit made on plain JSON.
TEST(TimelineSnapshot, EditsKeepTheKeyOrderOfPlainJson) {
    // Each edit is written twice, once for the draft and once for plain JSON. Captureless lambdas
    // convert to these function pointers, so a case cannot depend on outside state.
    struct Case {
        const char* name;
        void (*editDraft)(TimelineDraft&);
        void (*editJson)(Json&);
    };
    const Case cases[] = {
        {"drop a key before the clip list",
         [](TimelineDraft& d) { d.editTrackFields(0).erase("kind"); },
         [](Json& j) { j["tracks"][0].erase("kind"); }},
        {"empty a track: the list is still written",
         [](TimelineDraft& d) { d.editClips(0).clear(); },
         [](Json& j) { j["tracks"][0]["clips"] = Json::array(); }},
        {"new key on a clip goes last, changed key stays",
         [](TimelineDraft& d) {
             // The pointer is copied out before setClip replaces that slot, and both with calls
             // build on the copy. jsonNumber(5.0) has to print as 5, as the plain JSON edit does.
             const ClipPtr clip = d.track(1).clips()[0];
             d.setClip(1, 0, clip->with("opacity", 0.5)->with("timeline_in", jsonNumber(5.0)));
         },
         [](Json& j) {
             j["tracks"][1]["clips"][0]["opacity"] = 0.5;
             j["tracks"][1]["clips"][0]["timeline_in"] = 5;
         }},
        {"remove a clip key",
         [](TimelineDraft& d) { d.setClip(0, 2, d.track(0).clips()[2]->without("x_note")); },
         [](Json& j) { j["tracks"][0]["clips"][2].erase("x_note"); }},
        {"drop the document key before the track list",
         [](TimelineDraft& d) { d.editFields().erase("canvas"); },
         [](Json& j) { j.erase("canvas"); }},
        {"append and remove whole tracks",
         [](TimelineDraft& d) {
             // Passing an iterator from one editTracks() call to erase on another is valid only
             // because repeated calls return the same list. The new track names no `clips` key,
             // yet an empty list is expected at its end.
             d.editTracks().erase(d.editTracks().begin());
             d.editTracks().push_back(Track::make({{"id", "music"}, {"kind", "audio"}}, {}));
         },
         [](Json& j) {
             j["tracks"].erase(0);
             j["tracks"].push_back({{"id", "music"}, {"kind", "audio"}, {"clips", Json::array()}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr base = sample();
        TimelineDraft draft(base);
        // Both edits start from the same base, the draft's on shared nodes and the other on a
        // separate JSON copy, so any difference in the text comes from the draft.
        c.editDraft(draft);
        Json expected = base->toJson();
        c.editJson(expected);
        EXPECT_EQ(serializeTimeline(*draft.build()), toJsonText(expected));
    }
}

TEST(TimelineSnapshot, ATrackWithoutAListGainsOneAtTheEnd) {
    const TimelinePtr base = Timeline::fromJson(
        {{"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}}})}, {"units", "frames"}});
    // A missing list differs from an empty one: this track would be written without `clips` until
    // an edit adds the list.
    ASSERT_FALSE(base->tracks()[0]->hasClipList());

    TimelineDraft draft(base);
    draft.editClips(0).push_back(Clip::make({{"id", "clip_1"}, {"timeline_in", 0}}));
    const Json written = draft.build()->toJson();
    EXPECT_EQ(toJsonText(written, 0),
              R"({"tracks":[{"id":"v1","kind":"video","clips":[{"id":"clip_1","timeline_in":0}]}],)"
              R"("units":"frames"})");
}

TEST(TimelineSnapshot, DerivedNodesShareAndKeepTheirLists) {
    const TimelinePtr base = sample();
    const TrackPtr renamed = base->tracks()[0]->with("label", "Main");
    // The lists hold pointers, so this equality means the same clip nodes and not merely equal
    // clips.
    EXPECT_EQ(renamed->clips(), base->tracks()[0]->clips());
    const TimelinePtr next = base->withTrack(0, renamed);
    EXPECT_EQ(next->tracks()[1], base->tracks()[1]);
    EXPECT_EQ(next->fields(), base->fields());

    // New own keys without a `clips` key: the list stays, at the end.
    const TrackPtr refit = base->tracks()[1]->withFields({{"id", "a9"}, {"kind", "audio"}});
    EXPECT_EQ(refit->clips().size(), 3u);
    EXPECT_EQ(refit->fields().items().begin().key(), "id");
    // fields() holds a `clips` key that marks where the list is written, while the clips
    // themselves come from clips(). The new fields lack that key, so it is added last.
    EXPECT_EQ(std::prev(refit->fields().end()).key(), "clips");

    // The placeholder only marks a place: entries there are a caller's mistake.
    EXPECT_THROW(Track::make({{"clips", {1}}}, {}), std::invalid_argument);
    // Here even an empty array is refused: with cannot set the list key on a track, nor `tracks`
    // on a timeline. Lists change through withClips, withTracks or a draft.
    EXPECT_THROW(base->tracks()[0]->with("clips", Json::array()), std::invalid_argument);
    EXPECT_THROW(base->with("tracks", Json::array()), std::invalid_argument);
}

TEST(TimelineSnapshot, ClipCachesItsHotFieldsAsTyped) {
    struct Case {
        Json json;
        std::string id, kind;
        std::optional<double> in, out;
    };
    // Cached fields are filled only from values of the right type, without conversion: the number
    // 7 gives an empty id, and "00:01" and true give no time. A clip that is not an object gives
    // empty caches instead of an error.
    const Case cases[] = {
        {{{"id", "clip_1"}, {"kind", "audio"}, {"timeline_in", 3}, {"timeline_out", 9.5}},
         "clip_1",
         "audio",
         3,
         9.5},
        {{{"id", 7}, {"timeline_in", "00:01"}, {"timeline_out", true}}, "", "", {}, {}},
        {"not a clip", "", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.dump());
        const ClipPtr clip = Clip::make(c.json);
        EXPECT_EQ(clip->id(), c.id);
        EXPECT_EQ(clip->kind(), c.kind);
        EXPECT_EQ(clip->timelineIn(), c.in);
        EXPECT_EQ(clip->timelineOut(), c.out);
    }
    // An edited clip is a new clip with fresh caches; the old one is unchanged.
    const ClipPtr before = Clip::make({{"id", "clip_1"}, {"timeline_in", 3}});
    // The callback changes a copy of the JSON and the new clip reads its caches from that copy, so
    // timelineIn() cannot lag behind the edit.
    const ClipPtr after = before->edited([](Json& j) { j["timeline_in"] = 12; });
    EXPECT_EQ(after->timelineIn(), 12);
    EXPECT_EQ(before->timelineIn(), 3);
}

}  // namespace
}  // namespace reelmint
