/*
 * Connects coroutines to Qt's event loops. A suspended coroutine records a context object from
 * resumeContext, and resumeOn later posts its handle to that object's thread. sleepFor builds on
 * this by letting a timer and an abort compete to settle one Deferred, while a global counter
 * tells drainDetachedTasks when background work has ended.
 */
#include "lib/async.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <memory>

#include "lib/tovel_error.h"

namespace reelmint {

Seam<UnhandledExceptionHook>& unhandledExceptionSeam() {
    static Seam<UnhandledExceptionHook> seam;
    return seam;
}

void reportUnhandledException(std::exception_ptr error) {
    if (const UnhandledExceptionHook h = unhandledExceptionSeam().get()) {
        h(error);
        return;
    }
    qWarning().noquote() << "[async] unhandled exception:"
                         << QString::fromStdString(errorText(error));
}

namespace detail {

QPointer<QObject> resumeContext() {
    QCoreApplication* app = QCoreApplication::instance();
    QThread* here = QThread::currentThread();
    // A worker without a running loop would never deliver the queued call, so its coroutines
    // resume on the main thread instead.
    if (app && here != app->thread() && here->loopLevel() > 0)
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(here))
            return dispatcher;
    return app;
}

void resumeOn(const QPointer<QObject>& context, std::coroutine_handle<> handle) {
    // A worker thread that ended before the value came leaves its coroutine suspended.
    if (QObject* target = context.data())
        QMetaObject::invokeMethod(
            target, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace detail

QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, AbortSignalPtr signal) {
    if (signal) signal->throwIfAborted();
    Deferred<void> done;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [done]() mutable { done.resolve(); });
    // Timer and abort both settle `done`, and the first one wins. The handle lives until the
    // coroutine ends, so the abort link goes away with the sleep.
    const Subscription onAbort = signal ? rejectOnAbort(done, signal) : Subscription();
    timer->start(delay);
    co_await done;
}

namespace {
// Only the number itself is shared and no other data is published through it, so relaxed ordering
// is enough.
std::atomic<std::size_t> g_detachedTasks{0};
}  // namespace

// The counter object is a local of runDetached, so a task counts from the start of that body until
// it ends, by exception too.
detail::DetachedTaskCount::DetachedTaskCount() {
    g_detachedTasks.fetch_add(1, std::memory_order_relaxed);
}

detail::DetachedTaskCount::~DetachedTaskCount() {
    g_detachedTasks.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t detachedTasksInFlight() {
    return g_detachedTasks.load(std::memory_order_relaxed);
}

bool drainDetachedTasks(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (detachedTasksInFlight() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    // Counted afresh, because the last task may end in the same pass in which the deadline
    // expires.
    return detachedTasksInFlight() == 0;
}

}  // namespace reelmint
