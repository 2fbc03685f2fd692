// The at-sign query of the chat composer: the word typed after a trailing "@" opens the
// mention picker and filters it; choosing an option replaces that word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

// The word after a trailing at sign that stands at the start of the text or after white
// space: ASCII letters, digits, "_" and "-", possibly empty. nullopt when the text does not
// end in such a token ("mail@host" does not open the picker).
std::optional<std::string> detectAtQuery(std::string_view text);

// The text without that trailing token (the at sign and its word); the white space before
// it stays. Text without the token comes back as it is.
std::string stripAtQuery(std::string_view text);

}  // namespace reelmint
