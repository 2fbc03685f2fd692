/*
 * Classifies a path by its extension, and a clip by its stored kind before its media path;
 * placement uses the same answer but refuses subtitles.
 */
#include "timeline/edit/media_kind.h"

#include <array>
#include <string>

#include "formats/media_formats.h"
#include "lib/paths.h"
#include "timeline/model/op_error.h"

namespace reelmint {

std::string_view detectKind(std::string_view path) {
    const std::string ext = finalExtension(path);
    if (ext.empty()) return "video";
    if (ext == ".lottie") return "lottie";
    // The extension gets a one-letter stem so that the lookup receives a whole file name, such as
    // `f.mp4`.
    const std::optional<MediaKind> kind = kindOf("f" + ext);
    return kind ? mediaKindName(*kind) : "video";
}

std::string_view placeableKind(std::string_view path) {
    const std::string_view kind = detectKind(path);
    if (kind == "subtitle")
        throw OpError("'" + std::string(path) +
                      "' is a subtitle file and can't be placed as a clip — use add_captions "
                      "with subtitle_media_ref to place its cues as captions");
    return kind;
}

std::string_view clipKind(const Clip& clip) {
    // A stored kind outside this list, `lottie` included, is worked out again from `media_ref`.
    static constexpr std::array<std::string_view, 4> STORED{"video", "image", "audio", "text"};
    for (std::string_view kind : STORED)
        if (clip.kind() == kind) return kind;
    const Json* ref = clip.find("media_ref");
    if (ref != nullptr && ref->is_string()) return detectKind(ref->get_ref<const std::string&>());
    return "video";
}

}  // namespace reelmint
