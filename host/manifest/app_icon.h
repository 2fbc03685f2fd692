// The application's icon. Every size is drawn from the one SVG compiled into the program, so
// the window, the installed icons and the scalable icon always show the same artwork.
#pragma once

#include <QIcon>
#include <QImage>
#include <array>

namespace reelmint {

// The pixel sizes installed beside the scalable icon (32, 128, and 128 at twice the density).
inline constexpr std::array<int, 3> APP_ICON_SIZES = {32, 128, 256};

// The artwork drawn into a transparent square of `pixels`; a null image if it cannot be read.
QImage renderAppIcon(int pixels);

// The icon with every installed size.
QIcon appIcon();

}  // namespace reelmint
