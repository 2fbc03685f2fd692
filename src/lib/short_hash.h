// Short stable names for files derived from other files.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

// 12 hex digits: two 32-bit FNV-1a hashes over the text's UTF-16 code units.
std::string shortHash(std::string_view text);
// 8 hex digits: one 32-bit FNV-1a over the UTF-16 code units; names cached encodes.
std::string keyHash(std::string_view text);

}  // namespace reelmint
