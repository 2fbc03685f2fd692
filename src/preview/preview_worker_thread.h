// The preview worker's thread: its own QThread and event loop, on which the worker's logic
// is built, fed the main thread's messages in order, and destroyed. Made and disposed on
// the main thread; disposing never waits for the thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "preview/preview_protocol.h"

class QObject;
class QThread;

namespace reelmint {

class PreviewWorkerThread {
public:
    // Starts the thread and builds the worker's logic there with `factory`.
    PreviewWorkerThread(PreviewWorkerFactory factory, PreviewPortPtr port);
    // Disposes when that was not done.
    ~PreviewWorkerThread();
    PreviewWorkerThread(const PreviewWorkerThread&) = delete;
    PreviewWorkerThread& operator=(const PreviewWorkerThread&) = delete;

    // Queued to the worker; ignored after dispose.
    void post(PreviewInbound message);

    // Asks the thread to quit and returns at once. The worker's logic is destroyed on its
    // thread as that ends; `afterEnd` then runs on the main thread, where what the thread
    // used (the offscreen surface) may be let go.
    void dispose(std::function<void()> afterEnd = nullptr);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;  // lives on the thread
};

// Waits, at most `bound` in all, for the threads of disposed workers that are still
// ending. Runs by itself when the application object goes away.
void joinPreviewWorkers(std::chrono::milliseconds bound);

}  // namespace reelmint
