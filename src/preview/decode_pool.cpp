#include "preview/decode_pool.h"

#include <QThread>
#include <algorithm>

namespace reelmint {

QThreadPool& decodePool() {
    // Destroyed at exit after waiting for the work still running.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return true;
    }();
    (void)sized;
    return pool;
}

}  // namespace reelmint
