/*
 * Builds named clips and checks the timelines that edits return. The name in `n` ties three
 * helpers together: namedClip writes it, lanes prints it and clipNamed looks it up, so a piece
 * split off under a new id is still recognised. expectUntouchedShared works on ids instead, and
 * compares content before it compares pointers.
 */
#include "edit_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/numbers.h"

namespace reelmint::test {

// `extra` is written last, so an `n` in it replaces the id as the name.
Json namedClip(const std::string& id, double in, double out, Json extra) {
    Json named = {{"n", id}};
    for (auto& [key, value] : extra.items()) named[key] = value;
    return clip(id, in, out, std::move(named));
}

std::map<std::string, std::string> lanes(const TimelinePtr& timeline) {
    std::map<std::string, std::string> out;
    std::map<std::string, int> groups;
    for (const TrackPtr& t : timeline->tracks()) {
        std::vector<ClipPtr> clips = t->clips();
        // Sorts a copy, so the track keeps its own order. Clips with equal starts stay in track
        // order, and one without a start sorts as 0 but prints -1.
        std::stable_sort(clips.begin(), clips.end(), [](const ClipPtr& a, const ClipPtr& b) {
            return a->timelineIn().value_or(0) < b->timelineIn().value_or(0);
        });
        std::string text;
        for (const ClipPtr& c : clips) {
            if (!text.empty()) text += ' ';
            const Json* name = c->find("n");
            text += name != nullptr && name->is_string() ? name->get<std::string>() : "new";
            text += '[';
            text += formatNumber(c->timelineIn().value_or(-1));
            text += ',';
            text += formatNumber(c->timelineOut().value_or(-1));
            text += ')';
            const Json* group = c->find("link_group");
            if (group != nullptr && group->is_string()) {
                // The size is read before the insertion, so the first group gets 1; a known group
                // keeps its number.
                const auto [it, added] =
                    groups.try_emplace(group->get<std::string>(), int(groups.size()) + 1);
                text += 'g';
                text += std::to_string(it->second);
            }
        }
        out[t->id()] = text;
    }
    return out;
}

ClipPtr clipNamed(const TimelinePtr& timeline, const std::string& name, double start) {
    for (const TrackPtr& t : timeline->tracks())
        for (const ClipPtr& c : t->clips()) {
            const Json* n = c->find("n");
            if (n != nullptr && *n == name && c->timelineIn() == start) return c;
        }
    ADD_FAILURE() << "no clip " << name << " at " << start;
    // The failure above doesn't stop the test, so the caller gets an empty clip to go on with.
    return Clip::make(Json::object());
}

void expectUntouchedShared(const TimelinePtr& before, const TimelinePtr& after) {
    std::map<std::string, ClipPtr> oldClips;
    std::map<std::string, TrackPtr> oldTracks;
    for (const TrackPtr& t : before->tracks()) {
        oldTracks[t->id()] = t;
        for (const ClipPtr& c : t->clips()) oldClips[c->id()] = c;
    }
    for (const TrackPtr& t : after->tracks()) {
        const auto track = oldTracks.find(t->id());
        // Tracks and clips missing from `before` are skipped.
        if (track != oldTracks.end() && track->second->toJson() == t->toJson()) {
            EXPECT_EQ(track->second, t) << "track " << t->id() << " was copied unchanged";
        }
        for (const ClipPtr& c : t->clips()) {
            const auto old = oldClips.find(c->id());
            if (old != oldClips.end() && old->second->json() == c->json()) {
                EXPECT_EQ(old->second, c) << "clip " << c->id() << " was copied unchanged";
            }
        }
    }
}

}  // namespace reelmint::test
