// Captions as bitmaps: a caption layer drawn with QPainter into an image of its box size,
// in straight alpha as the compositor blends it, and the key naming one rasterisation, so
// that every input that changes the pixels changes the key. Pure: any thread.
#pragma once

#include <QImage>
#include <optional>
#include <string>

#include "preview/scene.h"

namespace reelmint {

// "text:" and the layer's text, size, colour, alignment, family, marks, karaoke count,
// letter spacing, box size, outline, shadow, background box and karaoke second colour,
// joined by "|".
std::string textKey(const TextLayer& layer);

// The caption in an image of max(1, round(box width)) by max(1, round(box height)),
// Format_RGBA8888; nullopt when no image can be made, or when the caption fonts were not
// loaded on the application's thread yet (loadBundledFonts) and this call is on another.
std::optional<QImage> rasterizeText(const TextLayer& layer);

}  // namespace reelmint
