// The preview's mix against the export's own audio graph for the same timelines: the export
// renders its audio to a float WAV (its picture to the null muxer), the engine renders
// offline through its pull API, and the difference must stay far below the mix.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_command_runner.h"
#include "preview/audio/conform.h"
#include "preview/audio/preview_audio.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "tests/preview/audio/audio_fixtures.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

// Renders the same timeline twice and measures what is left after subtracting one from the other.
// exportAudio keeps the inputs and filter graph of the export command, gives them outputs of its
// own and reads the WAV back; previewAudioOf loads the timeline into the engine and pulls blocks
// from it. The export has to go first, because the length of its result decides how much the
// engine renders. Source tones come from the fixtures in this function's static, made once and
// shared.
const test::MediaFixtures& agreementFixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-audio-agreement");
    return made;
}

// Interleaved stereo floats of a WAV ffmpeg wrote with pcm_f32le.
std::vector<float> readFloatWav(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // An unreadable file gives an empty vector, as does one with no data chunk; the length check
    // in the test then stops the case.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Skips the RIFF tag, the size and the WAVE tag, 12 bytes in all, to reach the first chunk.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        // Chunk sizes are little-endian. The top byte is widened to unsigned first, so a value of
        // 128 or more is not shifted into the sign bit of an int.
        const std::uint32_t size = p[4] | (p[5] << 8) | (p[6] << 16) | (std::uint32_t(p[7]) << 24);
        if (std::memcmp(p, "data", 4) == 0) {
            // The size in the header may be larger than what the file holds, so the copy is
            // limited to the bytes present. Dividing by 4 then drops an incomplete last float.
            const qsizetype length = std::min<qsizetype>(size, bytes.size() - at - 8);
            std::vector<float> out(static_cast<std::size_t>(length) / 4);
            std::memcpy(out.data(), bytes.constData() + at + 8, out.size() * 4);
            return out;
        }
        // RIFF pads chunks to an even length: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The export's audio of `timeline` as 48 kHz stereo floats.
std::vector<float> exportAudio(const TimelinePtr& timeline, const QTemporaryDir& dir) {
    const std::string wav = dir.filePath("export.wav").toStdString();
    const RenderPlan plan = buildRenderCommand(timeline, dir.filePath("unused.mp4").toStdString());
    std::vector<std::string> args;
    std::vector<std::string> maps;
    for (std::size_t i = 0; i < plan.args.size(); ++i) {
        // Everything before the first -map is kept, and from there on only the map labels. From
        // "-i x -map [v] -map [a] -c:v y" the result is args "-i x" and maps "[v]", "[a]".
        if (plan.args[i] == "-map") maps.push_back(plan.args[i + 1]);
        if (maps.empty() && plan.args[i] != "-map") args.push_back(plan.args[i]);
    }
    // The code below relies on exactly two maps, picture first and sound second.
    if (maps.size() != 2) return {};
    // The picture still needs an output, since ffmpeg rejects a filter graph whose output goes
    // nowhere. Float samples keep the reference free of 16-bit rounding and clipping.
    for (const std::string& a :
         {std::string("-map"), maps[0], std::string("-f"), std::string("null"), std::string("-"),
          std::string("-map"), maps[1], std::string("-c:a"), std::string("pcm_f32le"),
          std::string("-ar"), std::string("48000"), std::string("-ac"), std::string("2"),
          std::string("-t"), std::to_string(plan.duration), "file:" + wav})
        args.push_back(a);
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir.path());
    ffmpeg.start("ffmpeg", list);
    ffmpeg.waitForFinished(120000);
    // EXPECT, not ASSERT, because ASSERT returns without a value and this function has to return
    // one.
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return readFloatWav(wav);
}

// The engine's offline render of `seconds` from the timeline's start.
std::vector<float> previewAudioOf(const TimelinePtr& timeline, const test::TempProject& project,
                                  double seconds) {
    auto control = std::make_shared<test::PulledOutput::Control>();
    // Nothing here advances this clock, so the render does not depend on how fast the machine
    // runs.
    test::ManualClock clock;
    PreviewAudio engine([control]() { return std::make_unique<test::PulledOutput>(control); },
                        clock.fn());
    engine.setStore(project.store);
    engine.setProject("p");
    engine.prime();
    engine.load(timeline);
    // Decoding has to finish before blocks are pulled, or the mix could lack clips that the export
    // has.
    EXPECT_TRUE(test::spinUntil([&] { return engine.pendingDecodes() == 0; },
                                std::chrono::milliseconds(120000)));
    engine.play(0);
    // Sound starts PLAY_LEAD_SEC after play, so that many extra frames are rendered and then cut
    // from the front, two floats to a frame, to line up with the export.
    const int lead = static_cast<int>(std::lround(PLAY_LEAD_SEC * MIX_RATE));
    const int frames = static_cast<int>(std::lround(seconds * MIX_RATE)) + lead;
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    // Blocks of 480 frames with a shorter last one: 1000 frames would be pulled as 480, 480 and
    // 40.
    for (int at = 0; at < frames; at += 480)
        engine.render(out.data() + static_cast<std::ptrdiff_t>(at) * 2, std::min(480, frames - at));
    return {out.begin() + lead * 2, out.end()};
}

// The difference's energy relative to the mix's, in dB.
double residualDb(const std::vector<float>& ours, const std::vector<float>& reference) {
    // Only the common length is compared, so a few frames more or less at the end do not count.
    const std::size_t n = std::min(ours.size(), reference.size());
    double signal = 0;
    double error = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(ours[i]) - reference[i];
        error += d * d;
    }
    // -60 dB is a millionth of the energy, or a thousandth of the amplitude. Identical mixes give
    // minus infinity and pass; a silent reference gives infinity or NaN, and both fail the check.
    return 10 * std::log10(error / signal);
}

TEST(PreviewAudioAgreement, ThePreviewMixIsTheExportsMix) {
    // The channels differ in pitch and level, so swapped or blended channels would show up in the
    // difference.
    const std::string stereo = agreementFixtures().make(
        "stereo.wav",
        {"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*523*t):s=48000:d=6",
         "-c:a", "pcm_s16le"});
    const std::string mono = agreementFixtures().make(
        "mono44.wav",
        {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*300*t):s=44100:d=6", "-c:a", "pcm_s16le"});
    const auto clip = [](const std::string& id, const std::string& path, double in, double out,
                         Json extra = Json::object()) {
        Json c = {{"id", id},          {"kind", "audio"},     {"media_ref", path},
                  {"timeline_in", in}, {"timeline_out", out}, {"source_in", 0}};
        // Entries in extra replace the defaults: the looped clip's source_in of 25 overrides the 0
        // above.
        for (const auto& [k, v] : extra.items()) c[k] = v;
        return c;
    };
    const auto track = [](const std::string& id, Json clips, Json extra = Json::object()) {
        Json t = {{"id", id}, {"kind", "audio"}, {"z", 0}, {"clips", std::move(clips)}};
        for (const auto& [k, v] : extra.items()) t[k] = v;
        return t;
    };
    // At 25 fps the faded clip lasts 3 s, with fades of 0.48 s and 1 s. The loop repeats source
    // frames 25 to 75, 2 s, across 5 s of timeline, so it ends halfway through its third pass.
    // With solo set, tracks b and c carry the flag and a does not.
    const auto timeline = [&](bool solo, Json volume) {
        Json tracks = Json::array(
            {track("a",
                   Json::array({clip("faded", stereo, 0, 75,
                                     {{"fade", {{"in", 12}, {"out", 25}}}, {"volume", volume}}),
                                clip("off", stereo, 80, 100, {{"disabled", true}})})),
             track("b",
                   Json::array({clip("loop", stereo, 50, 175,
                                     {{"source_in", 25}, {"source_out", 75}, {"loop", true}})}),
                   solo ? Json{{"solo", true}} : Json::object()),
             track("c",
                   Json::array(
                       {clip("mono", mono, 10, 110, {{"volume", 0.5}, {"fade", {{"out", 10}}}})}),
                   solo ? Json{{"solo", true}} : Json::object()),
             track("d", Json::array({clip("muted", stereo, 0, 50)}), {{"mute", true}})});
        return Timeline::fromJson({{"units", "frames"},
                                   {"canvas", {{"width", 64}, {"height", 36}, {"fps", 25}}},
                                   {"tracks", tracks}});
    };
    struct Case {
        const char* name;
        TimelinePtr timeline;
        double limitDb;
    };
    const Json curve =
        Json::array({{{"t", 0}, {"v", 0.9}}, {{"t", 50}, {"v", 0.2}}, {{"t", 75}, {"v", 0.4}}});
    const std::vector<Case> cases = {
        {"fades, a loop, mute, a disabled clip, mono 44.1 kHz", timeline(false, 0.8), -60},
        {"solo", timeline(true, 0.8), -60},
        {"a volume curve, stepped per audio frame by the export", timeline(false, curve), -35},
    };
    setPreviewAudioRunner([]() { return std::make_shared<ProcessCommandRunner>(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        test::TempProject project;
        const std::vector<float> reference = exportAudio(c.timeline, dir);
        // The last clip ends at frame 175, which is 7 s or 672000 floats. Asking for more than 6 s
        // also catches the empty result of a failed export.
        ASSERT_GT(reference.size(), 48000u * 2 * 6);
        const std::vector<float> ours =
            previewAudioOf(c.timeline, project, static_cast<double>(reference.size()) / 2 / 48000);
        EXPECT_LT(residualDb(ours, reference), c.limitDb);
    }
    setPreviewAudioRunner(nullptr);
}

}  // namespace
}  // namespace reelmint
