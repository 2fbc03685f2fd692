// Damaged, disguised and vanishing files give an error or no frame: never a crash or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "preview/decode_chain.h"
#include "preview/owner_thread.h"
#include "preview/preview_media.h"
#include "preview/source_session.h"

namespace reelmint {
namespace {

using test::OwnerThread;
using test::SourceSession;
using test::testMedia;

// EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion cannot return from a function
// that has a result. A file that fails to open marks the test failed and yields an empty array.
QByteArray readAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return f.readAll();
}

// An ASSERT in here returns from this helper alone; the caller runs on with the test marked
// failed. Truncate lets one path be rewritten with shorter content without leaving a tail of the
// longer one.
void writeAll(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The message a source fails with, or "" when it becomes ready.
std::string failureOf(OwnerThread& owner, const std::string& path) {
    // A new session for each call, so no state of an earlier load can answer for this one. An
    // exception of another type than VideoSourceError is not caught here and fails the test.
    SourceSession source(owner, path);
    try {
        source.ready();
        return "";
    } catch (const VideoSourceError& e) {
        return e.what();
    }
}

TEST(HostileMedia, FilesThatAreNotPreviewableSayWhy) {
    QTemporaryDir dir;
    const std::string picture = "testsrc2=s=64x48:r=10:d=1";
    // Puts the bytes under another name without converting them, so the extension and the content
    // disagree.
    auto copyAs = [&](const std::string& from, const std::string& name) {
        const std::string to = dir.filePath(QString::fromStdString(name)).toStdString();
        writeAll(to, readAll(from));
        return to;
    };
    auto written = [&](const std::string& name, const QByteArray& bytes) {
        const std::string to = dir.filePath(QString::fromStdString(name)).toStdString();
        writeAll(to, bytes);
        return to;
    };
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait
    // forever. The case passes only if the file type is recognised without such a wait.
    const std::string fifo = dir.filePath("pipe.mp4").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string noIndex = "no sample index found (no moov)";
    // Each file is made by a function, so it is generated when its case runs. The lambdas hold
    // references to locals of this test, all of which outlive the loop.
    const struct {
        const char* name;
        std::function<std::string()> make;
        std::string message;
    } cases[] = {
        {"an empty file", [&] { return written("empty.mp4", {}); }, noIndex},
        {"text named .mp4", [&] { return written("notes.mp4", "just some words\n"); }, noIndex},
        {"Matroska named .mp4",
         [&] {
             return copyAs(testMedia().make("matroska.mkv",
                                            {"-f", "lavfi", "-i", picture, "-c:v", "libx264"}),
                           "screen.mp4");
         },
         noIndex},
        {"a PNG named .mp4",
         [&] {
             return copyAs(
                 testMedia().make("still.png", {"-f", "lavfi", "-i", picture, "-frames:v", "1"}),
                 "still.mp4");
         },
         noIndex},
        {"a codec the preview does not decode",
         [&] {
             return testMedia().make("mpeg4.mp4", {"-f", "lavfi", "-i", picture, "-c:v", "mpeg4"});
         },
         "no codec description (avcC/hvcC) in file"},
        {"sound only",
         [&] {
             return testMedia().make("sound.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
         },
         "no video track in file"},
        {"a FIFO", [&] { return fifo; }, "range read failed: not a regular file"},
        {"a folder", [&] { return dir.path().toStdString(); },
         "range read failed: not a regular file"},
        {"a missing file", [&] { return dir.filePath("gone.mp4").toStdString(); },
         "range read failed: No such file or directory"},
        {"a relative path", [] { return std::string("library/clip.mp4"); },
         "range read failed: not an absolute file path"},
    };
    // One owner serves all the cases in turn, so a failed load must also leave it fit for the next
    // source.
    OwnerThread owner;
    for (const auto& c : cases) EXPECT_EQ(failureOf(owner, c.make()), c.message) << c.name;
}

// Two decoder threads still decode side by side, and hundreds of damaged files load in
// seconds on a small machine.
class FewDecoderThreads {
public:
    // Tied to a scope so that the limit is set back to 0 even when an ASSERT leaves the test
    // early.
    FewDecoderThreads() { setDecodeThreadLimit(2); }
    ~FewDecoderThreads() { setDecodeThreadLimit(0); }
};

// Loads `path` and asks it for frames; whatever it holds, nothing may crash or hang, and a
// frame it gives has a sane size.
void exercise(OwnerThread& owner, const std::string& path) {
    SourceSession source(owner, path);
    try {
        // A refusal to load is a good outcome for a damaged file, so the function ends without a
        // failure. Nothing more can be asked of a source that never became ready.
        source.ready();
    } catch (const VideoSourceError&) {
        return;
    }
    // For the ten-frame, one-second clip these are the first frame, the middle of frame 4 (0.45 ×
    // 10 = 4.5), the middle of the last frame, and a time far past the end.
    for (double t : {0.0, 0.45, 0.95, 30.0}) {
        VideoFramePtr frame = source.frameAt(t);
        if (!frame) continue;
        EXPECT_GT(frame->width(), 0);
        EXPECT_GT(frame->height(), 0);
        EXPECT_LE(frame->width(), 16384);
        // A pixel takes four bytes, so a row of a 64-pixel frame needs a stride of at least 256.
        // Padding may make it larger, which is why this is not an equality.
        EXPECT_GE(frame->stride(), frame->width() * 4);
    }
    // Playback goes through pump() rather than frameAt(), so the same damaged data is also tried
    // that way, moving forward from 0.2 to 0.8.
    source.on([](VideoSource& s) {
        s.pump(0.2);
        s.pump(0.8);
    });
}

// Top-level boxes of an ISO-BMFF file: where the box `type` begins and ends.
std::pair<int, int> boxSpan(const QByteArray& file, const char* type) {
    // Hops from header to header: four bytes of big-endian size, then four of type. A size of 00
    // 00 00 20 at offset 0 puts the next header at 32. Fewer than 8 bytes left cannot hold a
    // header, so the walk ends.
    int at = 0;
    while (at + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.constData() + at);
        const int size = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // A size below its own 8-byte header would stall the walk or turn it back. The format's
        // special sizes 0 and 1 stop it here too, before the type is compared.
        if (size < 8) break;
        // The end is exclusive and held to the file's length, so the span can be used as byte
        // offsets even when the box claims more than is there.
        if (std::memcmp(p + 4, type, 4) == 0) return {at, std::min(at + size, int(file.size()))};
        at += size;
    }
    // An empty span means the box was not found; callers check that the first number is below the
    // second.
    return {0, 0};
}

// Ten frames with B-frames: every request reaches the end and drains the decoder, so a
// frame that never comes out costs no waiting.
std::string smallClip(bool indexFirst) {
    return test::h264Clip("10", "64x48", "1",
                          indexFirst ? std::vector<std::string>{"-movflags", "+faststart"}
                                     : std::vector<std::string>{});
}

TEST(HostileMedia, TruncatedFilesNeverCrash) {
    // Declared before the owner, so it is destroyed after it: the limit holds until the last
    // decoding of this test is over.
    FewDecoderThreads threads;
    QTemporaryDir dir;
    OwnerThread owner;
    // The place of the index decides what a cut destroys. With the index first, losing the tail
    // costs sample data; with the index last, the same cut reaches the index itself.
    for (bool indexFirst : {true, false}) {
        const QByteArray whole = readAll(smallClip(indexFirst));
        for (int keep : {0, 8, 100, int(whole.size() / 2), int(whole.size() - 1)}) {
            SCOPED_TRACE(std::to_string(keep) + (indexFirst ? " bytes, index first" : " bytes"));
            const std::string path = dir.filePath("cut.mp4").toStdString();
            writeAll(path, whole.left(keep));
            exercise(owner, path);
            // A file of 100 bytes or less cannot hold the whole index, so it must be refused.
            // Longer cuts may load or not, depending on the layout, so they are only exercised.
            if (keep <= 100) {
                EXPECT_NE(failureOf(owner, path), "") << "a cut index was read";
            }
        }
    }
}

TEST(HostileMedia, FlippedBytesInTheIndexAndTheDataNeverCrash) {
    const QByteArray whole = readAll(smallClip(true));
    const auto moov = boxSpan(whole, "moov");
    const auto mdat = boxSpan(whole, "mdat");
    // A box that was not found gives {0, 0}, and the distribution below would then run from 0 to
    // -1, which is outside its contract. These checks stop the test first.
    ASSERT_LT(moov.first, moov.second);
    ASSERT_LT(mdat.first, mdat.second);
    FewDecoderThreads threads;
    QTemporaryDir dir;
    OwnerThread owner;
    // A fixed seed repeats the same damage on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(104);
    for (int n = 0; n < 200; ++n) {
        // Runs 0 to 99 damage the index, 100 to 199 the sample data. Each span starts at the box
        // header, so its size and type bytes can be hit as well.
        const auto span = n < 100 ? moov : mdat;
        std::uniform_int_distribution<int> at(span.first, span.second - 1);
        // Zero is left out because XOR with 0 changes nothing. Any mask from 1 to 255 gives a
        // different byte: 0x41 with 0xFF becomes 0xBE.
        std::uniform_int_distribution<int> bits(1, 255);
        // Starts from the intact clip again, so each run has exactly one wrong byte. Writing to
        // the copy detaches it and leaves `whole` as it was.
        QByteArray damaged = whole;
        const int where = at(random);
        damaged[where] = static_cast<char>(damaged[where] ^ bits(random));
        SCOPED_TRACE("byte " + std::to_string(where));
        const std::string path = dir.filePath("flipped.mp4").toStdString();
        writeAll(path, damaged);
        exercise(owner, path);
    }
}

TEST(HostileMedia, AFileCutOrReplacedWhilePlayingGivesNoFrames) {
    // At 30 frames a second the reference index is the time times 30: 1.0 s is frame 30, 5.0 s is
    // frame 150 and 0.5 s is frame 15.
    const std::string clip = test::h264Clip("30");
    const test::ReferenceFrames ref = test::referenceFrames(clip, test::CLIP_DIMS);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "truncated");
        QTemporaryDir dir;
        const std::string path = dir.filePath("playing.mp4").toStdString();
        const QByteArray whole = readAll(clip);
        writeAll(path, whole);
        OwnerThread owner;
        SourceSession source(owner, path);
        source.ready();
        // Proves that the source plays before the file is touched; without this, the null frames
        // expected later could come from a source that never worked.
        ASSERT_TRUE(test::samePixels(source.pumpUntil(1.0, 1'000'000), ref, 30));
        if (replace) {
            // The new file is renamed over the old one instead of written into it. Writing to
            // `path` would empty the very file the source holds open, which is the other case of
            // this test.
            const std::string other = dir.filePath("other.mp4").toStdString();
            writeAll(other, readAll(test::h264Clip("25")));
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
            // The open descriptor still reads the old file; once let go, the next run must
            // find the same file again.
            EXPECT_TRUE(test::samePixels(source.frameAt(5.0), ref, 150));
            source.on([](VideoSource& s) { s.idle(); });
            EXPECT_EQ(source.frameAt(5.0), nullptr);
            // An early time as well as a late one: after the swap nothing of the old clip may be
            // served, and no frame of the new clip may pass for it.
            EXPECT_EQ(source.frameAt(0.5), nullptr);
        } else {
            // Shortens the open file in place, so the source's own descriptor now ends at a third
            // of the original length, well before the data for 9.0 s.
            ASSERT_TRUE(QFile::resize(QString::fromStdString(path), whole.size() / 3));
            EXPECT_EQ(source.frameAt(9.0), nullptr);
            // Eighteen calls, from 1.0 to 9.5, walk playback across the cut. No picture is
            // checked; the point is that each call returns and the source still works afterwards.
            for (double t = 1.0; t < 10.0; t += 0.5) source.on([t](VideoSource& s) { s.pump(t); });
            // What is still in the file still plays.
            EXPECT_TRUE(test::samePixels(source.frameAt(0.5), ref, 15));
        }
    }
}

}  // namespace
}  // namespace reelmint
