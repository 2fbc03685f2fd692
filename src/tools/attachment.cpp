/*
 * Builds the media records a tool hands to the model and turns each into a JSON entry. The three
 * builders fix the kind, and only the video one can carry a rate.
 */
#include "tools/attachment.h"

#include <utility>

namespace reelmint {

std::string_view attachmentKindName(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::Image:
            return "image";
        case AttachmentKind::Video:
            return "video";
        case AttachmentKind::Audio:
            return "audio";
    }
    // No enumerator gets here; this covers a value cast from outside the enum.
    return "image";
}

ToolAttachment imageAttachment(std::string path, std::string caption) {
    return {std::move(path), AttachmentKind::Image, std::move(caption), std::nullopt};
}

ToolAttachment audioAttachment(std::string path, std::string caption) {
    return {std::move(path), AttachmentKind::Audio, std::move(caption), std::nullopt};
}

ToolAttachment videoAttachment(std::string path, std::string caption, std::optional<double> fps) {
    return {std::move(path), AttachmentKind::Video, std::move(caption), fps};
}

Json attachmentJson(const ToolAttachment& attachment) {
    Json out = {{"path", attachment.path},
                {"kind", attachmentKindName(attachment.kind)},
                {"caption", attachment.caption}};
    // Without a rate the key is left out, not written as null.
    if (attachment.fps) out["fps"] = jsonNumber(*attachment.fps);
    return out;
}

}  // namespace reelmint
