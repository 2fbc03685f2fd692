// Internal to the commit pipeline: lining up two snapshots' track lists and clip lists by
// node identity, so that a commit looks only where they differ.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint::detail {

// [from, to) of the new list, and [from, oldTo) of the old: outside these, both lists hold
// the very same nodes in the same order (a common head and a common tail).
struct Run {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t oldTo = 0;
};

template <class Node>
Run differingRun(const std::vector<std::shared_ptr<const Node>>& old,
                 const std::vector<std::shared_ptr<const Node>>& now) {
    std::size_t head = 0;
    while (head < old.size() && head < now.size() && old[head] == now[head]) ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    return {head, now.size() - tail, old.size() - tail};
}

// Which old track each new track continues. The common head and tail pair up; in between,
// lists of equal length pair by position (edited tracks), and otherwise nothing pairs
// (tracks inserted or removed there). Paired tracks keep their relative order, so a
// track inserted or removed leaves the others paired with themselves.
struct TrackPairing {
    std::vector<std::optional<std::size_t>> oldOf;  // by new index
    std::vector<bool> oldPaired;                    // by old index
};

inline TrackPairing pairTracks(const std::vector<TrackPtr>& old, const std::vector<TrackPtr>& now) {
    TrackPairing pairing{std::vector<std::optional<std::size_t>>(now.size()),
                         std::vector<bool>(old.size(), false)};
    const Run run = differingRun(old, now);
    const bool positional = run.to - run.from == run.oldTo - run.from;
    for (std::size_t t = 0; t < now.size(); ++t) {
        std::optional<std::size_t> from;
        if (t < run.from || (positional && t < run.to))
            from = t;
        else if (t >= run.to)
            from = t - run.to + run.oldTo;
        if (!from) continue;
        pairing.oldOf[t] = from;
        pairing.oldPaired[*from] = true;
    }
    return pairing;
}

}  // namespace reelmint::detail
