/*
 * Decides by byte count whether a source is too big to preview, and words the notice and the name
 * shown for it.
 */
#include "preview/audio/audio_limits.h"

#include <cmath>

#include "lib/numbers.h"

namespace reelmint {

bool overPreviewBudget(std::optional<double> size) {
    return size && std::isfinite(*size) && *size > static_cast<double>(MAX_PREVIEW_MEDIA_BYTES);
}

std::string tooLargeNotice(std::string_view name, double size) {
    constexpr double MIB = 1024.0 * 1024.0;
    constexpr double GIB = MIB * 1024.0;
    // 1.5 GiB shows as 1.5 GB and 350 MiB as 350 MB; just under the switch, 1023.6 MiB rounds to
    // 1024 MB.
    const std::string shown =
        size >= GIB ? toFixed(size / GIB, 1) + " GB" : formatNumber(jsRound(size / MIB)) + " MB";
    return "\"" + std::string(name) + "\" is " + shown +
           " — too large to preview, so it won't play in the editor. It still exports normally.";
}

std::string displayName(std::string_view path, std::string_view fallback) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // An empty path, or one ending in a separator, leaves no last segment and gets the fallback.
    return std::string(last.empty() ? fallback : last);
}

}  // namespace reelmint
