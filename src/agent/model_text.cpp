/*
 * Builds the text a model reads for a user message and loads the files a tool result names.
 * composeModelText writes one block for the mentions and one for the attachments, each a header
 * followed by one line per item. collectInferenceAttachments works through its entries one after
 * another, awaiting the store for each, and drops those it cannot use, so the output keeps the
 * input's order but may be shorter.
 */
#include "agent/model_text.h"

#include <exception>
#include <utility>
#include <variant>

#include "api/base64.h"
#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

constexpr const char* CONTEXT_HEADER =
    "Editor context the user attached to THIS message - treat these refs as the subject of the "
    "request (FRAMES; ranges are half-open, end exclusive):";
constexpr const char* ATTACHMENT_HEADER =
    "Attached file(s), already saved as project library assets. Reference each by its ref in "
    "tools (add_clips source, inspect_media, get_transcript, ...) - never a filesystem path - "
    "and don't ask the user to re-provide them. To SEE or analyze one, call `inspect_media` "
    "with its ref:";

std::string frames(double value) {
    return formatNumber(value);
}

// One overload per kind of mention; std::visit does not compile while an alternative of Mention
// has none.
struct MentionLine {
    std::string operator()(const PlayheadMention& m) const {
        return std::string(
            jsTrimEnd("  - playhead: frame " + std::to_string(m.frame) + " (" + m.timecode + ")"));
    }
    std::string operator()(const RangeMention& m) const {
        return "  - range: frames [" + std::to_string(m.startFrame) + ", " +
               std::to_string(m.endFrame) + ") = " + m.startTimecode + "–" + m.endTimecode + " (" +
               std::to_string(m.durationFrames) + " frames)";
    }
    // Track and source are written only when present, as in "  - clip c1 on track t2: frames [0,
    // 48), source a.mp4".
    std::string operator()(const ClipMention& m) const {
        std::string line = "  - clip " + m.clipId;
        if (m.trackId) line += " on track " + *m.trackId;
        line += ": frames [" + frames(m.startFrame) + ", " + frames(m.endFrame) + ")";
        if (m.source) line += ", source " + *m.source;
        return line;
    }
    std::string operator()(const MediaMention& m) const {
        std::string line = "  - media asset " + m.ref;
        if (m.name) line += " (" + *m.name + ")";
        return line + " - call inspect_media on the ref to view it";
    }
    std::string operator()(const GapMention& m) const {
        return "  - gap on track " + m.trackId + ": empty frames [" + std::to_string(m.startFrame) +
               ", " + std::to_string(m.endFrame) + ") = " + m.startTimecode + "–" + m.endTimecode +
               " (" + std::to_string(m.durationFrames) + " frames, no clip there)";
    }
};

// The part after the colon falls back from path to caption to "file". An image captioned Logo at
// media/logo.png gives "  - image (Logo): media/logo.png", without the path "  - image (Logo):
// Logo", and an empty attachment "  - file: file".
std::string attachmentLine(const MessageAttachment& a) {
    std::string line = "  - " + a.kind.value_or("file");
    if (a.caption) line += " (" + *a.caption + ")";
    return line + ": " + (a.path ? *a.path : a.caption ? *a.caption : std::string("file"));
}

// A missing member and one of another type both give nullopt, so malformed entries never throw
// here.
std::optional<std::string> textMember(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string composeModelText(const std::string& text,
                             const std::vector<MessageAttachment>& attachments,
                             const std::vector<Mention>& mentions) {
    std::vector<std::string> blocks;
    if (!mentions.empty()) {
        std::string block = CONTEXT_HEADER;
        for (const Mention& mention : mentions) block += "\n" + std::visit(MentionLine{}, mention);
        blocks.push_back(std::move(block));
    }
    if (!attachments.empty()) {
        std::string block = ATTACHMENT_HEADER;
        for (const MessageAttachment& a : attachments) block += "\n" + attachmentLine(a);
        blocks.push_back(std::move(block));
    }
    if (blocks.empty()) return text;
    std::string joined;
    // An empty `joined` marks the first block, which works because every block starts with its
    // header and so is never empty.
    for (const std::string& block : blocks) joined += (joined.empty() ? "" : "\n\n") + block;
    return text.empty() ? joined : text + "\n\n" + joined;
}

// Both parameters are taken by value: they live in the coroutine's frame and stay valid across the
// awaits.
QCoro::Task<std::vector<InferenceAttachment>> collectInferenceAttachments(Json raw,
                                                                          ProjectStorePtr store) {
    std::vector<InferenceAttachment> out;
    if (!store || !raw.is_array()) co_return out;
    for (const Json& entry : raw) {
        if (!entry.is_object()) continue;
        const std::optional<std::string> path = textMember(entry, "path");
        if (!path || path->empty()) continue;
        QByteArray bytes;
        try {
            const std::optional<std::string> resolved = co_await store->resolveRef(*path);
            // A path the store does not resolve is tried as it stands. If either await throws,
            // only this entry is skipped.
            bytes = co_await store->readBytes(resolved.value_or(*path));
        } catch (const std::exception&) {
            continue;
        }
        InferenceAttachment attachment;
        attachment.kind = textMember(entry, "kind").value_or("image");
        attachment.b64 = toB64(std::string_view(bytes.constData(), bytes.size()));
        attachment.caption = textMember(entry, "caption").value_or("");
        // Without a numeric fps the attachment keeps its default.
        if (const auto fps = entry.find("fps"); fps != entry.end() && fps->is_number())
            attachment.fps = fps->get<double>();
        // The extension keeps its dot and comes from the path as given, not the resolved one:
        // "clips/a.mp4" gives ".mp4", and a path without a dot gives an empty text.
        const std::size_t dot = path->rfind('.');
        attachment.ext = dot == std::string::npos ? std::string() : path->substr(dot);
        out.push_back(std::move(attachment));
    }
    co_return out;
}

}  // namespace reelmint
