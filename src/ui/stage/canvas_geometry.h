// Where the project's canvas sits in a view: letterboxed and centred, the one placement
// the stage's picture and everything drawn over it share.
#pragma once

#include <QRectF>
#include <QSizeF>

#include "timeline/model/timeline.h"

namespace reelmint {

// The canvas rectangle, letterboxed and centred in a view of `viewW` by `viewH`; all zero
// when any size is not positive.
QRectF canvasRectInView(double viewW, double viewH, double canvasW, double canvasH);

// The timeline canvas's width and height; 1080 by 1920 when missing or not numbers.
QSizeF stageCanvasSize(const TimelinePtr& timeline);

}  // namespace reelmint
