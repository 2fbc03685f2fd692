// The worker side of one video source: its file, demuxer, decoder and converter, driven by
// one serial chain of steps on the decode pool, so a source's reads and decoding never run
// side by side while different sources decode in parallel. Results return to the owner as
// queued calls on the owner's thread. Every run of decoding carries an epoch: steps and
// frames of an older run are dropped, and a feed checks the epoch between packets, so a
// newer seek abandons old work at once.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "preview/sample_table.h"
#include "preview/video_frame.h"

namespace reelmint {

// What loading a video file found out.
struct VideoIndex {
    SampleTable table;
    FrameDims dims;              // display size, turned upright
    double duration = 0;         // seconds
    int quarterTurns = 0;        // clockwise turns that show the frames upright
    int heldBack = 0;            // frames the decoder holds before the first output
    std::int64_t bytesRead = 0;  // file bytes read to find the index
};

// The owner's side of the calls; each arrives on the thread that started the chain.
class DecodeChainEvents {
public:
    virtual void indexLoaded(std::shared_ptr<const VideoIndex> index) = 0;
    virtual void indexFailed(std::string message) = 0;
    virtual void frameDecoded(std::uint64_t epoch, VideoFramePtr frame) = 0;
    // Every frame of the run is out (after a feed that asked for draining).
    virtual void runDrained(std::uint64_t epoch) = 0;
    // The run's feed ended early: the file could not be read (or was not the same file).
    virtual void runStopped(std::uint64_t epoch) = 0;
    // No decoder could be started for the run.
    virtual void decoderFailed(std::uint64_t epoch) = 0;

protected:
    ~DecodeChainEvents() = default;
};

// Caps the frame threads of sources loaded from now on (0 lifts the cap), for measuring
// decoding at a given thread count.
void setDecodeThreadLimit(int threads);

class DecodeChain : public std::enable_shared_from_this<DecodeChain> {
public:
    // Starts loading `path` at once. Call on the owner's thread, which must run an event loop.
    static std::shared_ptr<DecodeChain> start(std::string path,
                                              std::weak_ptr<DecodeChainEvents> events);
    ~DecodeChain();

    // The current epoch: queued steps and frames of any other are dropped.
    void setEpoch(std::uint64_t epoch) { epoch_.store(epoch, std::memory_order_release); }
    // Frames earlier than this are not converted (the owner would drop them at once).
    void setDeliverFrom(std::int64_t us) { deliverFrom_.store(us, std::memory_order_release); }

    // Starts a run at key frame `key`: a decoder (kept from the last run when there is
    // one), emptied, and the demuxer sought to the key frame.
    void restart(std::uint64_t epoch, int key);
    // Decodes samples from..to (which must continue the run); `drain` then flushes the
    // decoder so that every frame is out.
    void feed(std::uint64_t epoch, int from, int to, bool drain);
    // Lets go of the decoder, the converter and the file descriptor; keeps the index.
    void release();
    // Ends the chain: no call reaches the owner after this returns.
    void close();

private:
    struct Decoding;
    DecodeChain(std::string path, std::weak_ptr<DecodeChainEvents> events);

    void enqueue(std::function<void(Decoding&)> step);
    void runNext();
    void post(std::function<void(DecodeChainEvents&)> call);

    void load(Decoding& d);
    void doRestart(Decoding& d, std::uint64_t epoch, int key);
    void doFeed(Decoding& d, std::uint64_t epoch, int from, int to, bool drain);
    bool readSample(Decoding& d, int index);
    void decode(Decoding& d, std::uint64_t epoch, bool draining);
    void deliver(Decoding& d, std::uint64_t epoch);
    static void releaseDecoding(Decoding& d);

    const std::string path_;
    const std::weak_ptr<DecodeChainEvents> events_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<std::int64_t> deliverFrom_{0};

    std::mutex queueMutex_;
    std::deque<std::function<void(Decoding&)>> steps_;
    bool scheduled_ = false;

    std::mutex outletMutex_;
    QObject* receiver_ = nullptr;  // lives on the owner's thread; null once closed

    std::unique_ptr<Decoding> decoding_;  // touched only by the step that runs
};

}  // namespace reelmint
