// What the model reads of a user message and of the media a tool wants it to see: the
// message with the editor context and attached library files spelled out, and the bytes of
// the files a tool result names, for the next round.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "api/route_bodies.h"
#include "lib/json.h"
#include "storage/project_store_access.h"
#include "timeline/read/mention.h"

namespace reelmint {

// A file the user attached to a message, already in the project's library.
struct MessageAttachment {
    std::optional<std::string> kind;
    std::optional<std::string> caption;
    std::optional<std::string> path;  // project-relative
};

// The text, then an empty line and the editor-context block and the attachment block (an
// empty line between them); the blocks alone for an empty text; the text alone when there
// is neither.
std::string composeModelText(const std::string& text,
                             const std::vector<MessageAttachment>& attachments,
                             const std::vector<Mention>& mentions);

// The files a result's `_attachments` names ([{path, kind?, caption?, fps?}]), read through
// the project's store. Entries that do not resolve or cannot be read are skipped; no store,
// or `raw` not a list, gives none.
QCoro::Task<std::vector<InferenceAttachment>> collectInferenceAttachments(Json raw,
                                                                          ProjectStorePtr store);

}  // namespace reelmint
