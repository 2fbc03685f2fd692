// The agent's tools for whole projects, the project file reader, and the settings block the
// chat sends with every round. No result names a project by its folder: projects by id,
// files by project-relative path.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

#include "lib/json.h"
#include "storage/project_store_access.h"
#include "tools/tool_context.h"
#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t LIBRARY_PREVIEW = 60;
inline constexpr std::size_t READ_CAP = 200000;

QCoro::Task<ToolResult> listProjectsTool(Json args, ClientToolContextPtr ctx);
// Creates and registers a project as the active one; the calling conversation stays where it is.
QCoro::Task<ToolResult> newProjectTool(Json args, ClientToolContextPtr ctx);
// Makes another project the active one; the calling conversation stays where it is.
QCoro::Task<ToolResult> openProjectTool(Json args, ClientToolContextPtr ctx);
// The canvas edit on the timeline, then the same canvas stored as the project default.
QCoro::Task<ToolResult> setProjectSettingsTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> renameProjectTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> duplicateProjectTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> getProjectStateTool(Json args, ClientToolContextPtr ctx);
// A text file inside the project folder, cut to READ_CAP UTF-16 code units.
QCoro::Task<ToolResult> readFileTool(Json args, ClientToolContextPtr ctx);

// Put the tools in place of their stand-ins, each keeping its place in the registry.
void registerBuiltProjectTools(ClientToolRegistry& registry);
void registerBuiltFileTools(ClientToolRegistry& registry);

// {settings} of the project, with `style_body` and `workflow_body` added inside the settings
// when the active style or workflow has a non-blank file in the project; nullopt when the
// settings file is missing, unreadable or holds no settings object.
QCoro::Task<std::optional<Json>> projectConfig(ProjectStorePtr store);

}  // namespace reelmint
