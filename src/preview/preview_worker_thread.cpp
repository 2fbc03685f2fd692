#include "preview/preview_worker_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/async.h"

namespace reelmint {

struct PreviewWorkerThread::Shared {
    std::unique_ptr<PreviewWorkerBody> body;  // touched on the worker thread only
    bool disposed = false;                    // main thread only
};

namespace {

// Threads asked to quit and not yet cleaned up, with what runs after each has ended.
std::mutex endingMutex;
std::map<QThread*, std::function<void()>>& endingThreads() {
    static std::map<QThread*, std::function<void()>> threads;
    return threads;
}

void joinAtExit() {
    joinPreviewWorkers(std::chrono::seconds(3));
}

void rememberEnding(QThread* thread, std::function<void()> afterEnd) {
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(joinAtExit); });
    std::lock_guard lock(endingMutex);
    endingThreads().emplace(thread, std::move(afterEnd));
}

// Main thread, once the thread has ended; the first call for a thread does the work.
void finishEnding(QThread* thread) {
    std::function<void()> afterEnd;
    {
        std::lock_guard lock(endingMutex);
        const auto it = endingThreads().find(thread);
        if (it == endingThreads().end()) return;
        afterEnd = std::move(it->second);
        endingThreads().erase(it);
    }
    thread->wait();  // finished is its last act; this returns at once
    delete thread;
    if (afterEnd) afterEnd();
}

}  // namespace

PreviewWorkerThread::PreviewWorkerThread(PreviewWorkerFactory factory, PreviewPortPtr port)
    : shared_(std::make_shared<Shared>()) {
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("preview worker"));
    context_ = new QObject();
    context_->moveToThread(thread_);
    thread_->start();
    QMetaObject::invokeMethod(
        context_,
        [shared = shared_, factory = std::move(factory), port = std::move(port)] {
            try {
                shared->body = factory(port);
            } catch (...) {
                reportUnhandledException(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

PreviewWorkerThread::~PreviewWorkerThread() {
    dispose();
}

void PreviewWorkerThread::post(PreviewInbound message) {
    if (shared_->disposed) return;
    QMetaObject::invokeMethod(
        context_,
        [shared = shared_, message = std::move(message)]() mutable {
            if (!shared->body) return;
            try {
                shared->body->receive(std::move(message));
            } catch (...) {
                reportUnhandledException(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

void PreviewWorkerThread::dispose(std::function<void()> afterEnd) {
    if (shared_->disposed) return;
    shared_->disposed = true;
    QThread* thread = thread_;
    QObject* context = context_;
    // On the worker's thread, as its loop has ended: its objects (a GL context) go there.
    QObject::connect(
        thread, &QThread::finished, thread,
        [shared = shared_, context] {
            shared->body.reset();
            delete context;
        },
        Qt::DirectConnection);
    // Then on the main thread.
    QObject::connect(
        thread, &QThread::finished, QCoreApplication::instance(),
        [thread] { finishEnding(thread); }, Qt::QueuedConnection);
    rememberEnding(thread, std::move(afterEnd));
    thread->quit();
}

void joinPreviewWorkers(std::chrono::milliseconds bound) {
    std::vector<QThread*> threads;
    {
        std::lock_guard lock(endingMutex);
        for (const auto& [thread, afterEnd] : endingThreads()) threads.push_back(thread);
    }
    QDeadlineTimer deadline(bound);
    for (QThread* thread : threads)
        if (thread->wait(deadline)) finishEnding(thread);
}

}  // namespace reelmint
