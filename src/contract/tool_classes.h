// How the rest of the editor routes a tool call: its effect class (the tool host runs the two
// job classes under the project's job scope), its scheduling class (the turn runner overlaps
// only reads) and the approval gate of the "default" mode.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "contract/tool_table.h"
#include "lib/json.h"

namespace reelmint {

struct ToolEffectEntry {
    std::string_view name;
    ToolEffect effect;
};

// Every tool's effect class, sorted by name.
inline constexpr std::array<ToolEffectEntry, TOOL_TABLE.size()> TOOL_EFFECTS = [] {
    std::array<ToolEffectEntry, TOOL_TABLE.size()> entries{};
    for (std::size_t i = 0; i < TOOL_TABLE.size(); ++i)
        entries[i] = {TOOL_TABLE[i].name, TOOL_TABLE[i].effect};
    return entries;
}();

// The most read calls of one round that run at once.
inline constexpr int MAX_CONCURRENT_READS = 4;

// "read", "project-mutation", "project-job", "derived-job", "app-operation", "deliverable".
std::string_view toolEffectName(ToolEffect effect);

// The tool's effect class; nothing for a name outside the table, which the host then runs
// directly.
std::optional<ToolEffect> toolEffect(std::string_view name);

// True for the classes that run under the project's job scope.
bool isJobEffect(ToolEffect effect);

// "read" for the tools that may overlap neighbouring reads; "write" for every other name,
// also one the table does not know.
ToolScheduleClass toolScheduleClass(std::string_view name);
std::string_view toolScheduleClassName(ToolScheduleClass schedule);

// Tools that bill the user's account per call.
bool isPaidTool(std::string_view name);
// Tools that pull outside content onto the user's machine.
bool isExternalFetchTool(std::string_view name);
// A call whose danger lies in its arguments: library_op deleting an entry.
bool isDestructive(std::string_view name, const Json& args);
// Paid, external or destructive: the one definition of a call that needs a human in the
// "default" approval mode.
bool needsApproval(std::string_view name, const Json& args);

}  // namespace reelmint
