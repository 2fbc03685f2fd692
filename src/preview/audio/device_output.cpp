/*
 * Plays a mixer through the system's default audio output, on a thread of its own. open() starts
 * that thread and queues start() on it, which builds the sink, the pull device and a polling timer
 * under one anchor object. The sink then pulls bytes, readData() renders the mixer to supply them,
 * and the timer stores how far the sink has played. Results come back through two atomics, so a
 * failed start shows as an empty consumedFrames(), not as a false return from open().
 */
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <array>
#include <atomic>
#include <utility>

#include "preview/audio/audio_output.h"

namespace reelmint {

namespace {

Q_LOGGING_CATEGORY(deviceLog, "reelmint.preview.audio")

// What the sink reads: the mixer's floats as signed 16-bit.
class PullDevice final : public QIODevice {
public:
    explicit PullDevice(Mixer& mixer) : mixer_(mixer) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // A stereo 16-bit frame takes 4 bytes, and scratch_ holds one block. A request for 4096
        // bytes asks for 1024 frames but gets 512, and the sink has to read again for the rest.
        const qint64 frames = std::min<qint64>(maxSize / 4, Mixer::BLOCK);
        if (frames <= 0) return 0;
        mixer_.render(scratch_.data(), static_cast<int>(frames));
        auto* out = reinterpret_cast<std::int16_t*>(data);
        for (qint64 i = 0; i < frames * 2; ++i) {
            const float x = std::clamp(scratch_[static_cast<std::size_t>(i)], -1.0f, 1.0f);
            // The clamp must come first: the mix can exceed 1.0, and an out-of-range float has no
            // defined 16-bit value.
            out[i] = static_cast<std::int16_t>(x * 32767.0f);
        }
        return frames * 4;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    // Reports a full block (2048 bytes) as ready at any moment, because the mixer renders on
    // demand and never runs dry.
    qint64 bytesAvailable() const override {
        return Mixer::BLOCK * 4 + QIODevice::bytesAvailable();
    }
    bool isSequential() const override { return true; }

private:
    Mixer& mixer_;
    std::array<float, Mixer::BLOCK * 2> scratch_{};
};

class DeviceOutput final : public AudioOutput {
public:
    explicit DeviceOutput(QAudioDevice device) : device_(std::move(device)) {}
    ~DeviceOutput() override { close(); }

    bool open(Mixer& mixer) override {
        if (thread_) return true;
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName("preview-audio");
        auto* anchor = new QObject;  // owns the sink on its thread
        anchor->moveToThread(thread_.get());
        anchor_ = anchor;
        thread_->start();
        // A stream can take seconds to start: the main thread never waits for it.
        QMetaObject::invokeMethod(anchor, [this, anchor, &mixer]() { start(anchor, mixer); });
        return true;
    }

    void close() override {
        if (!thread_) return;
        // Deleting the sink's owner on its thread stops the sink: the mixer is not read after.
        QObject* anchor = std::exchange(anchor_, nullptr);
        // Waits until the anchor is gone, so it must not be called from the audio thread itself,
        // which would deadlock. The deletion needs a running event loop and therefore comes before
        // quit(). Queued calls run in order, so a start() still pending finishes first.
        QMetaObject::invokeMethod(
            anchor, [anchor]() { delete anchor; }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        thread_.reset();
    }

    std::optional<std::int64_t> consumedFrames() const override {
        if (failed_.load()) return std::nullopt;
        return consumed_.load();
    }

private:
    void start(QObject* anchor, Mixer& mixer) {
        QAudioFormat format;
        format.setSampleRate(MIX_RATE);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        auto* sink = new QAudioSink(device_, format, anchor);
        auto* pull = new PullDevice(mixer);
        // The anchor owns the pull device as well as the sink and the timer, so deleting the
        // anchor ends all three together.
        pull->setParent(anchor);
        pull->open(QIODevice::ReadOnly);
        QObject::connect(sink, &QAudioSink::stateChanged, anchor, [this, sink](QAudio::State) {
            if (sink->error() == QAudio::OpenError || sink->error() == QAudio::FatalError) fail();
        });
        auto* poll = new QTimer(anchor);
        poll->setTimerType(Qt::PreciseTimer);
        QObject::connect(poll, &QTimer::timeout, anchor, [this, sink]() {
            // Microseconds to frames: 10000 us * 48000 / 1000000 = 480 frames. The sink is read on
            // its own thread and other threads see the stored count.
            consumed_.store(sink->processedUSecs() * MIX_RATE / 1000000);
        });
        sink->start(pull);
        if (sink->error() != QAudio::NoError) fail();
        poll->start(5);
    }

    void fail() {
        // Both the state change and the check after start() can report the same failure; the
        // exchange logs it once. The flag is not cleared again in this object.
        if (!failed_.exchange(true)) qCWarning(deviceLog) << "[audio] output failed";
    }

    QAudioDevice device_;
    std::unique_ptr<QThread> thread_;
    QObject* anchor_ = nullptr;
    std::atomic<std::int64_t> consumed_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<AudioOutput> makeDeviceOutput() {
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    return std::make_unique<DeviceOutput>(std::move(device));
}

}  // namespace reelmint
