// What a file or a clip is, for placement. The kinds are the names stored on clips:
// "video", "image", "audio" and "subtitle" as the media format table gives them, plus
// "lottie" (an animation file the table does not list), and "text" for text clips.
#pragma once

#include <string_view>

#include "timeline/model/timeline.h"

namespace reelmint {

// "lottie" for ".lottie"; else the format table's kind for the extension (the last run of
// letters and digits after a dot at the very end of the lower-cased path); anything else,
// unknown extensions and none included, is "video".
std::string_view detectKind(std::string_view path);

// detectKind, refusing a subtitle with OpError: subtitles become captions, never clips.
std::string_view placeableKind(std::string_view path);

// The stored `kind` when it is video, image, audio or text; else detectKind(media_ref)
// for a legacy clip with a string `media_ref`; else "video". A bare library id has no
// extension and reads as video, which is why every placement records the kind.
std::string_view clipKind(const Clip& clip);

}  // namespace reelmint
