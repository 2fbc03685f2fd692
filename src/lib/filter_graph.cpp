#include "lib/filter_graph.h"

namespace reelmint {

namespace {

// `text` with a backslash before each character of `special`.
std::string escapeChars(std::string_view text, std::string_view special) {
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string filterGraphPathValue(std::string_view path) {
    return escapeChars(escapeChars(path, "\\':"), "\\'[],;");
}

}  // namespace reelmint
