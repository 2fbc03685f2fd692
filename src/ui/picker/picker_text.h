// The words and orders of the project picker and its dialogs, free of widgets: a project's
// name from a prompt, a row's relative time, the list's order and the folder a new project
// gets inside a chosen one.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/projects_store.h"

namespace reelmint {

// Projects the picker lists before "Show all".
inline constexpr std::size_t RECENT = 5;
// The aspect choices, the first being the default.
inline constexpr const char* PROJECT_ASPECTS[] = {"9:16", "16:9", "1:1"};
inline constexpr const char* CREATE_FAILED_MESSAGE = "Could not create the project.";

// The trimmed text before the first ".", "!", "?" or line break, trimmed again; over 48
// characters its first 45 and "…"; "Untitled" when nothing is left.
std::string nameFrom(std::string_view prompt);

// Epoch milliseconds of an ISO 8601 time, or none when it cannot be read.
std::optional<std::int64_t> parseIsoTime(std::string_view iso);

// "just now", "<m>m ago", "<h>h ago", "<d>d ago", or from 30 days on the date in the user's
// locale; empty for a missing or unreadable time.
QString relativeTime(const std::optional<std::string>& iso, std::int64_t nowMs);

// Newest lastOpenedAt first; a project whose time is missing or unreadable keeps its place
// in the list, the others are ordered around it.
std::vector<ProjectListEntry> newestFirst(std::vector<ProjectListEntry> projects);

// Where a named project goes inside a chosen folder: the folder without trailing slashes,
// "/", and the trimmed name with every run of characters other than letters, digits, "_",
// ".", "-" and space turned into one "_".
std::string projectFolderIn(std::string_view chosen, std::string_view name);

}  // namespace reelmint
