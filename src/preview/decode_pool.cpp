#include "preview/decode_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace reelmint {

namespace {

// Run as the application object goes, before its window system and fonts: work not started
// yet is dropped (nobody waits for it any more), and what runs is waited for. Each task is one
// decode step or one caption, so the wait is short.
void drainAtExit() {
    decodePool().clear();
    decodePool().waitForDone();
}

}  // namespace

QThreadPool& decodePool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        qAddPostRoutine(drainAtExit);
        return true;
    }();
    (void)sized;
    return pool;
}

}  // namespace reelmint
