// Random sequences of the edit operations through a timeline session, hostile caller values
// among them, and now and then a change of frame rate. Every success validates and keeps
// linked groups in step; every refusal is an OpError or a validation message and leaves
// the session as it was; undo gives back the very snapshot from before.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "edit_fixture.h"
#include "timeline/commit/timeline_session.h"
#include "timeline/edit/canvas.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/enable_clips.h"
#include "timeline/edit/link_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/op_labels.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/track_flags.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"
#include "timeline/model/validation.h"

namespace reelmint::ops_sequence_test {
namespace {

using test::doc;
using test::namedClip;
using test::track;

// A clip whose source window starts at frame 10 instead of 0, so its head can be pulled out by ten
// frames before the footage runs out. The window is as long as the clip: V2 on [60,120) gets
// source [10,70). Extra fields are merged last and replace a default of the same key.
Json windowed(const std::string& id, const std::string& kind, const std::string& ref, double in,
              double out, Json extra = Json::object()) {
    Json c = namedClip(id, in, out, {{"kind", kind}, {"media_ref", ref}, {"source_in", 10}});
    c["source_out"] = 10 + out - in;
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// Each seed starts from this document. Its layout gives the drawn steps special cases to meet: V1
// and A1 linked and aligned, V3 and A3 linked but ten frames apart, V2 with a crossfade against
// the clip it touches, a looping clip, a text track and a locked track.
TimelinePtr startDoc() {
    const Json pair = {{"link_group", "lg_00000001"}};
    const Json jCut = {{"link_group", "lg_00000002"}};
    return doc(
        {track("v1", "video",
               {windowed("V1", "video", "v1.mp4", 0, 60, pair),
                windowed("V2", "video", "v2.mp4", 60, 120,
                         {{"transition_in", {{"kind", "crossfade"}, {"duration", 8}}}}),
                windowed("V3", "video", "v3.mp4", 150, 240, jCut)}),
         track("a1", "audio",
               {windowed("A1", "audio", "v1.mp4", 0, 60, pair),
                windowed("A3", "audio", "v3.mp4", 140, 230, jCut)}),
         track("v2", "video",
               {namedClip("P", 30, 90, {{"kind", "image"}, {"media_ref", "p.png"}})}),
         track("music", "audio", {windowed("M", "audio", "bed.mp3", 0, 400, {{"loop", true}})}),
         track("captions", "text", {namedClip("T", 20, 50, {{"kind", "text"}, {"content", "Hi"}})}),
         track("lk", "video", {windowed("L", "video", "l.mp4", 300, 330)}, {{"locked", true}})});
}

// Supplies random arguments. Ids and positions are read from current, which has to be refreshed
// before each step, or clips removed earlier would still be drawn. The bounds of between() are
// inclusive and lo must not exceed hi, as the standard distribution requires.
struct Draw {
    std::mt19937 rng;
    TimelinePtr current;

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin() { return between(0, 1) == 1; }

    std::string clipId() {
        // The list starts with an id that no clip of the start document has. This makes the
        // not-found path come up now and then, and keeps the draw valid on a document without
        // clips, where the upper bound is 0.
        std::vector<std::string> ids{"nope"};
        for (const TrackPtr& t : current->tracks())
            for (const ClipPtr& c : t->clips()) ids.push_back(c->id());
        return ids[between(0, int(ids.size()) - 1)];
    }
    std::vector<std::string> clipIds(int most) {
        std::vector<std::string> ids;
        // The count can be 0 and the same id can come up twice, so operations also get empty and
        // repeated selections.
        for (int n = between(0, most); n > 0; --n) ids.push_back(clipId());
        return ids;
    }
    // Mostly frames, sometimes what a model gets wrong.
    Json frame() {
        switch (between(0, 11)) {
            case 0:
                return true;
            case 1:
                return "12.5";
            case 2:
                return "1:2:3:4";
            case 3:
                return 1e300;
            case 4:
                return "0:02";
            case 5:
                return nullptr;
            default:
                return between(-20, 400);
        }
    }
    std::optional<std::string> trackId() {
        // The start document has no v9 or a7, and its lk is locked, so a drawn id can lead to a
        // missing track or a refusal. An empty optional means that no track is named.
        static const char* ids[] = {"v1", "v2", "a1", "music", "captions", "lk", "v9", "a7"};
        if (coin()) return std::nullopt;
        return ids[between(0, 7)];
    }
    std::string kind() {
        static const char* kinds[] = {"video", "image", "audio"};
        return kinds[between(0, 2)];
    }
    // A copy of some clip of the document, as the clipboard holds one.
    Json clipCopy() {
        // An id that matches no clip falls through to the made-up clip X. A match is returned with
        // its own id and link group still in it, so a paste meets ids that the document already
        // holds.
        const std::string id = clipId();
        for (const TrackPtr& t : current->tracks())
            for (const ClipPtr& c : t->clips())
                if (c->id() == id) return c->json();
        return namedClip("X", 0, between(1, 40), {{"kind", "video"}, {"media_ref", "x.mp4"}});
    }
    // Mostly a frame inside the clip, else any frame().
    Json frameIn(const std::string& id) {
        // Three draws in four try for a frame strictly inside: a clip on [20,50) gives 21 to 49.
        // The length test keeps that range from being empty, since a clip of one frame has no
        // inner frame.
        for (const TrackPtr& t : current->tracks())
            for (const ClipPtr& c : t->clips())
                if (c->id() == id && between(0, 3) > 0 && clipEnd(*c) - clipStart(*c) > 1)
                    return between(int(clipStart(*c)) + 1, int(clipEnd(*c)) - 1);
        return frame();
    }
    ClipEdge edge() { return coin() ? ClipEdge::Head : ClipEdge::Tail; }
    // Half the time one id gets a footage length. It may be shorter than the window in use, such
    // as 40 for a clip whose source ends at 70, or belong to an id that is not in the document.
    SourceLengths lengths() {
        SourceLengths out;
        if (coin()) out[clipId()] = between(1, 200);
        return out;
    }
};

// One operation with its arguments already drawn, plus how strictly link offsets are judged
// afterwards. Turning keepsLinkOffsets off skips the offset comparison; offsetSlack is the number
// of frames by which a start may stray from the expected one.
struct Step {
    std::string label;
    Mutate mutate;
    bool keepsLinkOffsets = true;
    double offsetSlack = 0;
};

// Picks among 25 numbers; moves and edge trims own two each and so come up twice as often as the
// others. The arguments are drawn here and captured by value, so the returned mutate needs no
// further randomness and holds no reference to d or to locals of this function.
Step drawStep(Draw& d) {
    const auto label = [](std::string_view name) { return std::string(name); };
    switch (d.between(0, 24)) {
        case 0: {
            std::vector<MediaSpec> specs;
            for (int n = d.between(1, 2); n > 0; --n) {
                MediaSpec s{"new.mp4", d.kind()};
                s.tin = d.between(0, 300);
                s.tout = s.tin + d.between(1, 90);
                s.trackId = d.trackId();
                s.hasAudio = d.coin();
                specs.push_back(s);
            }
            return {label(OP_ADD_CLIPS),
                    [specs](TimelineDraft& t) { return placeClips(t, specs); }};
        }
        case 1: {
            std::vector<InsertSpec> specs;
            const std::string kind = d.kind();
            for (int n = d.between(1, 2); n > 0; --n) {
                InsertSpec s{"new.mp4", kind};
                s.dur = d.between(1, 60);
                s.hasAudio = d.coin();
                specs.push_back(s);
            }
            return {label(OP_INSERT_CLIPS),
                    [specs, track = d.trackId(), at = d.frame()](TimelineDraft& t) {
                        return insertClips(t, specs, track, at);
                    }};
        }
        case 2: {
            // Both timing fields can be anything frame() yields, null and true included, and half
            // of the entries have no content, so this step tries refusals as well as additions.
            Json entry = {{"timeline_in", d.frame()}, {"duration", d.frame()}};
            if (d.coin()) entry["content"] = "hello";
            if (auto track = d.trackId()) entry["track_id"] = *track;
            if (d.coin()) entry["rotate"] = d.frame();
            return {label(OP_ADD_TEXT_CLIPS),
                    [entry](TimelineDraft& t) { return addTextClips(t, Json::array({entry})); }};
        }
        case 3: {
            Json patch = {{"content", "changed"}};
            // When present, style is either a partial object to merge or a value from frame(),
            // which is never an object.
            if (d.coin())
                patch["style"] = d.coin() ? Json({{"outline", {{"width", 3}}}}) : d.frame();
            if (d.coin()) patch["rotate"] = d.frame();
            return {label(OP_UPDATE_TEXT), [ids = d.clipIds(2), patch](TimelineDraft& t) {
                        return updateTextClips(t, ids, patch);
                    }};
        }
        case 4:
        case 5: {
            std::vector<ClipMove> moves;
            for (int n = d.between(1, 2); n > 0; --n)
                moves.push_back({d.clipId(), d.frame(), d.coin() ? d.trackId() : std::nullopt});
            const MoveOptions options{d.between(0, 3) == 0, d.coin()};
            Step step{label(OP_MOVE_CLIPS),
                      [moves, options](TimelineDraft& t) { return moveClips(t, moves, options); }};
            if (d.coin())
                step = {label(OP_DUPLICATE_CLIPS), [moves, options](TimelineDraft& t) {
                            return duplicateClipsToPositions(t, moves, options.ignoreLinks);
                        }};
            // This has to come after the possible swap to a duplicate, because assigning a new
            // Step resets the flag to true. With links ignored a clip may leave its partner
            // behind: V1 moved from 0 to 100 while A1 stays at 0 changes their offset, and that is
            // allowed here.
            step.keepsLinkOffsets = !options.ignoreLinks;
            return step;
        }
        case 6: {
            ClipTrim trim{d.clipId()};
            // Each field has its own coin, so a trim may name no edge at all, or edges that
            // contradict each other.
            for (Json* field :
                 {&trim.sourceIn, &trim.sourceOut, &trim.timelineIn, &trim.timelineOut})
                if (d.coin()) *field = d.frame();
            return {label(OP_TRIM_CLIPS), [trim, lengths = d.lengths()](TimelineDraft& t) {
                        return trimClips(t, {trim}, lengths);
                    }};
        }
        case 7:
        case 8: {
            const ClipEdge edge = d.coin() ? ClipEdge::Head : ClipEdge::Tail;
            if (d.coin())
                return {label(OP_TRIM_CLIPS),
                        [id = d.clipId(), edge, to = d.between(-20, 400), lengths = d.lengths()](
                            TimelineDraft& t) { return setEdge(t, id, edge, to, lengths); }};
            return {label(OP_TRIM_TO_PLAYHEAD),
                    [id = d.clipId(), edge, at = d.frame(), lengths = d.lengths()](
                        TimelineDraft& t) { return trimToPlayhead(t, id, edge, at, lengths); }};
        }
        case 9:
            return {label(OP_NUDGE_CLIPS),
                    [ids = d.clipIds(3), delta = d.frame(), refuse = d.coin()](TimelineDraft& t) {
                        return nudgeClips(t, ids, delta, refuse);
                    }};
        case 10:
            return {label(OP_SET_CLIP_ENABLED),
                    [ids = d.clipIds(2), enabled = d.coin()](TimelineDraft& t) {
                        return setClipEnabled(t, ids, enabled);
                    }};
        case 11:
            return {label(OP_DUPLICATE_CLIPS),
                    [ids = d.clipIds(2)](TimelineDraft& t) { return duplicateClips(t, ids); }};
        case 12:
            return {
                label(OP_RIPPLE_TRIM),
                [id = d.clipId(), edge = d.edge(), to = d.between(-20, 400), lengths = d.lengths()](
                    TimelineDraft& t) { return rippleTrim(t, id, edge, to, lengths); }};
        case 13:
            return {label(OP_ROLL_EDIT),
                    [id = d.clipId(), to = d.between(-20, 400), lengths = d.lengths()](
                        TimelineDraft& t) { return rollEdit(t, id, to, lengths); }};
        case 14:
            // The value 0.4 tries a slip of less than one frame; the other draws are whole frames,
            // up to 40 either way.
            return {label(OP_SLIP_CLIP),
                    [id = d.clipId(), delta = d.coin() ? 0.4 : d.between(-40, 40),
                     lengths = d.lengths()](TimelineDraft& t) {
                        return slipClip(t, id, delta, lengths);
                    }};
        case 15:
            return {label(OP_SLIDE_CLIP),
                    [id = d.clipId(), delta = d.between(-40, 40), lengths = d.lengths()](
                        TimelineDraft& t) { return slideClip(t, id, delta, lengths); }};
        case 16: {
            std::vector<ClipSplit> splits;
            for (int n = d.between(1, 2); n > 0; --n) {
                std::string id = d.clipId();
                // The frame is drawn while id still holds its text; the next statement moves it
                // away.
                Json at = d.frameIn(id);
                splits.push_back({std::move(id), std::move(at)});
            }
            return {label(OP_SPLIT_CLIPS),
                    [splits](TimelineDraft& t) { return splitClips(t, splits); }};
        }
        case 17: {
            Json clips = Json::array();
            for (int n = d.between(1, 2); n > 0; --n) clips.push_back(d.clipCopy());
            return {label(OP_PASTE_CLIPS),
                    [clips, track = d.trackId().value_or("v1"), at = d.frame()](TimelineDraft& t) {
                        return pasteClips(t, clips, track, at);
                    }};
        }
        case 18:
            return {label(OP_REMOVE_CLIPS),
                    [ids = d.clipIds(2)](TimelineDraft& t) { return removeClips(t, ids); }};
        case 19:
            if (d.coin())
                return {label(OP_UNLINK_CLIPS),
                        [ids = d.clipIds(2)](TimelineDraft& t) { return unlinkClips(t, ids); }};
            return {label(OP_LINK_CLIPS),
                    [ids = d.clipIds(3)](TimelineDraft& t) { return linkClips(t, ids); }};
        case 20: {
            Json transition = nullptr;
            if (d.between(0, 3) > 0)
                transition = {{"kind", d.coin() ? "crossfade" : ""}, {"duration", d.frame()}};
            return {label(OP_SET_TRANSITION), [id = d.clipId(), transition](TimelineDraft& t) {
                        return setTransition(t, id, transition);
                    }};
        }
        case 21: {
            Json args = Json::object();
            // A drawn track is replaced by v1 half of the time, so more deletes aim at a track
            // that starts with several clips. Track, clip, ranges and start/end are drawn
            // independently, so calls with none of them, or with several at once, occur too.
            if (auto track = d.trackId()) args["track_id"] = d.coin() ? "v1" : *track;
            if (d.coin()) args["clip_id"] = d.clipId();
            if (d.coin()) {
                args["ranges"] = Json::array();
                // A count of 0 sends an empty list. One range in six ends at or before its start:
                // with start 50 the end is then 45 to 50, otherwise 51 to 110.
                for (int n = d.between(0, 3); n > 0; --n) {
                    const int start = d.between(-10, 300);
                    args["ranges"].push_back(
                        {{"start", start},
                         {"end",
                          start + (d.between(0, 5) > 0 ? d.between(1, 60) : d.between(-5, 0))}});
                }
            }
            if (d.coin()) {
                args["start"] = d.frame();
                args["end"] = d.frame();
            }
            if (d.coin()) args["ignore_sync_locked_tracks"] = {"a1"};
            return {label(OP_RIPPLE_DELETE),
                    [args](TimelineDraft& t) { return rippleDelete(t, args); }};
        }
        case 22: {
            // Three of the four draws change timing, through speed, source start or length; the
            // last one touches only volume and opacity. The plan goes straight to
            // setClipProperties, so its flags are set here to match its values.
            ClipPropertyPlan plan;
            switch (d.between(0, 3)) {
                case 0:
                    plan.props = {{"speed", d.coin() ? 2.0 : 0.5}};
                    plan.speedChanged = true;
                    break;
                case 1:
                    plan.window.sourceIn = d.between(0, 80);
                    plan.namesEdge = true;
                    break;
                case 2:
                    plan.durationRaw = d.between(-5, 120);
                    plan.window.duration = plan.durationRaw;
                    // Draws from -5 to 0 leave this false while durationRaw still carries the
                    // number, so a length that is not positive reaches the operation as well.
                    plan.explicitLen = *plan.durationRaw > 0;
                    break;
                default:
                    plan.props = {{"volume", d.coin() ? Json(0.5) : Json()}, {"opacity", 0.7}};
            }
            return {label(OP_SET_CLIP_PROPERTIES),
                    [ids = d.clipIds(2), plan, lengths = d.lengths()](TimelineDraft& t) {
                        return setClipProperties(t, ids, plan, lengths, {});
                    }};
        }
        case 23: {
            std::vector<Json> patches;
            for (int n = d.between(1, 2); n > 0; --n) {
                Json patch = {{"track_id", d.trackId().value_or("v1")}};
                // Each flag appears in about one patch of four. A lock set here stays in the
                // session, so later steps on that track can be refused until another patch clears
                // it.
                for (const char* flag : {"mute", "hidden", "sync_locked", "locked", "solo"})
                    if (d.between(0, 3) == 0) patch[flag] = d.coin();
                if (d.coin()) patch["z"] = d.frame();
                patches.push_back(patch);
            }
            return {label(OP_SET_TRACKS),
                    [patches](TimelineDraft& t) { return setTracks(t, patches); }};
        }
        default: {
            static const int rates[] = {24, 25, 30, 50, 60};
            const int rate = rates[d.between(0, 4)];
            Step step{"set_project_settings", [rate](TimelineDraft& t) {
                          const double old = canvasFps(t.fields());
                          // The old rate has to be read before the canvas field is overwritten,
                          // because the factor is new over old: from 30 to 60 fps it is 2, and a
                          // boundary at frame 60 goes to 120. Drawing the rate already in use
                          // gives a factor of 1.
                          rescaleFrames(t, rate / old);
                          t.editFields()["canvas"]["fps"] = rate;
                      }};
            // Boundaries are rounded one by one: a link offset may move by a frame.
            step.offsetSlack = 1;
            return step;
        }
    }
}

// Each link group's members by id: start and, for the lead's own media, length and speed.
struct Member {
    double start;
    double length;
    double speed;
    std::string ref;
};
// Gathers the linked clips of all tracks by group; clips without a group are left out. The inner
// map is sorted by id, so its first member is the one with the lowest id, which the checks below
// take as their reference.
std::map<std::string, std::map<std::string, Member>> groups(const TimelinePtr& timeline) {
    std::map<std::string, std::map<std::string, Member>> out;
    for (const TrackPtr& t : timeline->tracks())
        for (const ClipPtr& c : t->clips())
            if (const std::string* group = clipLinkGroup(*c)) {
                // A missing or non-string media_ref becomes an empty ref, since reading it as a
                // string would throw.
                const Json* ref = c->find("media_ref");
                out[*group][c->id()] = {
                    clipStart(*c), clipEnd(*c) - clipStart(*c), clipSpeed(*c),
                    ref != nullptr && ref->is_string() ? ref->get<std::string>() : ""};
            }
    return out;
}

// Takes the documents on both sides of one successful step. Length and speed are checked within
// after alone; start offsets are checked against before, and only for groups found in both.
void expectLinksInStep(const TimelinePtr& before, const TimelinePtr& after, const Step& step,
                       const std::string& where) {
    const auto old = groups(before);
    for (const auto& [group, members] : groups(after)) {
        // Same-source members share length and speed.
        const Member& first = members.begin()->second;
        // Members with a different source from the first one are passed over, so linked clips of
        // unrelated media may differ in length and speed.
        for (const auto& [id, m] : members)
            if (m.ref == first.ref) {
                EXPECT_EQ(m.length, first.length) << where << " " << group << " " << id;
                EXPECT_EQ(m.speed, first.speed) << where << " " << group << " " << id;
            }
        const auto was = old.find(group);
        if (!step.keepsLinkOffsets || was == old.end()) continue;
        // Members that were there before keep their start offsets (scaled with the rate).
        const double factor = canvasFps(*after) / canvasFps(*before);
        std::optional<std::pair<double, double>> anchor;  // one member's start, before and after
        for (const auto& [id, m] : members) {
            const auto prior = was->second.find(id);
            // A member that joined the group in this step has no earlier start to compare with.
            if (prior == was->second.end()) continue;
            if (!anchor) anchor = std::pair(prior->second.start, m.start);
            const double wanted = (prior->second.start - anchor->first) * factor;
            // If A3 goes from 140 to 90 and V3 from 150 to 100, A3 is the anchor, wanted is 10,
            // and 100 - 90 - 10 gives 0. Going from 30 to 25 fps, the starts become 117 (from
            // 116.67) and 125: wanted is 8.33, the offset is 8, and the difference of 0.33 fits a
            // slack of 1.
            EXPECT_LE(std::abs(m.start - anchor->second - wanted), step.offsetSlack)
                << where << " " << group << " " << id;
        }
    }
}

// Plays 12 runs of 80 steps, each in one session that carries its edits forward, so later steps
// work on documents shaped by earlier ones. A failed ASSERT ends the whole test and leaves the
// remaining seeds unrun; the text in where names the seed and step to look at.
TEST(EditOperationSequences, LandWholeOrNotAtAllAndUndoToTheVerySnapshot) {
    int applied = 0;
    int refused = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // The seed number alone sets the generator's state, so the same standard library draws the
        // same numbers on every run.
        Draw draw{std::mt19937(seed), startDoc()};
        TimelineSession session(draw.current);
        for (int n = 0; n < 80; ++n) {
            draw.current = session.current();
            const Step step = drawStep(draw);
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(n) + " " + step.label;
            const TimelinePtr before = session.current();
            const std::size_t entries = session.undoStack().size();
            const TimelineTransitionResult result = session.apply(step.label, step.mutate);
            if (!result.ok) {
                ++refused;
                EXPECT_FALSE(result.error.empty()) << where;
                // This compares the snapshot handles, not their content, so a rebuilt document
                // with equal clips would not pass.
                ASSERT_EQ(session.current(), before) << where;
                ASSERT_EQ(session.undoStack().size(), entries) << where;
                continue;
            }
            ++applied;
            const TimelinePtr after = session.current();
            ASSERT_EQ(validateTimeline(after), std::vector<std::string>{}) << where;
            expectLinksInStep(before, after, step, where);
            // Redo follows undo so that the run goes on from the edited document; without it the
            // edits of these steps would be lost to the later ones.
            if (n % 3 == 0) {
                ASSERT_TRUE(session.undo().ok) << where;
                ASSERT_EQ(session.current(), before) << where;
                ASSERT_TRUE(session.redo().ok) << where;
                ASSERT_EQ(session.current(), after) << where;
            }
        }
    }
    // Both paths are exercised, not just refusals.
    EXPECT_GT(applied, 200);
    // When no ASSERT stops the loops, the two counts add up to 960. A change to the drawn values
    // that made nearly all steps land, or nearly all fail, would trip one of these bounds.
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace reelmint::ops_sequence_test
