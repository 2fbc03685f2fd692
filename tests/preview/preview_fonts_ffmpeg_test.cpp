// The export's caption renderer (ffmpeg's `ass` filter, reading its faces from a fonts
// folder as the export's run stages it) picks each caption family from the bundled file,
// the same file the preview draws with.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <string_view>

#include "support/source_tree.h"
#include "timeline/render/ass_writer.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 180;

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A run folder holding fonts/ with the given files of resources/fonts.
QString stageRun(const QTemporaryDir& root, const QString& name, const QStringList& files) {
    const QString run = root.filePath(name);
    EXPECT_TRUE(QDir().mkpath(run + "/fonts"));
    for (const QString& file : files)
        EXPECT_TRUE(
            QFile::copy(test::sourceDir() + "/resources/fonts/" + file, run + "/fonts/" + file));
    return run;
}

// One grey frame of a caption in `family`, burned in by the filter the export writes.
QByteArray burn(const QString& run, std::string_view family) {
    CaptionSpec caption;
    caption.text = "Quick Jumps 0123";
    caption.font = std::string(family);
    caption.sizePx = 40;
    caption.cxPx = WIDTH / 2.0;
    caption.cyPx = HEIGHT / 2.0;
    caption.wPx = WIDTH;
    caption.endSec = 1;
    QFile ass(run + "/cap_band0.ass");
    EXPECT_TRUE(ass.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ass.write(QByteArray::fromStdString(buildBandAss({caption}, {WIDTH, HEIGHT})));
    ass.close();

    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(run);
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            QString("color=black:s=%1x%2:d=1").arg(WIDTH).arg(HEIGHT), "-vf",
                            "ass=f=cap_band0.ass:fontsdir=fonts", "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QByteArray frame = ffmpeg.readAllStandardOutput();
    EXPECT_EQ(frame.size(), WIDTH * HEIGHT);
    return frame;
}

TEST(PreviewFontsExport, TheCaptionRendererPicksEachBundledFile) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QStringList all;
    for (const auto& entry : FONT_FILES) all << q(entry.second);
    const QString everyFont = stageRun(root, "all", all);
    const QByteArray fallback = burn(everyFont, "No Such Family");
    for (const auto& [family, file] : FONT_FILES) {
        SCOPED_TRACE(std::string(family));
        // The export stages only the files its captions use.
        const QByteArray alone = burn(stageRun(root, q(file), {q(file)}), family);
        const QByteArray amongAll = burn(everyFont, family);
        EXPECT_NE(alone, fallback);
        EXPECT_EQ(alone, amongAll);
    }
}

}  // namespace
}  // namespace reelmint
