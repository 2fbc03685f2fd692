// The inspector's small pictures, painted: the fonts this editor can count on have no
// stopwatch, clapper or note glyphs.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string>

namespace reelmint::inspector {

// The keyframing stopwatch in `colour`.
QIcon stopwatchIcon(const QColor& colour);

// A clip kind's mark: a note for "audio", a boxed T for "text", a clapper otherwise.
QPixmap kindPixmap(const std::string& kind, const QColor& colour, int px = 16);

}  // namespace reelmint::inspector
