// Waveforms of clip windows through the installed ffmpeg: a trimmed clip shows its own window,
// two clips on one window share one conform and one peak array, and the WAV is read on the
// waveform pool rather than on the main thread.
#include "ui/media/clip_waveform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <semaphore>

#include "platform/process_command_runner.h"
#include "preview/audio/conform.h"
#include "storage/local_fs.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Passes every call on and counts them.
class CountingRunner final : public CommandRunner {
public:
    std::atomic<int> calls{0};

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        ++calls;
        auto running = inner_->run(std::move(request));
        co_return co_await std::move(running);
    }

private:
    std::shared_ptr<CommandRunner> inner_ = std::make_shared<ProcessCommandRunner>();
};

class ClipWaveformTest : public ::testing::Test {
protected:
    ClipWaveformTest() {
        const std::string fixture =
            test::testMedia().make("silence-then-tone.wav",
                                   {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=1", "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1",
                                    "-filter_complex", "[0:a][1:a]concat=n=2:v=0:a=1", "-ac", "2"});
        dir = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/library"));
        QDir().mkpath(QString::fromStdString(dir + "/internals"));
        QFile::copy(QString::fromStdString(fixture),
                    QString::fromStdString(dir + "/library/tone.wav"));
        store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        setPreviewAudioRunner([this] { return runner; });
    }
    ~ClipWaveformTest() override {
        setPreviewAudioRunner(nullptr);
        peakCache().clear();
    }

    QTemporaryDir temp;
    std::string dir;
    ProjectStorePtr store;
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
};

TEST_F(ClipWaveformTest, ATrimmedClipShowsItsWindowAndTwoClipsShareOneMeasurement) {
    int repaints = 0;
    ClipWaveform first([&] { ++repaints; });
    ClipWaveform second([&] { ++repaints; });
    // Half silence, half tone.
    first.setWindow(store, "library/tone.wav", 0.5, 1.5);
    second.setWindow(store, "library/tone.wav", 0.5, 1.5);
    EXPECT_EQ(peaksInFlight(), 1u);
    ASSERT_TRUE(
        spinUntil([&] { return first.peaks() && second.peaks(); }, std::chrono::seconds(20)));
    EXPECT_EQ(first.peaks(), second.peaks()) << "one array";
    EXPECT_EQ(runner->calls, 1) << "one conform";
    EXPECT_EQ(repaints, 2);
    const Peaks& peaks = *first.peaks();
    ASSERT_EQ(peaks.size(), 400u);
    for (std::size_t i = 0; i < 195; ++i) EXPECT_LT(peaks[i], 0.01f) << "bucket " << i;
    for (std::size_t i = 205; i < 400; ++i) EXPECT_GT(peaks[i], 0.05f) << "bucket " << i;

    // Shown again: from the cache, at once, with no program run.
    ClipWaveform third;
    third.setWindow(store, "library/tone.wav", 0.5, 1.5);
    EXPECT_EQ(third.peaks(), first.peaks());
    EXPECT_EQ(runner->calls, 1);

    // A view moved to another window before the answer never takes the old one.
    ClipWaveform moving;
    moving.setWindow(store, "library/tone.wav", 0, 1);
    moving.setWindow(store, "library/tone.wav", 1, 2);
    ASSERT_TRUE(spinUntil([&] { return peaksInFlight() == 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(moving.peaks());
    EXPECT_GT(*std::min_element(moving.peaks()->begin(), moving.peaks()->end()), 0.05f)
        << "the tone's window, not the silence's";
}

TEST_F(ClipWaveformTest, TheWavIsReadOnTheWaveformPool) {
    // Every thread of the waveform pool held: the conform ends, the read waits, and the main
    // thread keeps running meanwhile.
    QThreadPool& pool = waveformPool();
    std::counting_semaphore<8> release(0);
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i) pool.start([&] { release.acquire(); });
    ClipWaveform view;
    view.setWindow(store, "library/tone.wav", 1, 2);
    EXPECT_TRUE(spinUntil([&] { return runner->calls == 1; }, std::chrono::seconds(20)));
    QTest::qWait(500);
    EXPECT_EQ(view.peaks(), nullptr);
    EXPECT_EQ(peaksInFlight(), 1u);
    release.release(threads);
    EXPECT_TRUE(spinUntil([&] { return view.peaks() != nullptr; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace reelmint
