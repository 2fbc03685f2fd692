/*
 * Builds timelines, fixed or random, edits them at random, and works out the difference between
 * two documents. randomDoc makes a starting document and randomEdit applies one change to a draft,
 * both drawing from the caller's generator. referenceDiff works on JSON alone: it indexes the
 * clips of both documents by id, decides for each whether it is unchanged, changed or only moved
 * in time, and folds three or more clips of a track moved by the same amount into one entry.
 */
#include "commit_fixture.h"

#include <QString>
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "timeline/commit/compact_clip.h"
#include "timeline/model/clip_fields.h"

namespace reelmint::test {

// The source range defaults to the timeline length, which is normal speed. Fields in `extra` are
// written last, so they win over the defaults.
Json media(const std::string& id, const std::string& ref, double in, double out, Json extra) {
    Json c =
        clip(id, in, out,
             {{"kind", "video"}, {"media_ref", ref}, {"source_in", 0}, {"source_out", out - in}});
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// Clips are replaced one for one, so the indexes in `which` stay valid through the loop. An index
// listed twice moves its clip twice.
void shiftClips(TimelineDraft& draft, std::size_t t, const std::vector<std::size_t>& which,
                double by) {
    for (std::size_t i : which) draft.setClip(t, i, shiftedClip(*draft.track(t).clips()[i], by));
}

namespace {

// Draws from 0 to n - 1 and needs n of at least 1, since the distribution does not allow an upper
// bound below the lower one.
int below(std::mt19937& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

// Unlike below(), this can return its upper bound.
int between(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

}  // namespace

TimelinePtr randomDoc(std::mt19937& rng) {
    // Each lane's id is plain or not: U+FF5E sorts after U+1F600 in code units but before it
    // in UTF-8 bytes.
    const std::tuple<const char*, const char*, const char*> lanes[] = {
        {"v1", "\uFF5E", "video"},
        {"v2", "\U0001F600", "video"},
        {"a1", "a\u00E9", "audio"},
        {"t1", "\U0001F600t", "text"}};
    Json tracks = Json::array();
    // Runs on across the lanes, so no two clips of the document share an id.
    int next = 0;
    for (const auto& [plain, other, kind] : lanes) {
        const char* id = below(rng, 2) == 0 ? plain : other;
        Json clips = Json::array();
        double at = below(rng, 20);
        const int count = between(rng, 5, 9);
        for (int i = 0; i < count; ++i) {
            const double length = between(rng, 10, 60);
            const std::string clipId = "c" + std::to_string(next++);
            Json c;
            if (std::string(kind) == "text") {
                c = clip(clipId, at, at + length, {{"kind", "text"}, {"content", "words"}});
            } else {
                const std::string ref = "m" + std::to_string(below(rng, 3)) + ".mp4";
                const int speed = below(rng, 4) == 0 ? 2 : 1;
                c = media(clipId, ref, at, at + length, {{"kind", kind}});
                c["source_in"] = below(rng, 30);
                // Speed 2 uses up two source frames per timeline frame: a 40-frame clip with
                // source_in 10 gets source_out 90.
                c["source_out"] = c["source_in"].get<int>() + length * speed;
                if (speed != 1) c["speed"] = speed;
                // The four group names are the same for each lane, so a group can span tracks.
                if (below(rng, 3) == 0) c["link_group"] = "lg_" + std::to_string(below(rng, 4));
            }
            if (below(rng, 5) == 0) c["opacity"] = 1.25;
            // The fade can reach 89 frames while a clip lasts 10 to 60, so it may be longer than
            // its clip.
            if (below(rng, 5) == 0) c["fade"] = {{"in", below(rng, 90)}};
            clips.push_back(std::move(c));
            // A gap of 0, 5 or 10 frames follows each clip, which keeps the lane in time order
            // without overlaps.
            at += length + below(rng, 3) * 5;
        }
        tracks.push_back(track(id, kind, std::move(clips)));
    }
    return doc(std::move(tracks));
}

// Applies one edit to the draft. The result need not be a valid timeline: clips may overlap, start
// before 0 or share an id.
void randomEdit(TimelineDraft& draft, std::mt19937& rng) {
    // Shared by all calls in the process, so the numbers in new ids do not repeat from one edit to
    // the next.
    static int fresh = 0;
    std::vector<std::size_t> filled;
    for (std::size_t t = 0; t < draft.trackCount(); ++t)
        if (!draft.track(t).clips().empty()) filled.push_back(t);
    const auto anyTrack = [&] {
        return static_cast<std::size_t>(below(rng, int(draft.trackCount())));
    };
    // With no clip to work on, the choice falls to case 8, which needs neither a clip nor an
    // existing track. Otherwise 0 to 20 is drawn, and 20 lands in the default case.
    const int kind = filled.empty() ? 8 : below(rng, 21);
    const std::size_t t = filled.empty() ? 0 : filled[below(rng, int(filled.size()))];
    const std::size_t i = filled.empty() ? 0 : below(rng, int(draft.track(t).clips().size()));
    // Puts an edited copy in the clip's place instead of writing to the clip, because other
    // snapshots may hold the same object.
    const auto edit = [&](auto&& change) {
        const ClipPtr old = draft.track(t).clips()[i];
        draft.setClip(t, i, old->edited(change));
    };
    switch (kind) {
        case 0: {  // move
            const double by = between(rng, -20, 20);
            edit([&](Json& c) {
                c["timeline_in"] = c["timeline_in"].get<double>() + by;
                c["timeline_out"] = c["timeline_out"].get<double>() + by;
            });
            break;
        }
        case 1:  // trim
            edit([&](Json& c) {
                // The source range stays as it was, so it may no longer fit the new length.
                c["timeline_out"] = c["timeline_in"].get<double>() + between(rng, 1, 90);
            });
            break;
        case 2: {  // speed
            const int pick = below(rng, 4);
            edit([&](Json& c) {
                if (pick == 0)
                    c.erase("speed");
                else
                    c["speed"] = pick == 1 ? 2.0 : pick == 2 ? 0.5 : 0.0;
            });
            break;
        }
        case 3:  // a knob, maybe out of range
            edit([&](Json& c) { c["opacity"] = between(rng, -50, 150) / 100.0; });
            break;
        case 4: {  // remove
            std::vector<ClipPtr>& clips = draft.editClips(t);
            clips.erase(clips.begin() + i);
            break;
        }
        case 5: {  // a new clip, sometimes linked, sometimes reusing an id
            std::string id = "n" + std::to_string(fresh++);
            // One time in four the chosen clip's id is reused. The new clip can land on any track,
            // so duplicates arise within a track as well as across tracks.
            if (below(rng, 4) == 0) id = draft.track(t).clips()[i]->id();
            const double at = between(rng, 0, 400);
            Json c = media(id, "m" + std::to_string(below(rng, 3)) + ".mp4", at,
                           at + between(rng, 5, 40));
            if (below(rng, 2) == 0) c["link_group"] = "lg_" + std::to_string(below(rng, 4));
            std::vector<ClipPtr>& clips = draft.editClips(anyTrack());
            // The place in the list is drawn without regard to the start time, so list order need
            // not follow time order.
            clips.insert(clips.begin() + below(rng, int(clips.size()) + 1), Clip::make(c));
            break;
        }
        case 6: {  // the same object onto another track
            // Keeps a reference before the erase, which might otherwise release the clip.
            const ClipPtr moved = draft.track(t).clips()[i];
            std::vector<ClipPtr>& from = draft.editClips(t);
            from.erase(from.begin() + i);
            // The same track may be drawn again, in which case the clip only changes its place in
            // the list. The size is read after the erase, so the position drawn is valid then too.
            std::vector<ClipPtr>& to = draft.editClips(anyTrack());
            to.insert(to.begin() + below(rng, int(to.size()) + 1), moved);
            break;
        }
        case 7: {  // ripple the rest of a track
            const double by = between(rng, -10, 40);
            std::vector<ClipPtr>& clips = draft.editClips(t);
            for (std::size_t k = i; k < clips.size(); ++k)
                clips[k] = clips[k]->edited([&](Json& c) {
                    c["timeline_in"] = c["timeline_in"].get<double>() + by;
                    c["timeline_out"] = c["timeline_out"].get<double>() + by;
                });
            break;
        }
        case 8: {  // a new track somewhere
            std::vector<TrackPtr>& tracks = draft.editTracks();
            const Json fields = {
                {"id", "x" + std::to_string(fresh++)}, {"kind", "video"}, {"z", 9}};
            Json first = media("n" + std::to_string(fresh++), "m0.mp4", 0, 30);
            // Drawing from size + 1 places allows the end of the list and also works when there
            // are no tracks.
            tracks.insert(tracks.begin() + below(rng, int(tracks.size()) + 1),
                          Track::make(fields, {Clip::make(first)}));
            break;
        }
        case 9: {  // remove a track
            std::vector<TrackPtr>& tracks = draft.editTracks();
            tracks.erase(tracks.begin() + t);
            break;
        }
        case 10: {  // swap two tracks
            std::vector<TrackPtr>& tracks = draft.editTracks();
            // The draw may give t itself, which leaves the order as it was.
            std::swap(tracks[t], tracks[below(rng, int(tracks.size()))]);
            break;
        }
        case 11: {  // join or leave a link group
            const int pick = below(rng, 5);
            edit([&](Json& c) {
                if (pick == 4)
                    c.erase("link_group");
                else
                    c["link_group"] = "lg_" + std::to_string(pick);
            });
            break;
        }
        case 12:  // another source
            edit([&](Json& c) { c["media_ref"] = "m" + std::to_string(below(rng, 3)) + ".mp4"; });
            break;
        case 13:  // a fade, maybe longer than the clip
            edit([&](Json& c) { c["fade"] = {{"in", below(rng, 120)}, {"out", -2}}; });
            break;
        case 14:  // rename a track
            draft.editTrackFields(t)["id"] =
                (below(rng, 2) == 0 ? "r" : "\uFF5Er") + std::to_string(fresh++);
            break;
        case 15:  // another frame rate
            draft.editFields()["canvas"]["fps"] = below(rng, 2) == 0 ? 10 : 30;
            break;
        case 16: {  // two clips swap places in the list, times unchanged
            std::vector<ClipPtr>& clips = draft.editClips(t);
            std::swap(clips[i], clips[below(rng, int(clips.size()))]);
            break;
        }
        case 17:  // an equal copy: another object, the same content
            draft.setClip(t, i, Clip::make(draft.track(t).clips()[i]->json()));
            break;
        case 18:  // loop or stretch
            edit([&](Json& c) { c[below(rng, 2) == 0 ? "loop" : "stretch"] = below(rng, 2) == 0; });
            break;
        case 19:  // a track loses its z
            draft.editTrackFields(t).erase("z");
            break;
        default: {  // a whole clip shifted in time with a property changed too
            // The new volume keeps referenceDiff from treating this as a pure move, unless the
            // clip already had volume 0.5.
            edit([&](Json& c) {
                c["timeline_in"] = c["timeline_in"].get<double>() + 5;
                c["timeline_out"] = c["timeline_out"].get<double>() + 5;
                c["volume"] = 0.5;
            });
            break;
        }
    }
}

namespace {

// A clip as the diff sees it: the id of its track, its times as numbers, and its JSON as text, so
// that whole clips compare as strings.
struct Entry {
    std::string track;
    Json clip;
    double start = 0;
    double end = 0;
    std::string text;
};

// A missing or non-numeric time counts as 0, so such a clip can still be compared and sorted.
double numberOr0(const Json& clip, const char* key) {
    const auto it = clip.find(key);
    return it != clip.end() && it->is_number() ? it->get<double>() : 0;
}

// Tracks without a string id all get the empty one, so the diff cannot tell them apart.
std::string trackIdOf(const Json& track) {
    const auto it = track.find("id");
    return it != track.end() && it->is_string() ? it->get<std::string>() : "";
}

// Insertion-ordered, and a later duplicate replaces the value in the first one's place.
std::vector<std::pair<std::string, Entry>> indexClips(const Json& doc) {
    std::vector<std::pair<std::string, Entry>> out;
    std::map<std::string, std::size_t> at;
    for (const Json& track : doc["tracks"]) {
        if (!track.is_object() || !track.contains("clips")) continue;
        for (const Json& c : track["clips"]) {
            // A clip without a string id cannot be matched between two documents, so it takes no
            // part in the diff.
            if (!c.is_object() || !c.contains("id") || !c["id"].is_string()) continue;
            Entry e{trackIdOf(track), c, numberOr0(c, "timeline_in"), numberOr0(c, "timeline_out"),
                    toJsonText(c, 0)};
            const std::string id = c["id"];
            // For an id seen before, try_emplace keeps the stored position. Ids a, b, a give two
            // entries: a first, with the content of its second clip, then b.
            const auto [it, added] = at.try_emplace(id, out.size());
            if (added)
                out.emplace_back(id, std::move(e));
            else
                out[it->second].second = std::move(e);
        }
    }
    return out;
}

// JavaScript's string order, read the plain way: compare the UTF-16 texts.
bool utf16Less(const std::string& a, const std::string& b) {
    // The first UTF-16 unit of U+1F600 is 0xD83D, below 0xFF5E, while its first UTF-8 byte F0 is
    // above EF, so comparing the raw strings would reverse the two.
    return QString::fromStdString(a) < QString::fromStdString(b);
}

// The result points into `index`, which must outlive it and stay unmodified.
const Entry* lookup(const std::vector<std::pair<std::string, Entry>>& index,
                    const std::string& id) {
    for (const auto& [key, entry] : index)
        if (key == id) return &entry;
    return nullptr;
}

}  // namespace

// Both documents must have `tracks`. Keys with nothing to report are left out, so equal documents
// give an empty object.
Json referenceDiff(const Json& before, const Json& after) {
    const auto old = indexClips(before);
    const auto now = indexClips(after);
    Json removed = Json::array();
    // Ids are looked up across the whole document, so a clip that went to another track does not
    // count as removed.
    for (const auto& [id, entry] : old)
        if (lookup(now, id) == nullptr) removed.push_back(id);
    std::vector<std::string> oldTrackIds;
    for (const Json& t : before["tracks"]) oldTrackIds.push_back(trackIdOf(t));
    Json created = Json::array();
    for (const Json& t : after["tracks"])
        if (std::find(oldTrackIds.begin(), oldTrackIds.end(), trackIdOf(t)) == oldTrackIds.end())
            created.push_back(trackIdOf(t));

    // Clips of one track that moved by the same number of frames. `from` is the earliest start
    // among them before the move.
    struct Group {
        std::string track;
        double by;
        std::vector<const Entry*> members;
        double from;
    };
    std::vector<Group> groups;
    std::vector<const Entry*> changed;
    // The number is an index into `groups`, or SIZE_MAX for a clip reported by itself. Whether a
    // group is large enough is known only once all clips have been seen, so the decision waits
    // until then.
    std::vector<std::pair<const Entry*, std::size_t>> order;  // changed, or a group member
    for (const auto& [id, entry] : now) {
        const Entry* was = lookup(old, id);
        if (was == nullptr) {
            order.emplace_back(&entry, SIZE_MAX);
            continue;
        }
        // With equal text the clip is reported only if its track differs.
        if (was->text == entry.text) {
            if (was->track != entry.track) order.emplace_back(&entry, SIZE_MAX);
            continue;
        }
        const double by = entry.start - was->start;
        // Puts the old times into the new clip. If its text then equals the old text, nothing but
        // the times changed. A clip going from 30-60 to 45-75 passes with `by` 15; one going to
        // 45-80 fails already because its end moved by 20.
        Json putBack = entry.clip;
        putBack["timeline_in"] = jsonNumber(was->start);
        putBack["timeline_out"] = jsonNumber(was->end);
        if (was->track == entry.track && by != 0 && entry.end - was->end == by &&
            toJsonText(putBack, 0) == was->text) {
            auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
                return x.track == entry.track && x.by == by;
            });
            if (g == groups.end()) {
                groups.push_back({entry.track, by, {}, was->start});
                g = groups.end() - 1;
            }
            g->members.push_back(&entry);
            g->from = std::min(g->from, was->start);
            // Stores an index because a later push_back can move the groups in memory.
            order.emplace_back(&entry, std::size_t(g - groups.begin()));
            continue;
        }
        order.emplace_back(&entry, SIZE_MAX);
    }
    // Groups of fewer than three are dissolved and their clips listed one by one. This has to run
    // before the small groups are erased, since erasing shifts the indexes held in `order`.
    for (const auto& [entry, group] : order)
        if (group == SIZE_MAX || groups[group].members.size() < 3) changed.push_back(entry);
    // Being stable, the sort keeps clips with the same track and start in the order the new
    // document lists them.
    std::stable_sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) {
        if (a->track != b->track) return utf16Less(a->track, b->track);
        return a->start < b->start;
    });
    std::erase_if(groups, [](const Group& g) { return g.members.size() < 3; });
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.track != b.track) return utf16Less(a.track, b.track);
        return a.from < b.from;
    });

    Json out = Json::object();
    Json clips = Json::array();
    // At most 30 clips are listed: with 42 changed, the first 30 in sorted order appear and the
    // note says "showing 30 of 42".
    for (std::size_t k = 0; k < changed.size() && k < 30; ++k) {
        Json c = compactClip(changed[k]->clip);
        c["track"] = changed[k]->track;
        clips.push_back(std::move(c));
    }
    if (!clips.empty()) out["clips"] = std::move(clips);
    if (changed.size() > 30)
        out["clips_note"] = "showing 30 of " + std::to_string(changed.size()) +
                            " changed clips — re-read get_timeline for the rest";
    if (!groups.empty()) {
        Json shifted = Json::array();
        // Clips that started at 100, 130 and 160 and moved by 15 become one entry with from_frame
        // 100, by 15 and count 3.
        for (const Group& g : groups)
            shifted.push_back({{"track", g.track},
                               {"from_frame", jsonNumber(g.from)},
                               {"by", jsonNumber(g.by)},
                               {"count", g.members.size()}});
        out["shifted"] = std::move(shifted);
    }
    if (!removed.empty()) out["removed_ids"] = std::move(removed);
    if (!created.empty()) out["created_tracks"] = std::move(created);
    return out;
}

}  // namespace reelmint::test
