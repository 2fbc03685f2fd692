// Standard base64 (RFC 4648 alphabet) for the media that travels inside JSON bodies: model
// attachments, paid-call inputs and the files a paid call generates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

// `bytes` as base64 with padding, no line breaks.
std::string toB64(std::string_view bytes);
// Appends toB64(bytes) to `out`.
void appendB64(std::string& out, std::string_view bytes);

// Decodes as browsers' forgiving base64 does: ASCII white space (tab, line feed, form feed,
// carriage return, space) is skipped, the padding may be left out, and bits left over in a
// final partial group are dropped. Any other character, a misplaced "=", or a length that
// leaves one lone character gives nothing.
std::optional<std::string> fromB64(std::string_view text);

}  // namespace reelmint
