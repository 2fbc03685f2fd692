// Exports compiled by buildRenderCommand and run by the installed ffmpeg on generated media:
// the mix, the delivered format and the branded ending as a viewer gets them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_run.h"
#include "platform/resource_dir.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"
#include "timeline/render/branding.h"
#include "timeline/render/render_command.h"

namespace reelmint::export_ffmpeg {
namespace {

// The recipe is a list of ffmpeg arguments with no output path in it. What comes back is the
// media's path as text, ready to serve as a clip's `media_ref`.
std::string media(const std::string& name, const std::vector<std::string>& recipe) {
    return test::testMedia().make(name, recipe);
}

// Eight seconds at 30 frames per second make 240 frames, and the latest `source_out` that a test
// here asks for is 7, so no clip runs past the end of its source. The 320x180 size equals the
// default canvas of `doc`.
std::string pictures() {
    return media("export-testsrc.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=8", "-c:v",
                                        "libx264", "-pix_fmt", "yuv420p"});
}

// Every stream's facts ({codec_type, nb_read_frames, sample_rate, channels}) and the
// container's duration.
Json probe(const QString& path) {
    // With -count_frames ffprobe decodes the streams, so `nb_read_frames` counts real frames
    // instead of repeating a container header. ffprobe writes that count, the sample rate and the
    // duration as JSON strings but channels, width and height as numbers, which is why the tests
    // read some fields with a default of "" and others with 0.
    QByteArray out;
    test::runProgram(
        "ffprobe",
        {"-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,nb_read_frames,sample_rate,channels,width,height:format=duration",
         "-of", "json", path},
        {}, nullptr, &out);
    // Parsing with exceptions off turns broken or empty ffprobe output into a discarded value, in
    // which `stream` then finds no streams.
    return Json::parse(out.toStdString(), nullptr, false);
}

// The result refers into `facts`, so the caller has to keep that Json alive while using it; every
// test holds it in a local first. Only the first stream of the type is returned.
const Json& stream(const Json& facts, const std::string& type) {
    // Static, because the function returns a reference and a local null would be gone by the time
    // the caller reads it.
    static const Json none;
    const auto streams = facts.find("streams");
    if (streams == facts.end() || !streams->is_array()) return none;
    for (const Json& s : *streams)
        if (s.value("codec_type", "") == type) return s;
    return none;
}

// Interleaved float samples of the plan's output at 48 kHz, all channels kept.
std::vector<float> samples(const RenderPlan& plan, const QTemporaryDir& dir, std::string* error) {
    // Neither -ar nor -ac is passed, so the samples keep the rate and channel count of the
    // exported file. The caller must know that count to find its way in the interleaved data.
    const QByteArray raw =
        test::decodeOutput(plan, dir, {"-vn", "-f", "f32le", "-acodec", "pcm_f32le"}, error);
    // A failed decode gives no bytes and so an empty vector. Tests assert that it is not empty
    // before calling `peak`, which returns 0 for no samples and would let a check for silence
    // pass.
    std::vector<float> out(static_cast<std::size_t>(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// The loudest sample of `channel` (of `channels`) between `from` and `to` seconds.
float peak(const std::vector<float>& pcm, int channels, int channel, double from, double to) {
    float best = 0;
    // `i` counts sample frames, not floats: at 0.1 s it starts at 4800, and the right channel of a
    // stereo file is then pcm[4800 * 2 + 1], or pcm[9601]. The second condition ends the scan at
    // the last sample when `to` lies beyond the data.
    for (auto i = static_cast<std::size_t>(from * 48000);
         i < static_cast<std::size_t>(to * 48000) && i * channels + channel < pcm.size(); ++i)
        best = std::max(best, std::abs(pcm[i * channels + channel]));
    return best;
}

Json doc(Json tracks, double width = 320, double height = 180) {
    return {{"canvas", {{"width", width}, {"height", height}, {"fps", 30}}}, {"tracks", tracks}};
}

Json audioTrack(const std::string& id, Json clips) {
    return {{"id", id}, {"kind", "audio"}, {"z", 0}, {"clips", clips}};
}

// The source range starts at 0 and is as long as the timeline range, so the clip plays at normal
// speed: `in` 1 and `out` 2 use the first second of the file.
Json audio(const std::string& id, const std::string& path, double in, double out,
           Json extra = Json::object()) {
    Json clip = {{"id", id},           {"kind", "audio"},        {"media_ref", path},
                 {"source_in", 0},     {"source_out", out - in}, {"timeline_in", in},
                 {"timeline_out", out}};
    // Keys in `extra` replace those set above and new ones are added, which is how a test attaches
    // `audio_effects`.
    clip.update(extra);
    return clip;
}

// The moving test pictures from `si` to `so` at `tin`..`tout`, alone on a video track.
Json pictureTrack(double si, double so, double tin, double tout) {
    // The braces after "clips" build an array that holds one clip object; with one pair fewer the
    // value would be the clip itself and not a list.
    return {{"id", "v"},
            {"kind", "video"},
            {"z", 1},
            {"clips",
             {{{"id", "v"},
               {"kind", "video"},
               {"media_ref", pictures()},
               {"source_in", si},
               {"source_out", so},
               {"timeline_in", tin},
               {"timeline_out", tout}}}}};
}

RenderPlan planFor(const Json& timeline, const QTemporaryDir& dir, const std::string& output,
                   const ExportOptions& options = {}) {
    // The output path is made absolute inside `dir`. The helpers in ffmpeg_run.h take the plan's
    // last argument to be this path, and the file goes when `dir` is destroyed, so the folder must
    // outlive all probing and decoding.
    return buildRenderCommand(Timeline::fromJson(timeline),
                              dir.filePath(QString::fromStdString(output)).toStdString(), options);
}

TEST(ExportFfmpeg, WorkedExampleRenders) {
    QTemporaryDir dir;
    // The tone is mono at 44.1 kHz, so the 48 kHz stereo result checked below has to come from the
    // export's own conversion.
    const std::string wav =
        media("export-b.wav", {"-f", "lavfi", "-i", "sine=f=440:d=5", "-ar", "44100"});
    const Json timeline =
        doc({audioTrack("a1", {audio("a", wav, 0, 5)}), pictureTrack(2, 7, 0, 5)}, 1920, 1080);
    const RenderPlan plan = planFor(timeline, dir, "out.mp4");
    std::string error;
    // The extra options land just before the output path. ffmpeg uses the last value of a repeated
    // output option, so this preset wins over an earlier one in the plan and keeps the 1920x1080
    // encode quick.
    ASSERT_TRUE(test::runPlan(plan, dir, test::planArgs(plan, {"-preset", "ultrafast"}), &error))
        << error;
    const Json facts = probe(dir.filePath("out.mp4"));
    // Five seconds at the canvas rate of 30 make 150 frames. The 0.03 s allowed on the duration
    // below is just under one frame (0.033 s).
    EXPECT_EQ(stream(facts, "video").value("nb_read_frames", ""), "150");
    EXPECT_EQ(stream(facts, "audio").value("sample_rate", ""), "48000");
    EXPECT_EQ(stream(facts, "audio").value("channels", 0), 2);
    EXPECT_NEAR(std::stod(facts["format"].value("duration", "0")), 5.0, 0.03);
}

TEST(ExportFfmpeg, SurroundClipIsSilentOnEveryChannelUntilItStarts) {
    QTemporaryDir dir;
    // The pan filter copies the mono tone to all six channels, so each one can be checked for
    // sound by itself.
    const std::string surround =
        media("export-51.wav", {"-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=48000", "-af",
                                "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"});
    // The clip waits until 1 s on the timeline, which leaves a first second that must be silent in
    // all channels. The output is Matroska because that container takes the float PCM chosen
    // below.
    const RenderPlan plan =
        planFor(doc({audioTrack("a", {audio("s", surround, 1, 2)})}), dir, "out.mkv");
    std::string error;
    // Six channels out, losslessly, so every channel of the chain can be heard.
    ASSERT_TRUE(test::runPlan(plan, dir,
                              test::planArgs(plan, {"-c:a", "pcm_f32le"}, {"-c:a", "-ac"}), &error))
        << error;
    const std::vector<float> pcm = samples(plan, dir, &error);
    ASSERT_FALSE(pcm.empty()) << error;
    for (int c = 0; c < 6; ++c) {
        // The windows stop 10 ms before the start and resume 100 ms after it, so the exact edge is
        // in neither. ffmpeg's sine source has an amplitude of 1/8, which leaves 0.05 well below
        // the level of a channel that plays.
        EXPECT_LT(peak(pcm, 6, c, 0, 0.99), 1e-4) << "channel " << c << " before 1 s";
        EXPECT_GT(peak(pcm, 6, c, 1.1, 1.9), 0.05) << "channel " << c << " after 1 s";
    }
}

TEST(ExportFfmpeg, MonoVoiceAndStereoMusicMixToStereo) {
    QTemporaryDir dir;
    // Music on the left only, with the right channel multiplied by 0. Whatever is heard on the
    // right later must come from the voice.
    const std::string music =
        media("export-left.wav", {"-f", "lavfi", "-i", "sine=f=300:d=2:sample_rate=48000", "-af",
                                  "pan=stereo|c0=c0|c1=0*c0"});
    const std::string voice = media(
        "export-voice.wav", {"-f", "lavfi", "-i", "sine=f=800:d=1:sample_rate=44100", "-ac", "1"});
    const Json timeline =
        doc({audioTrack("m", {audio("m", music, 0, 2)}),
             audioTrack("v",
                        {audio("v", voice, 1, 2, {{"audio_effects", {{{"type", "loudnorm"}}}}})})});
    const RenderPlan plan = planFor(timeline, dir, "out.mkv");
    std::string error;
    ASSERT_TRUE(test::runPlan(plan, dir, test::planArgs(plan, {}), &error)) << error;
    const Json facts = probe(dir.filePath("out.mkv"));
    // The loudnorm filter can put out audio at 192 kHz, so the rate has to be brought back to 48
    // kHz after it.
    EXPECT_EQ(stream(facts, "audio").value("sample_rate", ""), "48000");
    EXPECT_EQ(stream(facts, "audio").value("channels", 0), 2);
    const std::vector<float> pcm = samples(plan, dir, &error);
    ASSERT_FALSE(pcm.empty()) << error;
    // The music stays on the left until the voice comes in.
    EXPECT_GT(peak(pcm, 2, 0, 0.1, 0.9), 0.1);
    EXPECT_LT(peak(pcm, 2, 1, 0.1, 0.9), 0.01);
    // The music has nothing on this side, so sound here shows that the mono voice reaches the
    // right channel too.
    EXPECT_GT(peak(pcm, 2, 1, 1.2, 1.8), 0.05);
}

TEST(ExportFfmpeg, BundledBrandAssets) {
    const std::optional<std::string> dir = bundledBrandDir();
    ASSERT_TRUE(dir.has_value());
    for (const std::string_view ratio : {"16x9", "1x1", "9x16"}) {
        const Json card = probe(QString::fromStdString(*dir + "/" + endcardFile(ratio)));
        // Sixty frames in exactly two seconds is 30 frames per second. The branded export test
        // counts on these two seconds for its total of 5.
        EXPECT_EQ(stream(card, "video").value("nb_read_frames", ""), "60") << ratio;
        EXPECT_EQ(card["format"].value("duration", ""), "2.000000") << ratio;
        const QString markFile = QString::fromStdString(*dir + "/" + watermarkFile(ratio));
        const Json mark = probe(markFile);
        EXPECT_EQ(stream(mark, "video").value("nb_read_frames", ""), "1") << ratio;
        // The export blends only the bottom-right corner (the right quarter, the bottom
        // tenth): nothing of a mark may show outside it.
        const int w = stream(mark, "video").value("width", 0);
        const int h = stream(mark, "video").value("height", 0);
        QByteArray alpha;
        std::string error;
        // alphaextract turns the alpha plane into a grey picture of one byte per pixel, so pixel
        // (x, y) is byte y * w + x.
        test::runProgram("ffmpeg",
                         {"-v", "error", "-i", markFile, "-vf", "alphaextract", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"},
                         ".", &error, &alpha);
        // The size is asserted before the loops index into the buffer with the width and height
        // from ffprobe.
        ASSERT_EQ(alpha.size(), qsizetype(w) * h) << ratio << ": " << error;
        int outside = 0;
        // On a 1920x1080 mark, for example, every pixel with x below 1440 or y below 972 must have
        // an alpha of 0.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x < w * 3 / 4 || y < h * 9 / 10) && alpha[qsizetype(y) * w + x] != 0)
                    ++outside;
        EXPECT_EQ(outside, 0) << ratio;
    }
}

TEST(ExportFfmpeg, BrandedExportsEndOnTheCardExactly) {
    const std::string tone =
        media("export-tone.wav", {"-f", "lavfi", "-i", "sine=f=500:d=3:sample_rate=48000"});
    const QString brand = QString::fromStdString(bundledBrandDir().value_or("")) + "/";
    // The card itself runs at 30 frames per second, so 24 also covers an export in which pictures
    // and card both have to change rate.
    for (const int rate : {30, 24}) {
        QTemporaryDir dir;
        const Json timeline =
            doc({pictureTrack(0, 3, 0, 3), audioTrack("a", {audio("a", tone, 0, 3)})});
        ExportOptions options;
        options.fps = rate;
        options.preset = "ultrafast";
        options.branding = Branding{(brand + "watermark-16x9.png").toStdString(),
                                    (brand + "endcard-16x9.mp4").toStdString()};
        const RenderPlan plan = planFor(timeline, dir, "out.mp4", options);
        // Three seconds of timeline and two of card: the plan's duration includes the ending.
        EXPECT_EQ(plan.duration, 5);
        std::string error;
        ASSERT_TRUE(test::runPlan(plan, dir, test::planArgs(plan, {}), &error))
            << rate << ": " << error;
        const Json facts = probe(dir.filePath("out.mp4"));
        // The count is exact, 150 frames at 30 and 120 at 24, so a single frame lost or repeated
        // where the card joins on fails the test.
        EXPECT_EQ(stream(facts, "video").value("nb_read_frames", ""), std::to_string(5 * rate))
            << rate;
        EXPECT_NEAR(std::stod(facts["format"].value("duration", "0")), 5.0, 0.05) << rate;
    }
}

// The watermark, decoded once and repeated, marks every frame as a still read for each frame
// marks it: the branded picture is the unbranded one under the mark.
TEST(ExportFfmpeg, BrandedPictureIsTheUnbrandedOneUnderTheMark) {
    QTemporaryDir dir;
    const QString brand = QString::fromStdString(bundledBrandDir().value_or("")) + "/";
    const Json timeline = doc({pictureTrack(0, 3, 0, 3)});
    const RenderPlan plain = planFor(timeline, dir, "plain.mp4");
    ExportOptions options;
    options.branding = Branding{(brand + "watermark-16x9.png").toStdString(),
                                (brand + "endcard-16x9.mp4").toStdString()};
    const RenderPlan branded = planFor(timeline, dir, "branded.mp4", options);
    std::string error;
    // With -qp 0 x264 encodes without loss, so differences between the files come from the filters
    // and not from compression.
    ASSERT_TRUE(test::runPlan(plain, dir, test::planArgs(plain, {"-qp", "0"}), &error)) << error;
    ASSERT_TRUE(test::runPlan(branded, dir, test::planArgs(branded, {"-qp", "0"}), &error))
        << error;
    // The mark read as a looped still, scaled for every frame, over the unbranded export.
    ASSERT_EQ(test::runProgram(
                  "ffmpeg",
                  {"-y",
                   "-v",
                   "error",
                   "-i",
                   dir.filePath("plain.mp4"),
                   "-loop",
                   "1",
                   "-framerate",
                   "30",
                   "-t",
                   "3",
                   "-i",
                   brand + "watermark-16x9.png",
                   "-filter_complex",
                   "[1:v]scale=320:180:flags=bicubic+accurate_rnd+full_chroma_int:out_color_"
                   "matrix=bt709:out_range=tv,format=yuva420p[wm];[0:v][wm]overlay=0:0:format="
                   "auto,format=yuv420p",
                   "-c:v",
                   "libx264",
                   "-qp",
                   "0",
                   "-colorspace",
                   "bt709",
                   "-color_primaries",
                   "bt709",
                   "-color_trc",
                   "bt709",
                   dir.filePath("marked.mp4")},
                  dir.path(), &error),
              0)
        << error;
    // Ninety frames are the three seconds of timeline at 30 per second. The limit cuts the end
    // card off the branded file, which the other two files do not have.
    const auto frames = [&](const QString& file) {
        QByteArray rgb;
        test::runProgram("ffmpeg",
                         {"-v", "error", "-i", file, "-frames:v", "90", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"},
                         dir.path(), &error, &rgb);
        return rgb;
    };
    const QByteArray got = frames(dir.filePath("branded.mp4"));
    const QByteArray want = frames(dir.filePath("marked.mp4"));
    const QByteArray unmarked = frames(dir.filePath("plain.mp4"));
    constexpr qsizetype FRAME = 320 * 180 * 3;
    // All three buffers must be of equal length before `squaredError` indexes two of them with the
    // same offsets: 90 frames of 172,800 bytes.
    ASSERT_EQ(got.size(), 90 * FRAME);
    ASSERT_EQ(want.size(), got.size());
    ASSERT_EQ(unmarked.size(), got.size());
    const auto squaredError = [](const QByteArray& a, const QByteArray& b, qsizetype from) {
        double sum = 0;
        for (qsizetype i = from; i < from + FRAME; ++i) {
            // QByteArray holds plain chars, which may be signed; without the casts a level of 200
            // could read as -56.
            const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
            sum += d * d;
        }
        return sum;
    };
    double squared = 0;
    for (int f = 0; f < 90; ++f) {
        const double toWant = squaredError(got, want, f * FRAME);
        squared += toWant;
        // The mark is faint, so the whole run's error would hide frames that lost it: each
        // frame must be far nearer the marked picture than the plain one.
        EXPECT_LT(toWant * 4, squaredError(got, unmarked, f * FRAME)) << "frame " << f;
    }
    const double mse = squared / double(got.size());
    // Identical pictures have an error of 0, which would divide by zero, so 99 dB stands for a
    // perfect match.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    std::printf("branded against the looped mark: PSNR %.1f dB\n", psnr);
    // 45 dB corresponds to a mean squared error of about 2.06, or roughly 1.4 levels out of 255
    // per byte.
    EXPECT_GE(psnr, 45);
}

}  // namespace
}  // namespace reelmint::export_ffmpeg
