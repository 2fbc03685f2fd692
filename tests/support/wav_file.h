// PCM WAV files written sample by sample, for tests of the preview's sound and waveforms.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <string>
#include <vector>

namespace reelmint::test {

// A PCM WAV of interleaved 16-bit samples.
inline void writeWav(const std::string& path, const std::vector<std::int16_t>& samples, int rate,
                     int channels) {
    // Shifting the value out byte by byte gives little-endian order on any host: 44100 (0xAC44)
    // becomes 44 AC 00 00.
    const auto put32 = [](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto put16 = [](QByteArray& b, std::uint16_t v) {
        b.append(static_cast<char>(v & 0xff));
        b.append(static_cast<char>(v >> 8));
    };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray out("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36.
    put32(out, 36 + bytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second: 16000 Hz mono gives 32000. The field after it is the size of one sample
    // across all channels, here 2.
    put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, bytes);
    out.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(bytes));
    // Opening a file does not create its folders, so missing ones are made first.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    file.write(out);
}

}  // namespace reelmint::test
