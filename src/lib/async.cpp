#include "lib/async.h"

#include <QDebug>
#include <memory>

namespace reelmint {

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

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
                         << QString::fromStdString(describe(error));
}

namespace detail {

void resumeOnMainThread(std::coroutine_handle<> handle) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace detail

QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, AbortSignalPtr signal) {
    if (signal) signal->throwIfAborted();
    Deferred<void> done;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [done]() mutable { done.resolve(); });
    const Subscription onAbort = signal ? rejectOnAbort(done, signal) : Subscription();
    timer->start(delay);
    co_await done;
}

}  // namespace reelmint
