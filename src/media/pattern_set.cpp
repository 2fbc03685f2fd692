/*
 * Turns the patterns into a trie of bytes kept in one vector, then links each node to the longest
 * shorter suffix that is also in the trie, so a scan never steps back in its text. Nodes refer to
 * one another by index, with 0 as the root. The constructor does all the writing; both scans carry
 * one node index from byte to byte through step() and read matches off the output links.
 */
#include "media/pattern_set.h"

#include <algorithm>
#include <cstddef>
#include <deque>

namespace reelmint {

PatternSet::PatternSet(const std::vector<std::string_view>& patterns) {
    nodes_.emplace_back();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].empty()) continue;
        std::int32_t at = 0;
        for (const char c : patterns[i]) {
            // Plain char may be signed, and a byte above 127 would then index rootNext_ below
            // zero.
            const auto byte = static_cast<unsigned char>(c);
            std::int32_t next = child(at, byte);
            if (next < 0) {
                next = static_cast<std::int32_t>(nodes_.size());
                // This reference must be finished with before nodes_ grows below, since growth can
                // move the nodes.
                auto& edges = nodes_[std::size_t(at)].next;
                const auto pos = std::lower_bound(
                    edges.begin(), edges.end(), byte,
                    [](const auto& edge, unsigned char b) { return edge.first < b; });
                edges.insert(pos, {byte, next});
                nodes_.emplace_back();
            }
            at = next;
        }
        // Equal patterns end at the same node, hence a list of indices.
        nodes_[std::size_t(at)].patterns.push_back(static_cast<std::int32_t>(i));
    }

    std::fill(std::begin(rootNext_), std::end(rootNext_), 0);
    std::deque<std::int32_t> queue;
    for (const auto& [byte, next] : nodes_[0].next) {
        rootNext_[byte] = next;
        queue.push_back(next);
    }
    nodes_[0].output = nodes_[0].patterns.empty() ? -1 : 0;
    // Breadth first, so every node's fail target is complete before its children need it.
    while (!queue.empty()) {
        const std::int32_t at = queue.front();
        queue.pop_front();
        Node& node = nodes_[std::size_t(at)];
        const Node& fallback = nodes_[std::size_t(node.fail)];
        // With "abcd" and "bc", the node for "abc" ends nothing itself but falls back to "bc", so
        // it takes that output and the text "abcx" still reports "bc".
        node.output = node.patterns.empty() ? fallback.output : at;
        for (const auto& [byte, next] : node.next) {
            nodes_[std::size_t(next)].fail = step(node.fail, byte);
            queue.push_back(next);
        }
    }
}

std::int32_t PatternSet::child(std::int32_t node, unsigned char byte) const {
    const auto& edges = nodes_[std::size_t(node)].next;
    const auto pos =
        std::lower_bound(edges.begin(), edges.end(), byte,
                         [](const auto& edge, unsigned char b) { return edge.first < b; });
    return pos != edges.end() && pos->first == byte ? pos->second : -1;
}

// Each fallback shortens the matched suffix and a byte lengthens it by at most one, so the moves
// over a text stay proportional to its length.
std::int32_t PatternSet::step(std::int32_t node, unsigned char byte) const {
    while (node != 0) {
        if (const std::int32_t next = child(node, byte); next >= 0) return next;
        node = nodes_[std::size_t(node)].fail;
    }
    return rootNext_[byte];
}

void PatternSet::markOccurring(std::string_view text, std::vector<bool>& found) const {
    // A node's patterns are marked once: reaching it again adds nothing, and neither does
    // anything further down its output chain, which was marked with it.
    std::vector<bool> reported(nodes_.size(), false);
    std::int32_t at = 0;
    for (const char c : text) {
        at = step(at, static_cast<unsigned char>(c));
        // With "she" and "he", reaching "she" marks it, then its fail node leads on to "he".
        for (std::int32_t out = nodes_[std::size_t(at)].output;
             out >= 0 && !reported[std::size_t(out)];
             out = nodes_[std::size_t(nodes_[std::size_t(out)].fail)].output) {
            reported[std::size_t(out)] = true;
            for (const std::int32_t pattern : nodes_[std::size_t(out)].patterns)
                found[std::size_t(pattern)] = true;
            if (out == 0) break;
        }
    }
}

bool PatternSet::anyOccurs(std::string_view text) const {
    std::int32_t at = 0;
    for (const char c : text) {
        at = step(at, static_cast<unsigned char>(c));
        if (nodes_[std::size_t(at)].output >= 0) return true;
    }
    return false;
}

}  // namespace reelmint
