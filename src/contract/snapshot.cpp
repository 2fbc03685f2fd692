/*
 * Answers both lookups from the one packed parameter string in a tool's table row, split anew on
 * each call and returned in table order.
 */
#include "contract/snapshot.h"

#include "contract/tool_table.h"

namespace reelmint {
namespace {

// The names of a row's parameter list; `requiredOnly` keeps those marked "*".
std::optional<std::vector<std::string>> rowParams(std::string_view name, bool requiredOnly) {
    const ToolRow* row = findToolRow(name);
    if (!row) return std::nullopt;
    std::vector<std::string> names;
    std::string_view rest = row->params;
    // "id* name" gives id and name, or just id with requiredOnly. Names must be separated by
    // exactly one space, since a second one would yield an empty name. An empty string gives an
    // empty list, not nullopt.
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        const bool required = word.ends_with('*');
        if (required) word.remove_suffix(1);
        if (required || !requiredOnly) names.emplace_back(word);
    }
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> snapshotParams(std::string_view name) {
    return rowParams(name, false);
}

std::optional<std::vector<std::string>> snapshotRequired(std::string_view name) {
    return rowParams(name, true);
}

}  // namespace reelmint
