// The text of internals/timeline.json: the document as JSON, indented by two spaces, keys
// in the document's own order, no version field. Reading and writing the file itself is
// the engine's; this is only the format.
#pragma once

#include <string>
#include <string_view>

#include "timeline/model/timeline.h"

namespace reelmint {

// The document in a file's text. Throws std::runtime_error when the text is not JSON or
// not a JSON object. Nothing is filled in or checked: that is the loader's and the
// validator's work.
TimelinePtr parseTimeline(std::string_view text);

// The file's text (no trailing newline), written straight from the shared nodes without
// assembling a copy of the whole document. With a `depth`, the text is laid out as it sits
// that many levels deep inside a larger indented document (a snapshot in another file).
std::string serializeTimeline(const Timeline& timeline, int depth = 0);

}  // namespace reelmint
