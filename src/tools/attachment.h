// Media a tool shows the model: listed under a result's `_attachments`, which the turn
// runner takes out and sends with the next round.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

enum class AttachmentKind { Image, Video, Audio };

// "image", "video", "audio".
std::string_view attachmentKindName(AttachmentKind kind);

struct ToolAttachment {
    // An absolute path inside the project store, or a reference resolveRef resolves.
    std::string path;
    AttachmentKind kind = AttachmentKind::Image;
    std::string caption;  // shown with the media; "" for none
    // Video only: the rate at which the receiving model samples the video.
    std::optional<double> fps;
};

ToolAttachment imageAttachment(std::string path, std::string caption = {});
ToolAttachment audioAttachment(std::string path, std::string caption = {});
// `fps` is kept only when given.
ToolAttachment videoAttachment(std::string path, std::string caption = {},
                               std::optional<double> fps = std::nullopt);

// {path, kind, caption, fps?}: one entry of `_attachments`.
Json attachmentJson(const ToolAttachment& attachment);

}  // namespace reelmint
