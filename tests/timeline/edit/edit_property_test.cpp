// Random sequences of edit helpers over a small document. After each step (settled the way
// a commit settles it: clips ordered by start, links normalised) the document must
// validate, keep every clip id unique, leave the snapshot before it untouched, and share
// every clip and track the step did not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "edit_fixture.h"
#include "lib/random.h"
#include "timeline/edit/append_media.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/split_clip.h"
#include "timeline/edit/track_choice.h"
#include "timeline/model/ids.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"
#include "timeline/model/timeline_file.h"
#include "timeline/model/validation.h"

namespace reelmint {
namespace {

using test::doc;
using test::namedClip;
using test::track;

// Every track follows ripples (a released track can legitimately end up overlapping, which
// the commit refuses); links are same-source pairs with equal spans, as placement makes
// them. A locked title track stands by. The second video lane and the titles take the ids
// given.
TimelinePtr startDoc(const std::string& overlayId = "v2", const std::string& titlesId = "titles") {
    const auto video = [](const char* id, double in, double out, Json extra) {
        Json c = namedClip(id, in, out,
                           {{"kind", "video"}, {"media_ref", std::string("media_") + id + ".mp4"}});
        c["source_in"] = 0;
        c["source_out"] = out - in;
        for (auto& [key, value] : extra.items()) c[key] = value;
        return c;
    };
    const auto sound = [](const char* id, const char* ref, double in, double out, Json extra) {
        Json c = namedClip(id, in, out, {{"kind", "audio"}, {"media_ref", ref}, {"source_in", 0}});
        c["source_out"] = out - in;
        for (auto& [key, value] : extra.items()) c[key] = value;
        return c;
    };
    const Json fast = {{"speed", 2}, {"source_out", 120}, {"link_group", "lg_00000001"}};
    return doc(
        {track(
             "v1", "video",
             {video("V1", 0, 60,
                    {{"fade", {{"in", 10}, {"out", 10}}},
                     {"opacity", {{{"t", 0}, {"v", 0}}, {{"t", 40}, {"v", 1}}}}}),
              video("V2", 60, 120, fast), video("V3", 150, 240, {{"link_group", "lg_00000002"}})}),
         track("a1", "audio",
               {sound("A2", "media_V2.mp4", 60, 120, fast),
                sound("A3", "media_V3.mp4", 150, 240, {{"link_group", "lg_00000002"}})}),
         track(overlayId, "video",
               {namedClip("P", 30, 90, {{"kind", "image"}, {"media_ref", "p.png"}})}),
         track("music", "audio",
               {sound("M", "bed.mp3", 0, 400, {{"loop", true}, {"source_out", 900}})}),
         track(titlesId, "text", {namedClip("T", 20, 50, {{"kind", "text"}, {"content", "Hi"}})},
               {{"locked", true}})});
}

// What a commit does before validating: order clips by start, normalise the links. Only
// tracks out of order are re-listed, so sharing survives.
TimelinePtr settle(TimelineDraft& draft) {
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto byStart = [](const ClipPtr& a, const ClipPtr& b) {
            return a->timelineIn().value_or(0) < b->timelineIn().value_or(0);
        };
        const auto& clips = draft.track(t).clips();
        if (!std::is_sorted(clips.begin(), clips.end(), byStart)) {
            auto& edit = draft.editClips(t);
            std::stable_sort(edit.begin(), edit.end(), byStart);
        }
    }
    normalizeLinks(draft);
    return draft.build();
}

class Stepper {
public:
    explicit Stepper(std::uint32_t seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double frame(int max) { return below(max + 1); }

    // A clip of the document (any track), or nothing on an empty document.
    std::optional<ClipRef> anyClip(const TimelineDraft& d) {
        std::vector<ClipRef> all;
        for (std::size_t t = 0; t < d.trackCount(); ++t)
            for (std::size_t i = 0; i < d.track(t).clips().size(); ++i)
                all.push_back({t, i, d.track(t).clips()[i]});
        if (all.empty()) return std::nullopt;
        return all[below(int(all.size()))];
    }

    // Applies one random helper; returns its name.
    std::string step(TimelineDraft& d) {
        const std::size_t anchor = below(int(d.trackCount()));
        switch (below(7)) {
            case 0: {
                MediaSpec s;
                const char* kinds[] = {"video", "image", "audio", "lottie"};
                s.kind = kinds[below(4)];
                s.source = "media_new." + std::string(s.kind == "audio" ? "wav" : "mp4");
                s.tin = frame(300);
                s.tout = s.tin + 1 + frame(90);
                s.hasAudio = s.kind == "video" && below(2) == 0;
                if (below(3) == 0) s.trackId = d.track(anchor).id();
                appendMediaClip(d, s, true);
                return "appendMediaClip";
            }
            case 1:
                rippleOpenGap(d, anchor, frame(300), 1 + frame(60),
                              syncLockedTracks(d.tracks(), anchor));
                return "rippleOpenGap";
            case 2: {
                const double s = frame(300);
                rippleDeleteRange(d, anchor, s, s + frame(80),
                                  syncLockedTracks(d.tracks(), anchor));
                return "rippleDeleteRange";
            }
            case 3: {
                const double s = frame(300);
                clearRegion(d, anchor, s, s + frame(80));
                return "clearRegion";
            }
            case 4: {
                // A split as the split operation makes it: the straddling partners too.
                const auto target = anyClip(d);
                if (!target) return "nothing to split";
                const double in = target->clip->timelineIn().value_or(0);
                const double out = target->clip->timelineOut().value_or(0);
                if (out - in < 2) return "too short to split";
                const double at = in + 1 + frame(int(out - in) - 2);
                const auto partners = linkPartners(d.tracks(), *target->clip);
                std::optional<std::string> group;
                if (target->clip->find("link_group")) {
                    auto used = usedIds(d.tracks());
                    group = newId("lg", used);
                }
                splitClipAt(d, target->track, target->index, at, group);
                for (const ClipRef& p : partners) {
                    const auto now = findClip(d.tracks(), p.clip->id());
                    if (now && now->clip->timelineIn() < at && at < now->clip->timelineOut())
                        splitClipAt(d, now->track, now->index, at, group);
                }
                return "splitClipAt";
            }
            case 5: {
                const auto target = anyClip(d);
                if (!target) return "nothing to duplicate";
                insertClipClone(d, target->track, target->clip,
                                target->clip->timelineOut().value_or(0),
                                syncLockedTracks(d.tracks(), target->track));
                return "insertClipClone";
            }
            default: {
                // A tail trim of a linked clip: the partners follow and take its window.
                const auto target = anyClip(d);
                if (!target || !target->clip->find("link_group") ||
                    !target->clip->find("source_in"))
                    return "nothing linked to trim";
                const double in = *target->clip->timelineIn();
                const double out = *target->clip->timelineOut();
                if (out - in < 2) return "too short to trim";
                const double newOut = out - 1 - frame(int(out - in) - 2);
                const double speed = target->clip->find("speed") ? 2 : 1;
                const double sourceIn = target->clip->json()["source_in"].get<double>();
                const SourceWindow window{sourceIn, sourceIn + (newOut - in) * speed};
                const auto partners = linkPartners(d.tracks(), *target->clip);
                d.setClip(target->track, target->index, target->clip->edited([&](Json& j) {
                    j["timeline_out"] = jsonNumber(newOut);
                    j["source_out"] = jsonNumber(window.sourceOut);
                }));
                dragLinkPartners(d, partners, {in, out}, {in, newOut}, window);
                return "dragLinkPartners";
            }
        }
    }

private:
    std::mt19937 rng_;
};

void expectUniqueClipIds(const Timeline& timeline) {
    std::set<std::string> ids;
    for (const TrackPtr& t : timeline.tracks())
        for (const ClipPtr& c : t->clips()) EXPECT_TRUE(ids.insert(c->id()).second) << c->id();
}

// Odd seeds name two lanes outside ASCII; every third seed starts from the document's
// legacy seconds form, converted to frames as it is for editing.
TimelinePtr startFor(std::uint32_t seed) {
    const TimelinePtr frames = seed % 2 == 1 ? startDoc("\uFF5E", "\U0001F600") : startDoc();
    if (seed % 3 != 0) return frames;
    std::mt19937 jitter(seed);
    const TimelinePtr converted = toFramesDocument(test::legacySeconds(frames, &jitter));
    EXPECT_EQ(serializeTimeline(*converted), serializeTimeline(*frames)) << "seed " << seed;
    return converted;
}

TEST(EditHelperSequences, StayValidAndShareWhatTheyDoNotChange) {
    ASSERT_TRUE(validateTimeline(startDoc()).empty());
    int applied = 0;
    int refused = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        ScopedRandomSeed ids(seed);
        Stepper stepper(seed);
        TimelinePtr current = startFor(seed);
        ASSERT_TRUE(validateTimeline(current).empty()) << "seed " << seed;
        for (int i = 0; i < 25; ++i) {
            const std::string before = serializeTimeline(*current);
            TimelineDraft draft(current);
            std::string name;
            try {
                name = stepper.step(draft);
            } catch (const OpError&) {
                ++refused;  // a refusal discards the working copy
                continue;
            }
            const TimelinePtr next = settle(draft);
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(i) + " " +
                         name + "\nbefore: " + before + "\nafter: " + serializeTimeline(*next));
            const std::vector<std::string> problems = validateTimeline(next);
            EXPECT_TRUE(problems.empty()) << problems.front();
            expectUniqueClipIds(*next);
            test::expectUntouchedShared(current, next);
            EXPECT_EQ(serializeTimeline(*current), before);
            if (::testing::Test::HasFailure()) return;
            current = next;
            ++applied;
        }
    }
    // The sequences exercised the helpers rather than bouncing off refusals.
    EXPECT_GT(applied, 1000);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace reelmint
