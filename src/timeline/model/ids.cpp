/*
 * Draws random ids and checks them against those a document already holds. A caller drawing
 * several ids for one edit collects a set once and passes it to each draw, while a caller needing
 * one id lets the tracks be scanned in place. Both ways look at track ids, clip ids, link groups
 * and caption groups.
 */
#include "timeline/model/ids.h"

#include "lib/random.h"

namespace reelmint {

namespace {

void addString(std::unordered_set<std::string>& ids, const Json* value) {
    if (value != nullptr && value->is_string()) ids.insert(value->get<std::string>());
}

}  // namespace

std::unordered_set<std::string> usedIds(const std::vector<TrackPtr>& tracks) {
    std::unordered_set<std::string> ids;
    for (const TrackPtr& track : tracks) {
        addString(ids, track->find("id"));
        for (const ClipPtr& clip : track->clips()) {
            if (!clip->id().empty()) ids.insert(clip->id());
            addString(ids, clip->find("link_group"));
            addString(ids, clip->find("caption_group"));
        }
    }
    return ids;
}

std::unordered_set<std::string> usedIds(const Timeline& timeline) {
    return usedIds(timeline.tracks());
}

std::string newId(std::string_view prefix, std::unordered_set<std::string>& used) {
    std::string id;
    do {
        id = std::string(prefix) + "_" + randomHex(8);
    } while (used.contains(id));
    // Recording the id before returning is what keeps the next draw from the same set distinct.
    used.insert(id);
    return id;
}

bool usesId(const std::vector<TrackPtr>& tracks, std::string_view id) {
    for (const TrackPtr& track : tracks) {
        if (track->id() == id) return true;
        for (const ClipPtr& clip : track->clips()) {
            if (clip->id() == id || clip->linkGroup() == id || clip->captionGroup() == id)
                return true;
        }
    }
    return false;
}

std::string newId(std::string_view prefix, const Timeline& timeline) {
    std::string id;
    // Nothing is recorded here, so a second call sees the first id only once the timeline passed
    // in carries it.
    do {
        id = std::string(prefix) + "_" + randomHex(8);
    } while (usesId(timeline.tracks(), id));
    return id;
}

}  // namespace reelmint
