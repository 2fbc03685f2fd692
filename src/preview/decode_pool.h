// The thread pool of the preview's own work (video and still decoding, caption bitmaps),
// apart from the shared pool so that it never queues behind unrelated work (or the other
// way round). It is drained when the application object goes away, before the window system
// and the font database do: no decode or caption outlives the application.
#pragma once

#include <QThreadPool>

namespace reelmint {

QThreadPool& decodePool();

}  // namespace reelmint
