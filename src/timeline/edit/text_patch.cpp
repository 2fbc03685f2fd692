/*
 * Merges partial style edits into a copy of the stored style, recursing only into a fixed set of
 * sub-objects, and turns bare text into a list of runs.
 */
#include "timeline/edit/text_patch.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace reelmint {
namespace {

constexpr std::array<std::string_view, 5> NESTED_KEYS = {"outline", "shadow", "box", "position",
                                                         "emphasis"};

bool isNested(std::string_view key) {
    return std::find(NESTED_KEYS.begin(), NESTED_KEYS.end(), key) != NESTED_KEYS.end();
}

}  // namespace

Json mergePatch(const Json& base, const Json& patch) {
    Json merged = base.is_object() ? base : Json::object();
    if (!patch.is_object()) return merged;
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
            merged.erase(key);
        } else if (value.is_object() && isNested(key)) {
            const auto it = merged.find(key);
            // A base outline {color, width: 2} patched with {width: 4} keeps its color. Merging
            // into {} when the base has none also strips nulls inside the patch, so they are not
            // stored.
            merged[key] = mergePatch(it != merged.end() ? *it : Json::object(), value);
        } else {
            merged[key] = value;
        }
    }
    return merged;
}

Json normalizeContent(const Json& content) {
    if (content.is_string()) return Json::array({Json{{"text", content}}});
    return content;
}

}  // namespace reelmint
