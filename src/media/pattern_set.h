// Internal to media. Which of many short patterns occur in a text, found in one pass over
// the text however many patterns there are (an Aho–Corasick automaton). The cache sweep asks
// it which of thousands of file names occur in a project's references, and which live keys
// occur in a name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace reelmint {

class PatternSet {
public:
    // Empty patterns are ignored.
    explicit PatternSet(const std::vector<std::string_view>& patterns);

    // Sets found[i] for every pattern i that occurs in `text`; `found` has one entry per
    // pattern given. Entries already set stay set, so several texts can be scanned in turn.
    void markOccurring(std::string_view text, std::vector<bool>& found) const;
    // Whether any pattern occurs in `text`.
    bool anyOccurs(std::string_view text) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
        std::int32_t fail = 0;
        // The nearest node down the fail chain (this one included) that ends a pattern.
        std::int32_t output = -1;
        std::vector<std::int32_t> patterns;  // the patterns ending exactly here
    };

    std::int32_t child(std::int32_t node, unsigned char byte) const;
    std::int32_t step(std::int32_t node, unsigned char byte) const;

    std::vector<Node> nodes_;
    std::int32_t rootNext_[256];
};

}  // namespace reelmint
