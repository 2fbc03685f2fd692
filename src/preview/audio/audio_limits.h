// The media size ceiling of preview audio decoded from a whole source (no ffmpeg to cut a
// window), and the notice shown when a source is above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

inline constexpr std::uint64_t MAX_PREVIEW_MEDIA_BYTES = 300ULL * 1024 * 1024;

// True only for a finite size above MAX_PREVIEW_MEDIA_BYTES: an unknown size plays, since
// silencing every preview whose size cannot be had is the worse failure.
bool overPreviewBudget(std::optional<double> size);

// "\"<name>\" is <size> — too large to preview, so it won't play in the editor. It still
// exports normally.", the size as "<x.y> GB" from 1 GiB up, else "<n> MB" (rounded MiB).
std::string tooLargeNotice(std::string_view name, double size);

// The last segment after "/" or "\\"; `fallback` when that is empty.
std::string displayName(std::string_view path, std::string_view fallback);

}  // namespace reelmint
