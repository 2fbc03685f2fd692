// The preview's grade numbers against what ffmpeg's own filters make of the export's grade.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/eq_tables.h"
#include "preview/scene.h"
#include "timeline/render/color_filters.h"

namespace reelmint {
namespace {

// `input` (raw frames of `format`, `size`) through `filters`, as raw bytes of the same
// format.
std::vector<std::uint8_t> filtered(const QByteArray& input, const QString& format,
                                   const QString& size, const std::string& filters) {
    // The directory and both raw files vanish when dir goes out of scope, so the result has to be
    // read into memory before the function returns.
    QTemporaryDir dir;
    const QString in = dir.filePath("in.raw");
    const QString out = dir.filePath("out.raw");
    QFile file(in);
    // A short write counts as a failure too. The empty vector returned here fails the size
    // assertion that callers make before they index the bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size()) return {};
    // Closing flushes Qt's buffer, so ffmpeg reads the whole frame.
    file.close();
    QProcess ffmpeg;
    // Raw video has no header, so pixel format and size must precede -i. The format filter at the
    // end of the chain brings the picture back to the input's layout, which lets callers use the
    // same byte offsets on both sides.
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-f", "rawvideo", "-pix_fmt", format, "-s", size, "-i", in, "-vf",
                  QString::fromStdString(filters + ",format=" + format.toStdString()), "-f",
                  "rawvideo", "-pix_fmt", format, "-y", out});
    // The wait also fails when ffmpeg cannot start or runs past 60 seconds. ADD_FAILURE marks the
    // test as failed without stopping it; the caller's size assertion does that.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = result.readAll();
    // QByteArray holds char, which may be signed. Conversion to uint8_t works modulo 256, so a
    // byte held as -56 comes back as 200.
    return {bytes.begin(), bytes.end()};
}

// A 256x1 RGB grey ramp through `filters`, as RGB bytes.
std::vector<std::uint8_t> filteredRamp(const std::string& filters) {
    QByteArray ramp;
    // Three equal bytes make one grey pixel, so channel c of grey i sits at i * 3 + c and the ramp
    // is 768 bytes long.
    for (int i = 0; i < 256; ++i) ramp.append(3, static_cast<char>(i));
    return filtered(ramp, "rgb24", "256x1", filters);
}

std::string joined(const std::vector<std::string>& filters) {
    std::string out;
    for (const std::string& f : filters) out += (out.empty() ? "" : ",") + f;
    return out;
}

TEST(SceneGradeAgainstFfmpeg, TemperatureGains) {
    for (const double kelvin : {2000.0, 4000.0, 6500.0, 9000.0}) {
        SCOPED_TRACE(kelvin);
        const Json color = {{"temperature", kelvin}};
        const std::vector<std::uint8_t> got = filteredRamp(joined(colorFilters(color)));
        ASSERT_EQ(got.size(), 768u);
        const std::array<double, 3> wb = gradeOf(color).wb;
        // The gain is narrowed to float before the product, and the result must match exactly.
        // With a gain of 0.9806, grey 200 gives 196.12 and is expected as 196.
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                // Truncated, as the preview draws it.
                ASSERT_EQ(got[static_cast<std::size_t>(i * 3 + c)],
                          static_cast<int>(std::floor(i * static_cast<float>(wb[c]))))
                    << "grey " << i << " channel " << c;
    }
}

TEST(SceneGradeAgainstFfmpeg, ToneRampMatchesCurves) {
    const Json cases[] = {
        {{"masterCurve", {{0, 0.05}, {0.3, 0.5}, {0.7, 0.75}}}},
        {{"masterCurve", {{0, 0}, {0.6, 0.7}, {1, 1}}},
         {"redCurve", {{0, 0.1}, {0.5, 0.4}, {1, 0.9}}},
         {"blueCurve", {{0.25, 0.35}, {0.8, 0.6}}}},
        {{"highlights", 0.6}, {"shadows", -0.4}},
        {{"highlights", -0.5}, {"shadows", 0.8}, {"greenCurve", {{0, 0}, {0.4, 0.6}, {1, 1}}}},
    };
    for (const Json& color : cases) {
        SCOPED_TRACE(toJsonText(color, 0));
        const auto ramp = bakeCurves(color);
        ASSERT_TRUE(ramp);
        const std::vector<std::uint8_t> got = filteredRamp(joined(colorFilters(color)));
        ASSERT_EQ(got.size(), 768u);
        for (std::size_t i = 0; i < 256; ++i)
            for (std::size_t c = 0; c < 3; ++c) {
                // An entry of the ramp is four bytes: red, green, blue, then master. The channel
                // curve is applied first and its output indexes the master curve: a red byte of 64
                // reads the master at 64 * 4 + 3 = 259.
                const int mapped = (*ramp)[(*ramp)[i * 4 + c] * 4u + 3];
                // Two codes of difference are allowed here, unlike the exact comparisons in the
                // other tests.
                ASSERT_NEAR(got[i * 3 + c], mapped, 2) << "grey " << i << " channel " << c;
            }
    }
}

TEST(SceneGradeAgainstFfmpeg, EqTablesMatchTheFilterCodeForCode) {
    // A 256x2 4:4:4 frame: luma codes 0..255 along the row, both chroma planes the same.
    QByteArray frame;
    // A plane takes 512 bytes, two rows of 256, so luma starts at 0, U at 512 and V at 1024.
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 256; ++i) frame.append(static_cast<char>(i));
    struct Case {
        double brightness, contrast, saturation, gamma;
    };
    const Case cases[] = {
        // Brightness alone steps unevenly at small values.
        {0.01, 1, 1, 1},   {0.03, 1, 1, 1},    {0.05, 1, 1, 1}, {0.07, 1, 1, 1},
        {0.1, 1, 1, 1},    {-0.03, 1, 1, 1},   {-0.5, 1, 1, 1}, {1, 1, 1, 1},
        {0, 0, 1, 1},      {0, 0.5, 1, 1},     {0, 1.15, 1, 1}, {0.03, 1.15, 1.2, 1},
        {0, 3, 1, 1},      {0, 1, 0, 1},       {0, 1, 0.4, 1},  {0, 1, 2.5, 1},
        {0, 1, 3, 1},      {0, 1, 1, 0.1},     {0, 1, 1, 0.5},  {0.05, 1.3, 0.8, 1.4},
        {-0.2, 0.7, 1, 3}, {0.1, 2, 1.5, 0.8},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> eq = colorFilters({{"brightness", c.brightness},
                                                          {"contrast", c.contrast},
                                                          {"saturation", c.saturation},
                                                          {"gamma", c.gamma}});
        // The four settings must come out as a single filter, since only eq.front() is run below.
        ASSERT_EQ(eq.size(), 1u);
        SCOPED_TRACE(eq.front());
        // Input and output are both yuv444p, so the filter works on the codes themselves and no
        // RGB conversion blurs an exact comparison.
        const std::vector<std::uint8_t> got = filtered(frame, "yuv444p", "256x2", eq.front());
        ASSERT_EQ(got.size(), 256u * 2 * 3);
        const EqTables want = eqTables(c.brightness, c.contrast, c.saturation, c.gamma);
        // Only the first row of a plane is compared. U and V share one expected table because
        // saturation treats them alike.
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(got[i], want.luma[i]) << "luma code " << i;
            ASSERT_EQ(got[512 + i], want.chroma[i]) << "U code " << i;
            ASSERT_EQ(got[1024 + i], want.chroma[i]) << "V code " << i;
        }
    }
}

TEST(SceneGradeAgainstFfmpeg, WheelTablesMatchTheLookupFilter) {
    // The first three cases turn one wheel at a time; the last one sets the three together, where
    // their ranges can overlap.
    const Json cases[] = {
        {{"shadowsAmount", 1}, {"shadowsHue", 0}},
        {{"midsAmount", 0.5}, {"midsHue", 120}},
        {{"highsAmount", 0.25}, {"highsHue", 250}},
        {{"shadowsAmount", 0.7},
         {"shadowsHue", 200},
         {"midsAmount", 1},
         {"midsHue", 40},
         {"highsAmount", 1},
         {"highsHue", 330}},
    };
    for (const Json& color : cases) {
        SCOPED_TRACE(toJsonText(color, 0));
        const auto tables = wheelTables(color);
        ASSERT_TRUE(tables);
        const std::vector<std::uint8_t> got = filteredRamp(joined(colorFilters(color)));
        ASSERT_EQ(got.size(), 768u);
        // The tables are indexed by channel first and by input code second, the reverse of the
        // interleaved bytes from ffmpeg.
        for (std::size_t i = 0; i < 256; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(got[i * 3 + c], (*tables)[c][i]) << "grey " << i << " channel " << c;
    }
}

}  // namespace
}  // namespace reelmint
