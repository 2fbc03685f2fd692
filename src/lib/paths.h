// The path rules of the whole editor. Paths are text with "/" separators; a backslash is
// accepted on input and turned into "/" wherever a path is built.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

// The per-project metadata folder; `library/` beside it holds the project's own media.
inline constexpr const char* INTERNAL_DIR = "internals";

// The largest whole file the editor reads into memory (64 MiB).
inline constexpr std::int64_t MAX_HEAP_READ_BYTES = 64LL * 1024 * 1024;

// Every backslash turned into "/".
std::string normalizeSeparators(std::string_view path);

// The same path written one way: "/" separators, runs of "/" collapsed, "." segments and a
// trailing "/" dropped ("//a/./b/" -> "/a/b"; the root stays "/"). ".." is kept: undoing it
// by text is wrong where a link leads elsewhere. Nothing on disk is consulted.
std::string collapsePath(std::string_view path);

// Joins path parts with single "/": the first part loses trailing slashes only (its leading
// "/" stays), later parts lose leading and trailing slashes, empty parts are dropped.
std::string joinPathParts(std::initializer_list<std::string_view> parts);

template <class... Parts>
std::string joinPath(const Parts&... parts) {
    return joinPathParts({std::string_view(parts)...});
}

// The part after the last "/" or "\" ("" for a path ending in one); the whole path when
// it has neither.
std::string_view lastPathSegment(std::string_view path);

// The folder of a built path (one with "/" separators; a backslash is part of a name here):
// the part before the last "/" ("/a/b" -> "/a", "a/b" -> "a"). A path right under the root
// gives the root ("/a" -> "/", "/" -> "/"); a path without any "/" gives "".
std::string parentOf(std::string_view path);

// The final extension with its dot: "." and the ASCII letters and digits that end the path,
// lower-cased ("Take 1.MOV" -> ".mov"); "" when the path does not end so ("a.b-c", "raw",
// "clip."). A name that is all extension keeps it (".png" -> ".png").
std::string finalExtension(std::string_view path);

// The one absolute-path rule: a drive letter with ":" and a separator, a leading "/", or a
// leading "\\".
bool isAbsolutePath(std::string_view path);

// True for a reference the model supplies that must never be resolved: absolute, any ".."
// segment, a NUL, a leading "-" (it would read as an option), or a leading URL scheme
// ("http:", "file:", "concat:" ...) that a media program would open as a protocol.
bool isUnsafeAgentRef(std::string_view ref);

// A name that stays one path segment where it is joined: not empty, not "." or "..", and
// free of "/", "\" and NUL.
bool isSafePathSegment(std::string_view name);

// A library catalogue row linked in place (`external`, any truthy value): its file lives
// wherever its absolute `path` says.
bool isLinkedClip(const Json& clip);

// The on-disk path of a library catalogue row: a linked (`external`) row's own path, else
// the row's project-relative path joined to the project folder.
std::string clipAbs(std::string_view projectDir, const Json& clip);

}  // namespace reelmint
