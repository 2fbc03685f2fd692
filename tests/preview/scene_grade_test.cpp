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

#include "preview/scene.h"
#include "timeline/render/color_filters.h"

namespace reelmint {
namespace {

// A 256x1 RGB grey ramp through `filters` (an ffmpeg filter chain), as RGB bytes.
std::vector<std::uint8_t> filteredRamp(const std::string& filters) {
    QTemporaryDir dir;
    const QString in = dir.filePath("ramp.rgb");
    const QString out = dir.filePath("out.rgb");
    QByteArray ramp;
    for (int i = 0; i < 256; ++i) ramp.append(3, static_cast<char>(i));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(ramp) != ramp.size()) return {};
    file.close();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "256x1",
                            "-i", in, "-vf", QString::fromStdString(filters + ",format=rgb24"),
                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", out});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = result.readAll();
    return {bytes.begin(), bytes.end()};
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
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[static_cast<std::size_t>(i * 3 + c)], i * wb[c], 1)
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
                const int mapped = (*ramp)[(*ramp)[i * 4 + c] * 4u + 3];
                ASSERT_NEAR(got[i * 3 + c], mapped, 2) << "grey " << i << " channel " << c;
            }
    }
}

}  // namespace
}  // namespace reelmint
