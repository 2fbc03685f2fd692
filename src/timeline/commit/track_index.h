// Where each clip id and link group sits in one track, built once per published track node
// and shared by every commit that needs it: a diff looks ids up in the tracks an edit did
// not touch, and the link pass finds a group's members there, without reading their clips.
// Each table is one flat allocation: a track is indexed again after every edit to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint::detail {

class TrackIndex {
public:
    struct Occurrence {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };

    // Reads the track's clips on lookup: an index is used only while its track is held.
    explicit TrackIndex(const Track& track);

    // First and last list position of the clips whose `id` is this string.
    std::optional<Occurrence> find(std::string_view id) const;
    // The list positions of a link group's members, in list order.
    std::vector<std::uint32_t> group(std::string_view name) const;

private:
    // A hash fragment and the positions; the id itself is read from the clip.
    struct Slot {
        std::uint32_t hash = 0;
        Occurrence at;
    };
    static constexpr std::uint32_t EMPTY = UINT32_MAX;

    const Track* track_;
    std::vector<Slot> slots_;  // open addressing, a power of two in size
    std::vector<std::pair<std::string_view, std::uint32_t>> groups_;  // by name, then position
};

// The index of a published track, built on first use and kept while the track lives.
std::shared_ptr<const TrackIndex> trackIndexOf(const TrackPtr& track);

// The clip's `id` when it is a string (possibly empty); nullptr otherwise.
const std::string* stringIdOf(const Clip& clip);

}  // namespace reelmint::detail
