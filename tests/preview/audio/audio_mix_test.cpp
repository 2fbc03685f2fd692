// The schedule read from a timeline, and what one clip sounds like through the mixer when
// playing starts at some second: speed, loop, stretch, envelope, fades and the declick.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "preview/audio/audio_limits.h"
#include "preview/audio/mixer.h"
#include "preview/audio/schedule.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

// A stereo buffer of `seconds` whose every sample is `level`.
PcmPtr levelBuffer(double seconds, double level) {
    // Scaling by 32768 makes 0.5 the sample 16384, which the mixer gives back as exactly 0.5. The
    // level has to stay below full scale, because 32768 does not fit in 16 bits.
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->samples.assign(static_cast<std::size_t>(std::llround(seconds * MIX_RATE)) * 2,
                        static_cast<std::int16_t>(std::lround(level * 32768)));
    return pcm;
}

// A stereo buffer whose sample at frame i is i / 4 (in 16-bit units): the rendered value
// tells which source frame was read.
PcmPtr indexBuffer(double seconds) {
    // Dividing by 4 stretches the range: 16 bits hold i / 4 up to frame 131071, about 2.73 s at 48
    // kHz, so a probe has to read an earlier frame. The price is a resolution of four frames,
    // under 0.1 ms.
    auto pcm = std::make_shared<PcmBuffer>();
    const auto frames = static_cast<std::size_t>(std::llround(seconds * MIX_RATE));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(i / 4);
        pcm->samples.push_back(v);
        pcm->samples.push_back(v);
    }
    return pcm;
}

// Undoes indexBuffer: frame 24000 is stored as 6000, rendered as 6000 / 32768, and comes back as
// 0.5 s. This holds only at full gain, since a fade would look like an earlier source position.
// Silence reads as 0.
double sourceSecondsOf(float sample) {
    return sample * 32768.0 * 4 / MIX_RATE;
}

// The left channel of `seconds` rendered from the first scheduled clip of `timeline`,
// playing from `fromSec` at context second 0.
std::vector<float> renderClip(const TimelinePtr& timeline, const PcmPtr& buffer, double fromSec,
                              double seconds) {
    const std::vector<ScheduledClip> schedule = buildSchedule(timeline);
    // A failed check does not stop the helper, so the clip is taken with at(), which throws on an
    // empty schedule.
    EXPECT_EQ(schedule.size(), 1u);
    Mixer mixer;
    MixPlan plan;
    plan.busTaps.push_back(std::make_shared<PeakTap>());
    // When planVoice returns nothing the plan has no voice, and the caller's probes judge the
    // resulting output.
    if (auto voice = planVoice(schedule.at(0), buffer, 0, fromSec, 0))
        plan.voices.push_back(*voice);
    mixer.publish(std::move(plan));
    // The total need not be a multiple of 480. For 0.0161 s it is 773 frames, pulled as 480 and
    // then 293.
    const auto frames = static_cast<int>(std::llround(seconds * MIX_RATE));
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    // 10 ms pulls, as a device would.
    for (int at = 0; at < frames; at += 480)
        mixer.render(out.data() + static_cast<std::ptrdiff_t>(at) * 2, std::min(480, frames - at));
    std::vector<float> left(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        left[static_cast<std::size_t>(i)] = out[static_cast<std::size_t>(i) * 2];
    return left;
}

// in and out are required, and at() throws without them. The other fields are copied onto the clip
// as given and replace defaults of the same name.
TimelinePtr oneClip(Json fields, double fps = 25, Json trackExtra = Json::object()) {
    Json clip = test::clip("a", fields.at("in").get<double>(), fields.at("out").get<double>(),
                           {{"kind", "audio"}, {"media_ref", "library/a.wav"}});
    for (const auto& [key, value] : fields.items())
        if (key != "in" && key != "out") clip[key] = value;
    return test::doc(Json::array({test::track("t1", "audio", Json::array({clip}), trackExtra)}),
                     fps);
}

// Times count from the moment playing starts and not from the clip's head. In a case that starts
// at 1.0 s, a probe at 0.8 looks 1.8 s into the clip.
struct Probe {
    double at;        // seconds after playing started
    double expected;  // level, or source second for the index buffer
};

struct MixCase {
    const char* name;
    Json clip;  // in/out in frames plus clip fields
    double fps;
    bool index;  // read the source position rather than the level
    // At least as long as the source window the clip reads, so an expected silence is never just
    // the end of the buffer.
    double bufferSeconds;
    double fromSec;
    std::vector<Probe> probes;
};

// Index cases check which source second is heard. A 50-frame loop at 25 fps is 2 s long, so 2.5 s
// into the slot reads second 0.5, and a start at 3 s reads second 1.0. Stretch lays 1 s of source
// over a 2 s slot, so 1.5 s reads second 0.75.
TEST(PreviewAudioMix, OneClipPlaysAsTheExportWould) {
    // Level cases play a constant 0.5, so each expected value is half the gain. A 10-frame
    // fade-out at 25 fps covers 1.6 to 2.0 s of its clip, so 1.8 s has gain 0.5 and reads 0.25.
    // The declick lasts 5 ms in a long clip, giving 0.25 at 2.5 ms, and is cut to half the length
    // of a 6 ms clip, giving 0.25 at 1.5 ms.
    const std::vector<MixCase> cases = {
        {"a 2 s loop fills a 5 s slot 2.5 times and stops at its end",
         {{"in", 0}, {"out", 125}, {"loop", true}, {"source_out", 50}},
         25,
         true,
         2,
         0,
         {{0.5, 0.5}, {2.5, 0.5}, {4.5, 0.5}, {4.9, 0.9}, {5.01, 0}}},
        {"played from 3 s into the slot the loop starts 1 s into its window",
         {{"in", 0}, {"out", 125}, {"loop", true}, {"source_out", 50}},
         25,
         true,
         2,
         3,
         {{0, 1.0}, {0.5, 1.5}, {1.5, 0.5}}},
        {"at 2x without source_out a clip reads twice its length of source",
         {{"in", 0}, {"out", 25}, {"speed", 2}},
         25,
         true,
         3,
         0,
         {{0.5, 1.0}, {0.9, 1.8}}},
        {"stretch fits the window to the slot",
         {{"in", 0}, {"out", 50}, {"stretch", true}, {"source_out", 25}},
         25,
         true,
         2,
         0,
         {{1.0, 0.5}, {1.5, 0.75}}},
        {"a volume curve at speed 2 follows clip time",
         {{"in", 0},
          {"out", 75},
          {"speed", 2},
          {"volume", Json::array({{{"t", 0}, {"v", 1}}, {{"t", 50}, {"v", 0}}})}},
         25,
         false,
         8,
         0,
         {{1.0, 0.25}, {2.0, 0}, {2.5, 0}}},
        {"a held key keeps its value until the next",
         {{"in", 0},
          {"out", 75},
          {"volume",
           Json::array({{{"t", 0}, {"v", 1}, {"ease", "hold"}}, {{"t", 25}, {"v", 0.5}}})}},
         25,
         false,
         4,
         0,
         {{0.5, 0.5}, {0.97, 0.5}, {1.2, 0.25}}},
        {"from mid-clip no fade-in; the fade-out ends at the audible end",
         {{"in", 0}, {"out", 50}, {"fade", {{"out", 10}}}},
         25,
         false,
         4,
         1.0,
         {{0, 0.5}, {0.4, 0.5}, {0.8, 0.25}, {1.0, 0}}},
        {"0.5 s into a 1 s fade-in playing starts at half level",
         {{"in", 0}, {"out", 50}, {"fade", {{"in", 25}}}},
         25,
         false,
         4,
         0.5,
         {{0, 0.25}, {0.25, 0.375}, {0.6, 0.5}}},
        {"overlapping fades multiply",
         {{"in", 0}, {"out", 25}, {"fade", {{"in", 25}, {"out", 25}}}},
         25,
         false,
         2,
         0,
         {{0.25, 0.5 * 0.25 * 0.75}, {0.5, 0.125}}},
        {"a 6 ms clip gets a 3 ms declick each way",
         {{"in", 0}, {"out", 6}},
         1000,
         false,
         1,
         0,
         {{0.0015, 0.25}, {0.003, 0.5}, {0.0045, 0.25}, {0.0061, 0}}},
        {"the declick guards a start at the head only",
         {{"in", 0}, {"out", 50}},
         25,
         false,
         4,
         0,
         {{0, 0}, {0.0025, 0.25}, {0.1, 0.5}}},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmPtr buffer =
            c.index ? indexBuffer(c.bufferSeconds) : levelBuffer(c.bufferSeconds, 0.5);
        // Rendering goes 10 ms past the latest probe, so each probe's frame lies inside the
        // output.
        double last = 0;
        for (const Probe& p : c.probes) last = std::max(last, p.at);
        const std::vector<float> out =
            renderClip(oneClip(c.clip, c.fps), buffer, c.fromSec, last + 0.01);
        for (const Probe& p : c.probes) {
            const auto frame = static_cast<std::size_t>(std::llround(p.at * MIX_RATE));
            const double got = c.index ? sourceSecondsOf(out.at(frame)) : out.at(frame);
            // The level tolerance is tight enough to notice one frame of error in the 3 ms ramp,
            // where neighbouring frames differ by 0.5 / 144, about 0.0035.
            EXPECT_NEAR(got, p.expected, c.index ? 0.001 : 0.002) << "at " << p.at << " s";
        }
    }
}

TEST(PreviewAudioMix, ScheduleTakesTheAudibleAudioClipsInSeconds) {
    const auto audio = [](const std::string& id, double in, double out, Json extra = {}) {
        Json c = test::clip(id, in, out, {{"kind", "audio"}, {"media_ref", id + ".wav"}});
        // An omitted extra is null and adds nothing. A given one can replace the defaults, which
        // is how "noref" gets its empty media_ref.
        if (extra.is_object())
            for (const auto& [k, v] : extra.items()) c[k] = v;
        return c;
    };
    const TimelinePtr timeline = test::doc(
        Json::array({
            test::track("v", "video",
                        Json::array({test::clip("pic", 0, 30,
                                                {{"kind", "video"}, {"media_ref", "v.mp4"}})})),
            test::track("t1", "audio",
                        Json::array({audio("plain", 0, 30),
                                     audio("fast", 30, 60, {{"speed", 2}, {"source_in", 15}}),
                                     audio("off", 60, 90, {{"disabled", true}}),
                                     audio("noref", 0, 30, {{"media_ref", ""}}),
                                     audio("shaped", 90, 120,
                                           {{"loop", "true"},
                                            {"stretch", true},
                                            {"source_out", 45},
                                            {"volume", Json::array({{{"t", 0}, {"v", 0.5}}})},
                                            {"fade", {{"in", 15}, {"out", 3}}}})})),
            test::track("muted", "audio", Json::array({audio("m", 0, 30)}), {{"mute", true}}),
        }),
        30);
    const std::vector<ScheduledClip> s = buildSchedule(timeline);
    // Four of the seven clips drop out: the one on the video track, the disabled one, the one with
    // an empty media_ref and the one on the muted track. The rest keep their order.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].source, "plain.wav");
    EXPECT_EQ(s[0].trackId, "t1");
    // With no source_out the end follows from the slot: 30 frames at 30 fps and normal speed read
    // 1 s.
    EXPECT_DOUBLE_EQ(s[0].srcOutSec, 1.0);
    EXPECT_DOUBLE_EQ(s[1].startSec, 1.0);
    // Source positions are counted in timeline frames too, so 15 at 30 fps is 0.5 s.
    EXPECT_DOUBLE_EQ(s[1].srcInSec, 0.5);
    EXPECT_DOUBLE_EQ(s[1].srcOutSec, 2.5);  // one second of slot at 2x
    EXPECT_FALSE(s[2].loop);                // only exactly true counts
    EXPECT_TRUE(s[2].stretch);
    // An explicit source_out wins over the slot length: 45 frames are 1.5 s although the slot is 1
    // s. The fades convert the same way, 15 frames to 0.5 s and 3 frames to 0.1 s.
    EXPECT_DOUBLE_EQ(s[2].srcOutSec, 1.5);
    EXPECT_DOUBLE_EQ(s[2].fadeInSec, 0.5);
    EXPECT_DOUBLE_EQ(s[2].fadeOutSec, 0.1);
    ASSERT_TRUE(s[2].volumeCurve);
    // A single key keeps its value after its own time.
    EXPECT_DOUBLE_EQ(s[2].volumeCurve->sample(1), 0.5);

    const TimelinePtr soloed = test::doc(Json::array(
        {test::track("a", "audio", Json::array({audio("x", 0, 30)})),
         test::track("b", "audio", Json::array({audio("y", 0, 30)}), {{"solo", true}})}));
    const std::vector<ScheduledClip> solo = buildSchedule(soloed);
    // One soloed track silences the others, even those that are not muted.
    ASSERT_EQ(solo.size(), 1u);
    EXPECT_EQ(solo[0].trackId, "b");
    // Both ends are written with three decimals, trailing zeros kept, so equal windows give equal
    // keys.
    EXPECT_EQ(windowKey("a.wav", 1.5, 2.25), "a.wav|1.500|2.250");
}

TEST(PreviewAudioMix, SizeCeilingAndNotice) {
    // A size that is missing, not a number or infinite does not count as over the ceiling.
    // Infinity shows that a plain comparison would not be enough. Exactly 300 * 1024 * 1024 bytes
    // still passes.
    EXPECT_FALSE(overPreviewBudget(std::nullopt));
    EXPECT_FALSE(overPreviewBudget(std::nan("")));
    EXPECT_FALSE(overPreviewBudget(314572800.0));
    EXPECT_TRUE(overPreviewBudget(314572801.0));
    EXPECT_FALSE(overPreviewBudget(INFINITY));
    const std::string tail =
        " — too large to preview, so it won't play in the editor. It still "
        "exports normally.";
    // Units are powers of 1024: 1610612736 is 1.5 * 1024^3 and reads as GB, while 524288000 is 500
    // * 1024^2 and stays in MB.
    EXPECT_EQ(tooLargeNotice("a.mp4", 1610612736), "\"a.mp4\" is 1.5 GB" + tail);
    EXPECT_EQ(tooLargeNotice("a.mp4", 524288000), "\"a.mp4\" is 500 MB" + tail);
    EXPECT_EQ(displayName("/x/y/clip.mov", "f"), "clip.mov");
    // Backslashes separate folders as well, whatever platform the test runs on.
    EXPECT_EQ(displayName("C:\\y\\clip.mov", "f"), "clip.mov");
    // Nothing follows the last slash, so the given fallback is used in place of an empty name.
    EXPECT_EQ(displayName("dir/", "fallback"), "fallback");
}

}  // namespace
}  // namespace reelmint
