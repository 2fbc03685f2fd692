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
    used.insert(id);
    return id;
}

std::string newId(std::string_view prefix, const Timeline& timeline) {
    std::unordered_set<std::string> used = usedIds(timeline);
    return newId(prefix, used);
}

}  // namespace reelmint
