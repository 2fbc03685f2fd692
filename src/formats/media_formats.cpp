/*
 * Classifies media by file extension alone, without opening a file. extOf cuts the extension from
 * a name or path, and kindOf and needsPreviewProxy look it up in the header's tables and the two
 * shorter preview lists here. The lists are constant and the functions keep no state, so they can
 * be called in any order.
 */
#include "formats/media_formats.h"

#include <algorithm>

#include "lib/paths.h"

namespace reelmint {

namespace {

// What the preview decodes natively: its demuxer reads ISO-BMFF only, and the image
// decoder the formats below.
constexpr std::array<std::string_view, 3> PREVIEW_VIDEO_EXTS{"mp4", "m4v", "mov"};
// tif, tiff, heic and heif are accepted but absent here, so they need a proxy. An extension added
// only to IMAGE_EXTS gets the same treatment.
constexpr std::array<std::string_view, 7> PREVIEW_IMAGE_EXTS{"png",  "jpg", "jpeg", "gif",
                                                             "webp", "bmp", "avif"};

// The match is exact and case-sensitive: `ext` must come in lower case and without its dot.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

template <std::size_t N>
std::string join(const std::array<std::string_view, N>& list) {
    std::string out;
    for (auto ext : list) {
        // An empty `out` marks the first entry, which works because no table holds an empty
        // string.
        if (!out.empty()) out += '|';
        out += ext;
    }
    return out;
}

}  // namespace

std::string_view mediaKindName(MediaKind kind) {
    switch (kind) {
        case MediaKind::Video:
            return "video";
        case MediaKind::Image:
            return "image";
        case MediaKind::Audio:
            return "audio";
        case MediaKind::Subtitle:
            return "subtitle";
    }
    return "video";
}

// Searches through mediaKindName, so both directions share one spelling. A new kind must join this
// list too, or its name gives nullopt.
std::optional<MediaKind> parseMediaKind(std::string_view name) {
    for (auto kind : {MediaKind::Video, MediaKind::Image, MediaKind::Audio, MediaKind::Subtitle})
        if (mediaKindName(kind) == name) return kind;
    return std::nullopt;
}

std::string extOf(std::string_view nameOrPath) {
    const std::string_view name = lastPathSegment(nameOrPath);
    const std::string ext = finalExtension(name);
    // The segment's first dot starts a hidden name, not an extension.
    if (ext.size() == name.size()) return {};
    // "clip.mp4" arrives as ".mp4" and leaves as "mp4". The empty case is split off because
    // substr(1) throws on an empty string.
    return ext.empty() ? ext : ext.substr(1);
}

std::optional<MediaKind> kindOf(std::string_view nameOrPath) {
    const std::string ext = extOf(nameOrPath);
    if (ext.empty()) return std::nullopt;
    // No extension stands in two tables, so the order of these checks does not affect the result.
    if (contains(VIDEO_EXTS, ext)) return MediaKind::Video;
    if (contains(IMAGE_EXTS, ext)) return MediaKind::Image;
    if (contains(AUDIO_EXTS, ext)) return MediaKind::Audio;
    if (contains(SUBTITLE_EXTS, ext)) return MediaKind::Subtitle;
    return std::nullopt;
}

bool needsPreviewProxy(std::string_view nameOrPath) {
    const std::string ext = extOf(nameOrPath);
    // "a.mkv" is an accepted video outside the preview list, so it gives true; "a.mov" gives
    // false.
    if (contains(VIDEO_EXTS, ext)) return !contains(PREVIEW_VIDEO_EXTS, ext);
    if (contains(IMAGE_EXTS, ext)) return !contains(PREVIEW_IMAGE_EXTS, ext);
    return false;
}

bool isPlaceable(MediaKind kind) {
    return kind != MediaKind::Subtitle;
}

std::string extAlternation(MediaKind kind) {
    switch (kind) {
        case MediaKind::Video:
            return join(VIDEO_EXTS);
        case MediaKind::Image:
            return join(IMAGE_EXTS);
        case MediaKind::Audio:
            return join(AUDIO_EXTS);
        case MediaKind::Subtitle:
            return {};
    }
    return {};
}

}  // namespace reelmint
