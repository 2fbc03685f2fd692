// Facts computed once per immutable document node (a track's clip index, its validation
// messages, "this snapshot is normalised") and found again by the node's identity. A node
// never changes, so a fact about it never goes stale; entries are held weakly and dropped
// once their node is gone, so the memo never keeps a document alive.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace reelmint::detail {

template <class Node, class Value>
class NodeMemo {
public:
    // The fact stored for this very node; null when none is.
    std::shared_ptr<const Value> find(const std::shared_ptr<const Node>& node) const {
        if (!node) return nullptr;
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(node.get());
        // A live weak reference proves the address still holds the node it was stored for.
        if (it == entries_.end() || it->second.node.expired()) return nullptr;
        return it->second.value;
    }

    void store(const std::shared_ptr<const Node>& node, std::shared_ptr<const Value> value) {
        if (!node) return;
        std::lock_guard lock(mutex_);
        if (entries_.size() >= pruneAt_) {
            std::erase_if(entries_, [](const auto& entry) { return entry.second.node.expired(); });
            // Facts about dead nodes are freed after a few more stores, at a linear cost
            // spread over those stores.
            pruneAt_ = entries_.size() + PRUNE_SLACK;
        }
        entries_[node.get()] = Entry{node, std::move(value)};
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    static constexpr std::size_t PRUNE_SLACK = 16;

    struct Entry {
        std::weak_ptr<const Node> node;
        std::shared_ptr<const Value> value;
    };
    mutable std::mutex mutex_;
    std::unordered_map<const Node*, Entry> entries_;
    std::size_t pruneAt_ = PRUNE_SLACK;
};

}  // namespace reelmint::detail
