/*
 * Indexes one track's clips by string id and by link group, and caches the result per track node.
 * The constructor fills an open-addressed hash table for ids and a sorted list for groups; the
 * lookups rely on exactly that layout. Both tables refer back to the clips instead of copying
 * their strings, so the track must outlive any use of its index.
 */
#include "timeline/commit/track_index.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "timeline/commit/node_memo.h"
#include "timeline/model/clip_fields.h"

namespace reelmint::detail {

namespace {

NodeMemo<Track, TrackIndex>& memo() {
    static NodeMemo<Track, TrackIndex> instance;
    return instance;
}

}  // namespace

const std::string* stringIdOf(const Clip& clip) {
    // An empty typed id is ambiguous, so the raw field decides: an empty string still counts as an
    // id, while a missing or non-string one gives nullptr.
    if (!clip.id().empty()) return &clip.id();
    const Json* id = clip.find("id");
    return id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

TrackIndex::TrackIndex(const Track& track) : track_(&track) {
    const std::vector<ClipPtr>& clips = track.clips();
    // At most two thirds full, so probes stay short.
    slots_.resize(std::bit_ceil(std::max<std::size_t>(4, clips.size() + clips.size() / 2 + 1)),
                  Slot{0, {EMPTY, EMPTY}});
    // The size is a power of two, so the mask replaces a modulo. It also exceeds the clip count
    // (10 clips give 16 slots, 11 give 32), so an empty slot remains to end each probe.
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t i = 0; i < clips.size(); ++i) {
        const Clip& clip = *clips[i];
        if (const std::string* id = stringIdOf(clip)) {
            const std::size_t hash = std::hash<std::string_view>{}(*id);
            std::size_t at = hash & mask;
            // Linear probing stops at a free slot or at this same id; the clip's string is read
            // only when the hash fragments agree.
            while (slots_[at].at.first != EMPTY &&
                   (slots_[at].hash != static_cast<std::uint32_t>(hash) ||
                    *stringIdOf(*clips[slots_[at].at.first]) != *id))
                at = (at + 1) & mask;
            Slot& slot = slots_[at];
            // A repeated id keeps its first position and moves only the last: the same id at
            // positions 2 and 5 ends as {2, 5}.
            if (slot.at.first == EMPTY) slot = {static_cast<std::uint32_t>(hash), {i, i}};
            slot.at.last = i;
        }
        if (const std::string* group = clipLinkGroup(clip)) groups_.emplace_back(*group, i);
    }
    // Positions were added in ascending order, and the stable sort keeps them so within each name.
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<TrackIndex::Occurrence> TrackIndex::find(std::string_view id) const {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].at.first != EMPTY; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == static_cast<std::uint32_t>(hash) &&
            *stringIdOf(*track_->clips()[slot.at.first]) == id)
            return slot.at;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> TrackIndex::group(std::string_view name) const {
    // The comparison looks at names alone, so the 0 paired with `name` has no effect on the range.
    const auto [from, to] = std::equal_range(
        groups_.begin(), groups_.end(), std::pair<std::string_view, std::uint32_t>{name, 0},
        [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> positions;
    for (auto it = from; it != to; ++it) positions.push_back(it->second);
    return positions;
}

std::shared_ptr<const TrackIndex> trackIndexOf(const TrackPtr& track) {
    if (auto known = memo().find(track)) return known;
    auto built = std::make_shared<const TrackIndex>(*track);
    memo().store(track, built);
    return built;
}

}  // namespace reelmint::detail
