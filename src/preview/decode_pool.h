// The thread pool that reads and decodes video for the preview, apart from the shared pool
// so that decoding never queues behind unrelated work (or the other way round).
#pragma once

#include <QThreadPool>

namespace reelmint {

QThreadPool& decodePool();

}  // namespace reelmint
