/*
 * Puts a scripted body on the preview worker's thread and gives the test a handle to it. The two
 * sides meet in Shared: the handle writes the script there and reads the records, while the body
 * notes incoming messages and picks up the script as it handles them. Calls that make the body act
 * go the other way, queued by runOnWorker() onto the worker's event loop. Frames also hold on to
 * Shared, so their release can be counted after the body is gone.
 */
#include "support/fake_preview_worker.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace reelmint::test {

// Owned jointly by the handle, the factory, the body and the live frames. The mutex guards the
// plain fields; the counters are atomic because a frame's cleanup runs on whichever thread drops
// the last copy, without the lock.
struct FakePreviewWorker::Shared {
    mutable std::mutex mutex;
    std::vector<PreviewInbound> received;
    std::optional<double> time;
    std::optional<std::string> initError;
    CaptureReply captureReply;
    std::chrono::milliseconds captureDelay{0};
    QPointer<QObject> context;  // on the worker's thread, while the body lives
    Body* body = nullptr;
    bool started = false;
    bool endedOnItsThread = false;
    std::atomic<int> framesDrawn{0};
    std::atomic<int> framesAlive{0};
    std::atomic<int> mostFramesAlive{0};
};

class FakePreviewWorker::Body : public PreviewWorkerBody {
public:
    // Has to run on the worker's thread: thread_ and the thread affinity of context_ are taken
    // from the thread that builds the body, and queued calls and timers run there.
    Body(std::shared_ptr<Shared> shared, PreviewPortPtr port)
        : shared_(std::move(shared)), port_(std::move(port)), thread_(QThread::currentThread()) {
        std::lock_guard lock(shared_->mutex);
        shared_->context = &context_;
        shared_->body = this;
        shared_->started = true;
    }
    // With both pointers cleared, a later runOnWorker() finds no context and drops its call.
    ~Body() override {
        std::lock_guard lock(shared_->mutex);
        shared_->context = nullptr;
        shared_->body = nullptr;
        shared_->endedOnItsThread = QThread::currentThread() == thread_;
    }

    void receive(PreviewInbound message) override {
        std::optional<std::string> initError;
        CaptureReply reply;
        std::chrono::milliseconds delay{0};
        {
            // The script is copied out under the lock and acted on after it. A CaptureReply may
            // therefore call the handle, such as received(), without deadlocking on this mutex.
            std::lock_guard lock(shared_->mutex);
            shared_->received.push_back(message);
            if (const auto* r = std::get_if<PreviewRender>(&message)) shared_->time = r->time;
            if (const auto* s = std::get_if<PreviewSeek>(&message)) shared_->time = s->time;
            initError = shared_->initError;
            reply = shared_->captureReply;
            delay = shared_->captureDelay;
        }
        if (std::holds_alternative<PreviewInit>(message) && initError)
            port_->post(PreviewError{*initError});
        if (const auto* c = std::get_if<PreviewCapture>(&message); c && reply) {
            // The reply is worked out at once and only its posting is delayed. Returning nullopt
            // leaves this one capture unanswered.
            const std::optional<PreviewCaptured> answer = reply(*c);
            if (!answer) return;
            // Even a zero delay goes through the event loop, so the answer follows after receive()
            // has returned. With context_ as receiver, an answer still pending when the body ends
            // is dropped.
            QTimer::singleShot(delay, &context_,
                               [port = port_, answer = *answer] { port->post(answer); });
        }
    }

    void send(PreviewOutbound message) { port_->post(std::move(message)); }

    void drawFrames(int count, std::chrono::milliseconds interval, QSize size) {
        auto* timer = new QTimer(&context_);
        auto left = std::make_shared<int>(count);
        QObject::connect(timer, &QTimer::timeout, &context_, [this, timer, left, size] {
            // The first frame comes one interval after the start, and the timer stops on the tick
            // after the last one: with a count of 2, ticks one and two draw and tick three finds 0
            // and deletes the timer.
            if ((*left)-- <= 0) {
                timer->deleteLater();
                return;
            }
            drawOne(size);
        });
        timer->start(interval);
    }

private:
    // A frame whose pixels say when they are freed, wherever its last copy goes.
    struct FramePixels {
        // Keeps the counters alive for a frame that outlasts both the body and the handle.
        std::shared_ptr<Shared> shared;
        uchar* pixels;
    };

    void drawOne(QSize size) {
        // Format_RGB32 takes four bytes a pixel: 640 x 360 gives a stride of 2560 and 921600
        // bytes.
        const qsizetype stride = qsizetype(size.width()) * 4;
        const std::size_t bytes = std::size_t(stride) * std::size_t(size.height());
        auto* info = new FramePixels{shared_, new uchar[bytes]};
        std::memset(info->pixels, 0x40, bytes);
        const int alive = ++shared_->framesAlive;
        int most = shared_->mostFramesAlive.load();
        // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends once
        // alive is stored or a value at least as high is found.
        while (alive > most && !shared_->mostFramesAlive.compare_exchange_weak(most, alive)) {
        }
        // QImage uses this buffer without copying it and calls the cleanup when the last image
        // sharing it goes. A copy that detaches gets pixels of its own, which are not counted.
        QImage frame(
            info->pixels, size.width(), size.height(), stride, QImage::Format_RGB32,
            [](void* p) {
                auto* owned = static_cast<FramePixels*>(p);
                --owned->shared->framesAlive;
                delete[] owned->pixels;
                delete owned;
            },
            info);
        // Put in the mailbox before the announcement, so a client reacting to "rendered" finds a
        // frame already delivered. The announced time is the running count: 1, 2, 3.
        port_->frames().put(std::move(frame));
        const int drawn = ++shared_->framesDrawn;
        port_->post(PreviewRendered{double(drawn)});
    }

    std::shared_ptr<Shared> shared_;
    PreviewPortPtr port_;
    QThread* thread_;
    // Receives the queued calls and owns the frame timers. As the last member it is destroyed
    // first, which ends those timers while port_ and shared_ still exist.
    QObject context_;
};

FakePreviewWorker::FakePreviewWorker() : shared_(std::make_shared<Shared>()) {}
FakePreviewWorker::~FakePreviewWorker() = default;

PreviewWorkerFactory FakePreviewWorker::factory() {
    // Captures the shared state and not the handle, which may be gone by the time the worker is
    // built.
    return [shared = shared_](PreviewPortPtr port) -> std::unique_ptr<PreviewWorkerBody> {
        return std::make_unique<Body>(shared, std::move(port));
    };
}

void FakePreviewWorker::failInit(std::string message) {
    std::lock_guard lock(shared_->mutex);
    shared_->initError = std::move(message);
}

void FakePreviewWorker::answerCaptures(CaptureReply reply) {
    std::lock_guard lock(shared_->mutex);
    shared_->captureReply = std::move(reply);
}

void FakePreviewWorker::delayCaptureAnswers(std::chrono::milliseconds delay) {
    std::lock_guard lock(shared_->mutex);
    shared_->captureDelay = delay;
}

// Returns without waiting for fn to run. A call made before the body exists or after it has ended
// is dropped, not kept for later, so wait for started() before using send() or drawFrames().
void FakePreviewWorker::runOnWorker(std::function<void(Body&)> fn) {
    QPointer<QObject> context;
    {
        std::lock_guard lock(shared_->mutex);
        context = shared_->context;
    }
    if (!context) return;
    QMetaObject::invokeMethod(
        context.data(),
        [shared = shared_, fn = std::move(fn)] {
            // Looked up again on the worker's thread, as the body may have ended since the call
            // was queued. fn runs outside the lock.
            Body* body = nullptr;
            {
                std::lock_guard lock(shared->mutex);
                body = shared->body;
            }
            if (body) fn(*body);
        },
        Qt::QueuedConnection);
}

void FakePreviewWorker::send(PreviewOutbound message) {
    runOnWorker([message = std::move(message)](Body& body) { body.send(message); });
}

void FakePreviewWorker::drawFrames(int count, std::chrono::milliseconds interval, QSize size) {
    runOnWorker([=](Body& body) { body.drawFrames(count, interval, size); });
}

std::vector<PreviewInbound> FakePreviewWorker::received() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->received;
}

std::optional<double> FakePreviewWorker::time() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->time;
}

int FakePreviewWorker::framesDrawn() const {
    return shared_->framesDrawn.load();
}
int FakePreviewWorker::framesAlive() const {
    return shared_->framesAlive.load();
}
int FakePreviewWorker::mostFramesAlive() const {
    return shared_->mostFramesAlive.load();
}

bool FakePreviewWorker::started() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

bool FakePreviewWorker::endedOnItsThread() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->endedOnItsThread;
}

}  // namespace reelmint::test
