// The one list of media the editor accepts, by file extension, and of what the live
// preview decodes without a generated proxy. Import, drops, the picker's filter, proxying,
// indexing and inspection all ask here instead of keeping lists of their own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

enum class MediaKind { Video, Image, Audio, Subtitle };

// "video", "image", "audio", "subtitle".
std::string_view mediaKindName(MediaKind kind);
std::optional<MediaKind> parseMediaKind(std::string_view name);

// Accepted extensions, lower case without the dot, in table order.
inline constexpr std::array<std::string_view, 6> VIDEO_EXTS{"mp4",  "m4v", "mov",
                                                            "webm", "mkv", "avi"};
inline constexpr std::array<std::string_view, 11> IMAGE_EXTS{
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "tif", "tiff", "heic", "heif"};
inline constexpr std::array<std::string_view, 12> AUDIO_EXTS{
    "mp3", "wav", "m4a", "aac", "flac", "ogg", "oga", "opus", "aiff", "aif", "aifc", "caf"};
inline constexpr std::array<std::string_view, 2> SUBTITLE_EXTS{"srt", "vtt"};

// The final extension (finalExtension) of the last path segment, without its dot; "" when
// that segment has no "." after its first character (".env" has none).
std::string extOf(std::string_view nameOrPath);

// The kind of an accepted file, or nullopt. Never given a library id: ids carry no
// extension.
std::optional<MediaKind> kindOf(std::string_view nameOrPath);

// True for an accepted video or image the preview cannot decode itself (it needs a proxy
// or a poster); false for everything else, audio and subtitles included.
bool needsPreviewProxy(std::string_view nameOrPath);

// Only pictures and sound become clips; subtitles are read by the captions tool.
bool isPlaceable(MediaKind kind);

// The kind's extensions joined by "|" for a match pattern; "" for subtitles.
std::string extAlternation(MediaKind kind);

}  // namespace reelmint
