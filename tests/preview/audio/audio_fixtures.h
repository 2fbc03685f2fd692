// What the preview audio tests share: WAV files written sample by sample, an output the test
// pulls by hand, a clock the test moves, and a project folder on disk.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/audio/audio_output.h"
#include "storage/local_fs.h"
#include "storage/project_store_access.h"

namespace reelmint::test {

// A PCM WAV of interleaved 16-bit samples.
inline void writeWav(const std::string& path, const std::vector<std::int16_t>& samples, int rate,
                     int channels) {
    const auto put32 = [](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto put16 = [](QByteArray& b, std::uint16_t v) {
        b.append(static_cast<char>(v & 0xff));
        b.append(static_cast<char>(v >> 8));
    };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray out("RIFF");
    put32(out, 36 + bytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, bytes);
    out.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(bytes));
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    file.write(out);
}

// `seconds` of a constant level on every channel.
inline std::vector<std::int16_t> constantSamples(double seconds, double level, int rate,
                                                 int channels) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    return std::vector<std::int16_t>(frames * static_cast<std::size_t>(channels),
                                     static_cast<std::int16_t>(std::lround(level * 32767)));
}

// An output whose consumption is what the test has rendered through the engine; it can be
// made to stall (consume nothing) or fail.
class PulledOutput final : public AudioOutput {
public:
    struct Control {
        bool stalled = false;
        bool failed = false;
        std::int64_t frozenAt = 0;
        const Mixer* mixer = nullptr;
    };
    explicit PulledOutput(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    bool open(Mixer& mixer) override {
        control_->mixer = &mixer;
        return true;
    }
    void close() override { control_->mixer = nullptr; }
    std::optional<std::int64_t> consumedFrames() const override {
        if (control_->failed) return std::nullopt;
        if (control_->stalled) return control_->frozenAt;
        return control_->mixer ? control_->mixer->framesRendered() : 0;
    }

private:
    std::shared_ptr<Control> control_;
};

// Seconds the test moves by hand.
struct ManualClock {
    std::shared_ptr<double> now = std::make_shared<double>(100.0);
    std::function<double()> fn() const {
        return [now = now]() { return *now; };
    }
    void advance(double seconds) const { *now += seconds; }
};

// A project folder with library/ and internals/ on the real file system.
struct TempProject {
    TempProject() {
        dir = temp.filePath("project folder").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/library"));
        QDir().mkpath(QString::fromStdString(dir + "/internals"));
        store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    }
    std::string at(const std::string& rel) const { return dir + "/" + rel; }

    QTemporaryDir temp;
    std::string dir;
    ProjectStorePtr store;
};

}  // namespace reelmint::test
