// A scripted preview worker for tests of the main thread's side: it runs on the worker's
// own thread, records every message it receives, keeps the time as a worker would (a
// "render" or "seek" sets it), and sends what the test scripts: a start-up error, capture
// answers (late or never), frames drawn into the mailbox at a given pace. The handle is
// used from the test's thread.
#pragma once

#include <QSize>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview_protocol.h"

namespace reelmint::test {

class FakePreviewWorker {
public:
    using CaptureReply = std::function<std::optional<PreviewCaptured>(const PreviewCapture&)>;

    FakePreviewWorker();
    ~FakePreviewWorker();

    // What the client is given to build the worker with.
    PreviewWorkerFactory factory();

    // Script; set before the client starts, or at any time.
    void failInit(std::string message);
    // Without one a capture is never answered.
    void answerCaptures(CaptureReply reply);
    // How long a capture answer takes on the worker's thread.
    void delayCaptureAnswers(std::chrono::milliseconds delay);

    // Sends `message` from the worker's thread.
    void send(PreviewOutbound message);
    // Draws `count` frames of `size` on the worker's thread, one per `interval`: each goes
    // to the mailbox and is announced with "rendered".
    void drawFrames(int count, std::chrono::milliseconds interval, QSize size);

    // Everything received, in order.
    std::vector<PreviewInbound> received() const;
    template <class T>
    std::vector<T> receivedOf() const {
        std::vector<T> out;
        for (const PreviewInbound& m : received())
            if (const T* typed = std::get_if<T>(&m)) out.push_back(*typed);
        return out;
    }
    // The worker's time after the messages so far; nullopt before any render or seek.
    std::optional<double> time() const;
    int framesDrawn() const;
    // Frames drawn and not yet released by anyone; the most ever alive at once.
    int framesAlive() const;
    int mostFramesAlive() const;
    // The worker's logic was built, and later destroyed on the worker's own thread.
    bool started() const;
    bool endedOnItsThread() const;

    struct Shared;
    class Body;

private:
    void runOnWorker(std::function<void(Body&)> fn);

    // The worker's thread may outlive the handle.
    std::shared_ptr<Shared> shared_;
};

}  // namespace reelmint::test
