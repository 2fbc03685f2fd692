// Absolute paths inside running text (messages, tool results, error reports): the one rule
// for where such a path starts and ends, so every scrub that keeps a user's folders from
// leaving the machine sees the same paths.
#pragma once

#include <cstddef>
#include <string_view>

namespace reelmint {

// The length in bytes of the JavaScript white-space character at `i`, or 0.
std::size_t jsSpaceAt(std::string_view text, std::size_t i);

// Where the absolute path that starts at `i` ends, or 0 when none starts there: a drive path
// ("C:\", "D:/"), a network path ("\\server\share") or a POSIX path under one of the usual
// top-level folders of user files ("/home/", "/Users/", "/tmp/", ...). It runs to white
// space, a quote, "<", ">" or "|"; a path right after a quote runs to the same quote on its
// line, so a folder name with spaces in it stays inside the path.
std::size_t absolutePathEnd(std::string_view text, std::size_t i);

}  // namespace reelmint
