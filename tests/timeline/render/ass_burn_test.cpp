// Caption bands burned by the installed ffmpeg's `ass` filter, read back from the frame:
// what the writer escapes must draw literally, and no caption text may end or add lines
// of the file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/process_command_runner.h"
#include "support/run_until_done.h"
#include "timeline/render/ass_writer.h"

namespace reelmint {
namespace {

constexpr int W = 1280;
constexpr int H = 720;
constexpr const char* FONTS = "/usr/share/fonts/truetype/dejavu";

// Caption rows, by centre y. Wide letter spacing keeps every glyph its own run of columns.
constexpr int OVERRIDE_ROW = 90;
constexpr int BACKSLASH_N_ROW = 200;
constexpr int NUL_ROW = 310;
constexpr int AFTER_NUL_ROW = 420;
constexpr int RAW_ROW = 580;

CaptionSpec caption(std::string text, int cy) {
    CaptionSpec c;
    c.text = std::move(text);
    c.font = "DejaVu Sans";
    c.sizePx = 36;
    c.color = "#ffffff";
    c.spacingPx = 16;
    c.cxPx = W / 2.0;
    c.cyPx = cy;
    c.wPx = W - 64;
    c.startSec = 0;
    c.endSec = 10;
    return c;
}

class AssBurn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CaptionSpec raw = caption("", RAW_ROW);
        raw.rawAss = "{\\pos(640," + std::to_string(RAW_ROW) + ")}ONE\nTWO";
        const std::string band = buildBandAss(
            {caption("{\\c&H0000FF&}X", OVERRIDE_ROW), caption("a\\nb", BACKSLASH_N_ROW),
             caption(std::string("x\0y", 3), NUL_ROW), caption("Z", AFTER_NUL_ROW), raw},
            {W, H});
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("band.ass")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(band.data(), static_cast<qint64>(band.size()));
        file.close();

        // Relative names inside the temporary folder keep the filter graph free of escapes.
        const std::string graph = std::string("ass=filename=band.ass:fontsdir=") + FONTS;
        ProcessCommandRunner runner;
        const CommandResult run = test::runUntilDone(
            runner.run(
                "ffmpeg",
                {"-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                 "color=c=black:s=" + std::to_string(W) + "x" + std::to_string(H) + ":r=1:d=1",
                 "-vf", graph, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                 "file:frame.rgb"},
                nullptr, dir.path().toStdString()),
            std::chrono::seconds(120));
        ASSERT_EQ(run.code, 0) << stderrExcerpt(run.stderr);
        QFile out(dir.filePath(QStringLiteral("frame.rgb")));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        ASSERT_EQ(bytes.size(), W * H * 3);
        frame_ = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }

    static void TearDownTestSuite() { frame_.reset(); }

    void SetUp() override {
        if (!frame_) GTEST_SKIP() << "no frame was rendered (see the suite set-up failure)";
    }

    static int channel(int x, int y, int c) {
        return static_cast<unsigned char>((*frame_)[static_cast<std::size_t>((y * W + x) * 3 + c)]);
    }
    static bool ink(int x, int y) { return channel(x, y, 1) > 96; }

    // Separate runs of inked columns in the rows cy-45..cy+45: the glyphs drawn there.
    static int glyphsAround(int cy) {
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < W; ++x) {
            bool any = false;
            for (int y = cy - 45; y <= cy + 45 && !any; ++y) any = ink(x, y);
            if (any && !inRun) ++runs;
            inRun = any;
        }
        return runs;
    }

    // Separate runs of inked rows between two heights: the text lines drawn there.
    static int linesBetween(int top, int bottom) {
        int runs = 0;
        bool inRun = false;
        for (int y = top; y < bottom; ++y) {
            bool any = false;
            for (int x = 0; x < W && !any; ++x) any = ink(x, y);
            if (any && !inRun) ++runs;
            inRun = any;
        }
        return runs;
    }

    static std::optional<std::string> frame_;
};

std::optional<std::string> AssBurn::frame_;

TEST_F(AssBurn, OverrideBlockInCaptionTextDrawsLiterally) {
    // "{\c&H0000FF&}X": fourteen white glyphs; obeyed, it would be one red X.
    EXPECT_EQ(glyphsAround(OVERRIDE_ROW), 14);
    int red = 0;
    for (int y = OVERRIDE_ROW - 45; y <= OVERRIDE_ROW + 45; ++y)
        for (int x = 0; x < W; ++x)
            if (channel(x, y, 0) > channel(x, y, 1) + 80) ++red;
    EXPECT_EQ(red, 0);
}

TEST_F(AssBurn, BackslashNStaysTwoVisibleCharacters) {
    // "a\nb" drawn as a, backslash, n, b; read as a command it would be "a b".
    EXPECT_EQ(glyphsAround(BACKSLASH_N_ROW), 4);
}

TEST_F(AssBurn, CaptionsAfterOneHoldingNulStillShow) {
    EXPECT_EQ(glyphsAround(NUL_ROW), 2);  // x and y
    EXPECT_EQ(glyphsAround(AFTER_NUL_ROW), 1);
}

TEST_F(AssBurn, RawAssWithALineBreakIsOneCaptionOnTwoLines) {
    EXPECT_EQ(linesBetween(RAW_ROW - 80, RAW_ROW + 80), 2);
}

}  // namespace
}  // namespace reelmint
