// The messages between the editor's main thread and the preview worker, and the two ends
// that carry them. The worker runs on its own thread; each direction is a queue of plain
// values delivered in order. What crosses is shared, never copied: the timeline is an
// immutable snapshot, bitmaps are QImage and JPEG bytes QByteArray (both implicitly
// shared).
//
// The composited picture does not travel as a message: the worker leaves each drawn frame
// in a one-slot mailbox and sends "rendered"; the stage paints whatever the slot holds, so
// a main thread that falls behind skips frames instead of queueing them.
#pragma once

#include <QByteArray>
#include <QImage>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "preview/scene.h"
#include "timeline/model/timeline.h"

class QOffscreenSurface;

namespace reelmint {

// --- to the worker ---

// Once, first. The surface was made on the main thread, which destroys it after the
// worker's thread has ended.
struct PreviewInit {
    QOffscreenSurface* surface = nullptr;
};

// A new timeline snapshot. `urls` maps a clip's media reference to the absolute path the
// worker opens; a reference without one has nothing to draw yet.
struct PreviewRender {
    TimelinePtr timeline;
    double time = 0;
    std::map<std::string, std::string> urls;
};

// The playhead moved over the last rendered timeline.
struct PreviewSeek {
    double time = 0;
};

// Grab the current composite as a JPEG, its longer side at most `maxEdge` (the worker's
// default when absent).
struct PreviewCapture {
    int requestId = 0;
    std::optional<int> maxEdge;
};

// The answer to PreviewNeedText; no bitmap when rasterising failed.
struct PreviewTextBitmap {
    std::string key;
    std::optional<QImage> bitmap;
};

using PreviewInbound =
    std::variant<PreviewInit, PreviewRender, PreviewSeek, PreviewCapture, PreviewTextBitmap>;

// --- from the worker ---

// A frame for `time` was drawn and left in the mailbox.
struct PreviewRendered {
    double time = 0;
};

// A caption to rasterise on the main thread.
struct PreviewNeedText {
    std::string key;
    TextLayer layer;
};

// The worker could not start its compositor.
struct PreviewError {
    std::string message;
};

// The reply to PreviewCapture: `bytes` on success, else `error`.
struct PreviewCaptured {
    int requestId = 0;
    std::optional<QByteArray> bytes;
    std::optional<std::string> error;
};

// A decoder learned a source's real pixel size.
struct PreviewDims {
    std::string source;
    double w = 0;
    double h = 0;
};

// Edges only: a visible video has no decoded frame to show (true), or that ended (false).
struct PreviewStalled {
    bool stalled = false;
};

using PreviewOutbound = std::variant<PreviewRendered, PreviewNeedText, PreviewError,
                                     PreviewCaptured, PreviewDims, PreviewStalled>;

// One drawn frame waiting to be painted. Thread-safe.
class FrameMailbox {
public:
    // Replaces a frame not yet taken.
    void put(QImage frame);
    // The waiting frame, leaving the slot empty; nullopt when none came since the last take.
    std::optional<QImage> take();
    bool holdsFrame() const;

private:
    mutable std::mutex mutex_;
    std::optional<QImage> frame_;
};

// The worker's end: how it reaches the main thread. Thread-safe; once closed (the client
// was disposed) everything posted is dropped.
class PreviewPort : public std::enable_shared_from_this<PreviewPort> {
public:
    using Receiver = std::function<void(PreviewOutbound)>;

    // `deliver` is called on the thread that owns `context` (the main thread), in order.
    PreviewPort(QObject* context, Receiver deliver);

    void post(PreviewOutbound message);
    FrameMailbox& frames() { return frames_; }
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    QObject* context_;  // null once closed
    Receiver deliver_;
    FrameMailbox frames_;
};

using PreviewPortPtr = std::shared_ptr<PreviewPort>;

// The worker's logic. It is made, fed and destroyed on the worker's thread, whose event
// loop it may use (timers, queued calls, coroutines).
class PreviewWorkerBody {
public:
    virtual ~PreviewWorkerBody() = default;
    virtual void receive(PreviewInbound message) = 0;
};

// Builds a worker's logic on its thread, given its port.
using PreviewWorkerFactory = std::function<std::unique_ptr<PreviewWorkerBody>(PreviewPortPtr)>;

}  // namespace reelmint
