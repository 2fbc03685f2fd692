// The main thread's handle on the preview worker: it starts the worker on its own thread,
// turns timeline and playhead changes into messages, resolves every clip source to the file
// the worker opens (the worker never reaches the project), rasterises captions for the
// worker and takes JPEG captures. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview_protocol.h"
#include "storage/project_store_access.h"

namespace reelmint {

// The distinct sources the worker must open, in first-seen order: clips in document order
// whose media reference is a non-empty string and whose kind is image or video (audio and
// text clips never). Empty for a null timeline.
std::vector<std::string> timelineSources(const TimelinePtr& timeline);

// The same sources, each with the kind of the first clip that names it.
struct TimelineSource {
    std::string source;
    std::string_view kind;  // "image" or "video"
};
std::vector<TimelineSource> timelineSourceKinds(const TimelinePtr& timeline);

// "[preview] timeline source did not resolve to a file: <source>"
std::string unresolvedSourceWarning(std::string_view source);

// Every member may be left empty.
struct PreviewClientDeps {
    // The worker's logic, built on its thread (default previewWorkerFactory()).
    PreviewWorkerFactory createWorker;
    // Files for sources, in order (default resolvePreviewUrls).
    std::function<QCoro::Task<std::vector<std::optional<std::string>>>(ProjectStorePtr,
                                                                       std::vector<std::string>)>
        resolve;
    // A caption's bitmap (default rasterizeText); runs on the thread pool. Null or a null
    // image when it fails.
    std::function<std::optional<QImage>(const TextLayer&)> rasterize;
    // What a caption answer waits for first (the caption fonts).
    std::function<QCoro::Task<void>()> fontsReady;
    std::function<void(std::string)> onError;
    std::function<void(bool)> onStalled;
    // A new frame is in the mailbox.
    std::function<void(double)> onRendered;
    // A capture nobody answers settles null after this.
    std::chrono::milliseconds captureTimeout{4000};
};

class PreviewClient {
public:
    // Starts the worker and sends it "init" with an offscreen surface made here.
    explicit PreviewClient(PreviewClientDeps deps = {});
    ~PreviewClient();
    PreviewClient(const PreviewClient&) = delete;
    PreviewClient& operator=(const PreviewClient&) = delete;

    // A snapshot other than the last one given resolves its sources and then sends
    // "render"; the same snapshot sends "seek". Null does nothing. "render" carries the
    // time of the latest call, so a seek made while it resolved is not undone.
    void render(TimelinePtr timeline, double time);
    // The store sources resolve against (after a project switch); sends nothing.
    void setStore(ProjectStorePtr store);
    // JPEG bytes of the current picture, or null (an error, no answer in time, dispose).
    QCoro::Task<std::optional<QByteArray>> capture(std::optional<int> maxEdge = std::nullopt);
    // Strands any resolve in flight, settles pending captures null and ends the worker;
    // never waits for it. Nothing is sent or received afterwards.
    void dispose();

    // Where the worker leaves each drawn frame.
    FrameMailbox& frames() { return port_->frames(); }
    // Replaces the stalled callback (the stage's latest one).
    void setOnStalled(std::function<void(bool)> fn) { deps_.onStalled = std::move(fn); }
    void setOnError(std::function<void(std::string)> fn) { deps_.onError = std::move(fn); }
    void setOnRendered(std::function<void(double)> fn) { deps_.onRendered = std::move(fn); }

    // Internal: what the client's coroutines share with it.
    struct State;

private:
    void handle(PreviewOutbound message);
    void post(PreviewInbound message);

    PreviewClientDeps deps_;
    std::shared_ptr<State> state_;
    PreviewPortPtr port_;
};

std::unique_ptr<PreviewClient> createPreviewClient(PreviewClientDeps deps = {});

}  // namespace reelmint
