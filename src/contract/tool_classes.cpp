/*
 * Answers routing questions about a tool from its row in the tool table, looked up by name on each
 * call. A name without a row gets a fixed answer per question: no effect class, the write
 * schedule, no approval. Of the three checks behind needsApproval, only the destructive one reads
 * the call's arguments.
 */
#include "contract/tool_classes.h"

#include "lib/text.h"

namespace reelmint {

std::string_view toolEffectName(ToolEffect effect) {
    switch (effect) {
        case ToolEffect::Read:
            return "read";
        case ToolEffect::ProjectMutation:
            return "project-mutation";
        case ToolEffect::ProjectJob:
            return "project-job";
        case ToolEffect::DerivedJob:
            return "derived-job";
        case ToolEffect::AppOperation:
            return "app-operation";
        case ToolEffect::Deliverable:
            return "deliverable";
    }
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new enumerator lacks a case.
    return {};
}

std::optional<ToolEffect> toolEffect(std::string_view name) {
    const ToolRow* row = findToolRow(name);
    if (!row) return std::nullopt;
    return row->effect;
}

bool isJobEffect(ToolEffect effect) {
    return effect == ToolEffect::ProjectJob || effect == ToolEffect::DerivedJob;
}

ToolScheduleClass toolScheduleClass(std::string_view name) {
    const ToolRow* row = findToolRow(name);
    return row ? row->schedule : ToolScheduleClass::Write;
}

std::string_view toolScheduleClassName(ToolScheduleClass schedule) {
    return schedule == ToolScheduleClass::Read ? "read" : "write";
}

bool isPaidTool(std::string_view name) {
    const ToolRow* row = findToolRow(name);
    return row && row->approval == ToolApproval::Paid;
}

bool isExternalFetchTool(std::string_view name) {
    const ToolRow* row = findToolRow(name);
    return row && row->approval == ToolApproval::ExternalFetch;
}

bool isDestructive(std::string_view name, const Json& args) {
    const ToolRow* row = findToolRow(name);
    // Other tools leave here before the arguments are read, so a "delete" action means nothing for
    // them.
    if (!row || row->approval != ToolApproval::DestructiveOnDelete) return false;
    if (!args.is_object()) return false;
    const auto action = args.find("action");
    // The tool reads its action trimmed, so " delete " deletes too and must ask as well.
    return action != args.end() && action->is_string() &&
           jsTrim(action->get_ref<const std::string&>()) == "delete";
}

bool needsApproval(std::string_view name, const Json& args) {
    // A row holds a single approval value, so at most one of these tests is true for a given call.
    return isPaidTool(name) || isExternalFetchTool(name) || isDestructive(name, args);
}

}  // namespace reelmint
