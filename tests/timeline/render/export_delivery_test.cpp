// The audio mix, delivery options, branding and the final argument list of an export.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "render_docs.h"
#include "support/run_until_done.h"
#include "timeline/render/audio_filters.h"
#include "timeline/render/branding.h"
#include "timeline/render/export_options.h"
#include "timeline/render/render_command.h"

namespace reelmint::delivery_test {
namespace {

using Strings = std::vector<std::string>;

using test::renderTrack;

// A seconds document on a 1920x1080 canvas at 30 fps.
TimelinePtr fullHd(Json tracks) {
    return test::secondsDoc(std::move(tracks), 1920, 1080);
}

// The source window is as long as the slot, so the clip plays at normal speed unless `extra`
// changes it. `extra` replaces whole top-level keys: {"source_out", 4} on a 2 s slot doubles the
// speed, and a null value leaves the clip without a source end.
Json audioClip(const char* id, double in, double out, Json extra = Json::object()) {
    Json clip = {{"id", id},           {"kind", "audio"},        {"media_ref", "/p/b.wav"},
                 {"source_in", 0},     {"source_out", out - in}, {"timeline_in", in},
                 {"timeline_out", out}};
    clip.update(extra);
    return clip;
}

// The source starts at 2 s, so a mix-up of source time and timeline time shows in the arguments: a
// clip at 0..5 reads 2..7 of its file.
Json videoClip(const char* id, double in, double out) {
    return {{"id", id},
            {"kind", "video"},
            {"media_ref", "/p/a.mp4"},
            {"source_in", 2},
            {"source_out", 2 + out - in},
            {"timeline_in", in},
            {"timeline_out", out}};
}

// The audio track comes first, so its file is input 0 and the video is input 1. The [0:a] and
// [1:v] labels in the expected graph depend on that order.
TimelinePtr workedExample() {
    return fullHd({renderTrack("a1", "audio", {audioClip("a", 0, 5)}, 0),
                   renderTrack("v1", "video", {videoClip("v", 0, 5)}, 1)});
}

// The argument after `flag`, or "" when the flag is absent.
std::string after(const Strings& args, const std::string& flag) {
    // Finds the first match only. For "-map" that is the video output, since the audio is mapped
    // after it.
    const auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

bool has(const Strings& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ExportDelivery, WorkedExampleArgumentByArgument) {
    const RenderPlan plan = buildRenderCommand(workedExample(), "/out/x.mp4");
    // The overlay's window is moved half a frame earlier, 1/60 s at 30 fps, so rounding of frame
    // times cannot flip a frame at either edge. For a clip at 0..5 it is -0.016667..4.983333: the
    // frame at 0 and the last one at 4.966667 are inside, and the one at 5 is outside. The audio
    // gets 5 ms fades at both ends, the second starting at 4.995.
    const std::string graph =
        "color=c=black:s=1920x1080:r=30:d=5.000000,format=yuv420p,setparams=colorspace=bt709:"
        "color_primaries=bt709:color_trc=bt709:range=tv[base];"
        "[1:v]setsar=1,scale=1920:1080:force_original_aspect_ratio=decrease:flags=bicubic+"
        "accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,format=yuv420p|"
        "yuva420p|yuv444p|yuva444p,pad=1920:1080:trunc((ow-iw)/4)*2:trunc((oh-ih)/"
        "4)*2:color=black@0,setparams="
        "colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,fps=30,"
        "setpts=PTS-STARTPTS+round(0.000000/TB)[v0];"
        "[base][v0]overlay=x=0:y=0:enable='between(t,-0.016667,4.983333)':eof_action=pass[ov0];"
        "[0:a]asetpts=PTS-STARTPTS,adelay=0|0:all=1,volume=1.0000,"
        "afade=t=in:st=0.000000:d=0.005000,afade=t=out:st=4.995000:d=0.005000[a0]";
    EXPECT_EQ(plan.filterComplex, graph);
    // Order is part of the contract here. -ss and -to apply to the -i that follows them, so they
    // must stand before their own file, whereas -t near the end limits the output. The file:
    // prefix keeps ffmpeg from reading a colon in a path as a protocol name.
    EXPECT_EQ(plan.args, (Strings{"-y",
                                  "-hide_banner",
                                  "-loglevel",
                                  "warning",
                                  "-nostats",
                                  "-progress",
                                  "pipe:1",
                                  "-ss",
                                  "0.000000",
                                  "-to",
                                  "5.000000",
                                  "-i",
                                  "file:/p/b.wav",
                                  "-ss",
                                  "2.000000",
                                  "-to",
                                  "7.000000",
                                  "-i",
                                  "file:/p/a.mp4",
                                  "-filter_complex",
                                  graph,
                                  "-map",
                                  "[ov0]",
                                  "-map",
                                  "[a0]",
                                  "-c:v",
                                  "libx264",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-colorspace",
                                  "bt709",
                                  "-color_primaries",
                                  "bt709",
                                  "-color_trc",
                                  "bt709",
                                  "-color_range",
                                  "tv",
                                  "-r",
                                  "30",
                                  "-c:a",
                                  "aac",
                                  "-ar",
                                  "48000",
                                  "-ac",
                                  "2",
                                  "-t",
                                  "5.000000",
                                  "file:/out/x.mp4"}));
    EXPECT_EQ(plan.duration, 5);
    EXPECT_TRUE(plan.warnings.empty());
}

TEST(ExportDelivery, OutputSizeCrfAndRate) {
    // An empty result means that no scaling step is needed or possible. The named height is
    // applied to the shorter side, so a portrait 1080x1920 at 720p becomes 720x1280. Nothing is
    // enlarged, and an unknown name or a side of 0 gives no size. 1366x768 at 720p would be 1280.6
    // wide and comes out as the even 1280.
    struct SizeCase {
        double w, h;
        std::optional<std::string> resolution;
        std::optional<OutputSize> want;
    } sizes[] = {
        {1080, 1920, "720p", OutputSize{720, 1280}},
        {1080, 1920, "2160p", std::nullopt},
        {1280, 720, "720p", std::nullopt},
        {1000, 1000, "480p", OutputSize{480, 480}},
        {1366, 768, "720p", OutputSize{1280, 720}},
        {1920, 1080, "source", std::nullopt},
        {1920, 1080, "999p", std::nullopt},
        {1920, 1080, std::nullopt, std::nullopt},
        {0, 1080, "720p", std::nullopt},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(outputSize(c.w, c.h, c.resolution), c.want)
            << c.w << "x" << c.h << " " << c.resolution.value_or("-");

    // An unknown or missing quality gives no value at all rather than a default number.
    EXPECT_EQ(crfFor("high"), 18);
    EXPECT_EQ(crfFor("medium"), 23);
    EXPECT_EQ(crfFor("low"), 28);
    EXPECT_EQ(crfFor("best"), std::nullopt);
    EXPECT_EQ(crfFor(std::nullopt), std::nullopt);

    // A usable rate is rounded to a whole number, so 0.6 becomes 1 and 120.4 becomes 120. A rate
    // of 0, 240, NaN or none falls back to the timeline's 30.
    const std::pair<std::optional<double>, int> rates[] = {
        {59.94, 60},
        {0, 30},
        {240, 30},
        {std::nullopt, 30},
        {0.6, 1},
        {120.4, 120},
        {std::numeric_limits<double>::quiet_NaN(), 30},
    };
    for (const auto& [requested, want] : rates)
        EXPECT_EQ(outputFps(30, requested), want) << requested.value_or(-1);
}

TEST(ExportDelivery, TempoSplitsAndAudioEffects) {
    // A speed is split into steps between 0.5 and 2 whose product is the speed: 3 is 2 * 1.5, and
    // 0.2 is 0.5 * 0.5 * 0.8. A speed within rounding distance of 1 needs no filter, and zero or a
    // negative speed gives none either.
    EXPECT_EQ(atempoChain(3), (Strings{"atempo=2.000000", "atempo=1.500000"}));
    EXPECT_EQ(atempoChain(0.2), (Strings{"atempo=0.500000", "atempo=0.500000", "atempo=0.800000"}));
    EXPECT_EQ(atempoChain(1), Strings{});
    EXPECT_EQ(atempoChain(1.0000005), Strings{});
    EXPECT_EQ(atempoChain(0), Strings{});
    EXPECT_EQ(atempoChain(-2), Strings{});

    // A later eq replaces an earlier one as a whole, so the first one's bass is not carried over.
    // The filters come out in a fixed order whatever the stack's order: loudnorm is listed first
    // and comes out last. The threshold of -100 is held at -60 dB, which is 0.001 as an amplitude,
    // and the ratio of 50 at 20. A balance of 0.5 halves the left channel and leaves the right one
    // alone.
    struct Case {
        std::string what;
        std::string stack;
        Strings want;
    } cases[] = {
        {"later eq wins",
         R"([{"type":"eq","params":{"bass":3}},{"type":"eq","params":{"treble":-2}}])",
         {"treble=g=-2.00"}},
        {"fixed order with defaults and clamps",
         R"([{"type":"loudnorm"},{"type":"pan","params":{"balance":0.5}},{"type":"reverb"},
             {"type":"compressor","params":{"threshold":-100,"ratio":50}},{"type":"denoise"}])",
         {"afftdn=nr=12.00", "acompressor=threshold=0.001000:ratio=20.00",
          "aecho=0.8:0.9:1000:0.350", "aformat=channel_layouts=stereo",
          "pan=stereo|c0=0.5000*c0|c1=1.0000*c1", "loudnorm=I=-14.0"}},
        {"disabled, unknown and malformed entries add nothing",
         R"([{"type":"eq","params":{"bass":2},"enabled":false},{"type":"blur"},3,{"params":{}}])",
         {}},
        {"eq at zero adds nothing", R"([{"type":"eq"}])", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audioEffectFilters(Json::parse(c.stack)), c.want) << c.what;
}

TEST(ExportDelivery, AudioChains) {
    // A straight rise from 0 to 1 over the first second.
    const Json curve = Json::array({{{"t", 0}, {"v", 0}}, {{"t", 1}, {"v", 1}}});
    // `parts` are pieces that must appear somewhere in the graph, so a row pins only the steps it
    // is about. Fades are given in frames: 15 and 30 at 30 fps are 0.5 s and 1 s, so on a 4 s clip
    // the fade out starts at 3. A declick never takes more than half the clip, hence 2 ms on 4 ms.
    // The loop buffer is counted in samples, and 2 s at 48000 Hz are 96000. After adelay the time
    // is timeline time, so the volume curve subtracts the clip's start.
    struct Case {
        std::string what;
        Json clip;
        Strings parts;
    } cases[] = {
        {"4 ms clip gets a 2 ms declick at each end",
         audioClip("a", 1, 1.004),
         {"adelay=1000|1000:all=1", "afade=t=in:st=1.000000:d=0.002000",
          "afade=t=out:st=1.002000:d=0.002000"}},
        {"user fades supersede the declick",
         audioClip("a", 0, 4, {{"fade", {{"in", 15}, {"out", 30}}}}),
         {"afade=t=in:st=0.000000:d=0.500000", "afade=t=out:st=3.000000:d=1.000000"}},
        {"a source twice the slot plays at double tempo",
         audioClip("a", 0, 2, {{"source_out", 4}}),
         {"asetpts=PTS-STARTPTS,atempo=2.000000,adelay"}},
        {"a loop repeats its window at its speed",
         audioClip("a", 0, 6, {{"source_out", 2}, {"loop", true}, {"speed", 0.5}}),
         {"aresample=48000,aloop=loop=-1:size=96000,atempo=0.500000,atrim=duration=6.000000,"
          "asetpts=PTS-STARTPTS,adelay"}},
        {"a volume curve is evaluated per frame on timeline time",
         audioClip("a", 2, 4, {{"volume", curve}}),
         {"volume='", "(t-2.000000)", "':eval=frame"}},
        {"constant volume", audioClip("a", 0, 1, {{"volume", 0.25}}), {"volume=0.2500"}},
        {"no source window plays the slot at its speed",
         audioClip("a", 0, 2, {{"source_out", nullptr}, {"speed", 2}}),
         {"atempo=2.000000"}},
    };
    for (const Case& c : cases) {
        const RenderPlan plan =
            buildRenderCommand(fullHd({renderTrack("a", "audio", {c.clip})}), "/o.mp4");
        for (const std::string& part : c.parts)
            EXPECT_TRUE(contains(plan.filterComplex, part)) << c.what << "\n" << plan.filterComplex;
    }
    // Ducking is left out of the mix, but the export is still built and the warning names the
    // clip.
    const RenderPlan ducked = buildRenderCommand(
        fullHd({renderTrack("a", "audio", {audioClip("m", 0, 1, {{"duck", {{"under", "v"}}}})})}),
        "/o.mp4");
    EXPECT_EQ(ducked.warnings, Strings{"audio clip m: duck not rendered (scoped)"});
}

TEST(ExportDelivery, MixOptionsAndBranding) {
    // Two audio clips and one video clip make inputs 0, 1 and 2, and the picture lasts 3 s. The
    // branding checks below rely on both facts.
    const TimelinePtr two =
        fullHd({renderTrack("a", "audio", {audioClip("x", 0, 2), audioClip("y", 2, 3)}),
                renderTrack("v", "video", {videoClip("v", 0, 3)}, 1)});
    const RenderPlan mixed = buildRenderCommand(two, "/o.mp4");
    // Without normalize=0 amix would scale its inputs down, and each clip would lose level as soon
    // as a second one joined.
    EXPECT_TRUE(contains(mixed.filterComplex, ";[a0][a1]amix=inputs=2:normalize=0[amix]"));
    // The argument straight after the video label is the next -map, so the audio mapping follows
    // the video mapping directly.
    EXPECT_EQ(after(mixed.args, "[ov0]"), "-map");
    EXPECT_TRUE(has(mixed.args, "[amix]"));

    ExportOptions options;
    options.resolution = "720p";
    options.quality = "high";
    options.fps = 59.94;
    options.preset = "ultrafast";
    // Shorter than the 3 s timeline, so the -t check below can only pass if the cap is applied.
    options.maxDurationSec = 1.5;
    const RenderPlan delivered = buildRenderCommand(two, "/o.mp4", options);
    EXPECT_TRUE(contains(delivered.filterComplex, ";[ov0]scale=1280:720:flags=lanczos[scaled]"));
    EXPECT_EQ(after(delivered.args, "-map"), "[scaled]");
    EXPECT_EQ(after(delivered.args, "-r"), "60");
    EXPECT_EQ(after(delivered.args, "-preset"), "ultrafast");
    EXPECT_EQ(after(delivered.args, "-crf"), "18");
    EXPECT_EQ(after(delivered.args, "-t"), "1.500000");

    // Starts from fresh options, so the frame rate, quality and length cap above do not leak into
    // the branded export.
    options = {};
    options.branding = Branding{"/r/watermark-16x9.png", "/r/endcard-16x9.mp4"};
    options.resolution = "720p";
    const RenderPlan branded = buildRenderCommand(two, "/o.mp4", options);
    const std::string graph = branded.filterComplex;
    // The brand files follow the three clip inputs, so they are 3 and 4. The watermark is scaled
    // to the full 1280x720 frame, cropped to its lower right corner (960 + 320 = 1280, 648 + 72 =
    // 720) and laid back at the same place. The picture is padded with its last frame and then
    // trimmed to exactly 3 s, so that the end card starts on time. The sound is padded to 5 s, the
    // 3 s of picture plus 2 s of end card.
    EXPECT_TRUE(
        contains(graph,
                 ";[3:v]scale=1280:720:flags=bicubic+accurate_rnd+full_chroma_int:"
                 "out_color_matrix=bt709:out_range=tv,format=yuva420p,crop=320:72:960:648[wm];"
                 "[scaled][wm]overlay=960:648:format=auto:eof_action=repeat[branded];"
                 "[branded]tpad=stop_mode=clone:"
                 "stop=1,fps=30,trim="
                 "duration=3.000000,format=yuv420p,setsar=1[mainv];[4:v]scale=1280:720:"
                 "flags=lanczos:out_color_matrix=bt709:out_range=tv,fps=30,format=yuv420p,"
                 "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,"
                 "setsar=1[ecv];[mainv][ecv]concat=n=2:v=1:a=0[outv];"
                 "[amix]apad=whole_dur=5.000000[abrand]"))
        << graph;
    // The watermark is one frame, which the overlay repeats.
    const Strings brandInputs{"-f",
                              "image2",
                              "-pattern_type",
                              "none",
                              "-i",
                              "file:/r/watermark-16x9.png",
                              "-i",
                              "file:/r/endcard-16x9.mp4"};
    // The video is the last clip input, so the brand inputs must start right after its path.
    const auto start = std::find(branded.args.begin(), branded.args.end(), "file:/p/a.mp4") + 1;
    EXPECT_EQ(Strings(start, start + brandInputs.size()), brandInputs);
    EXPECT_EQ(after(branded.args, "-map"), "[outv]");
    EXPECT_TRUE(has(branded.args, "[abrand]"));
    // A branded export ends with -shortest where the plain one has -t, because a cut at the
    // timeline's length would remove the end card.
    EXPECT_EQ(Strings(branded.args.end() - 8, branded.args.end()),
              (Strings{"-c:a", "aac", "-ar", "48000", "-ac", "2", "-shortest", "file:/o.mp4"}));
    EXPECT_EQ(branded.duration, 5);

    // Keeps the branding options but has no audio track, so there is no mix to pad and the output
    // must say -an in place of the audio codec settings.
    const RenderPlan silent = buildRenderCommand(
        fullHd({renderTrack("v", "video", {videoClip("v", 0, 3)})}), "/o.mp4", options);
    EXPECT_EQ(Strings(silent.args.end() - 3, silent.args.end()),
              (Strings{"-an", "-shortest", "file:/o.mp4"}));
    EXPECT_FALSE(contains(silent.filterComplex, "apad"));
    EXPECT_FALSE(has(silent.args, "-c:a"));
}

TEST(ExportDelivery, ManyInputsDecodeOnOneThreadEach) {
    Json clips = Json::array();
    // The temporary string lives until the whole statement ends, by which time videoClip has
    // copied the id into the JSON value.
    for (int i = 0; i < 20; ++i)
        clips.push_back(videoClip(("v" + std::to_string(i)).c_str(), i, i + 1));
    const RenderPlan many =
        buildRenderCommand(fullHd({renderTrack("v", "video", clips)}), "/o.mp4");
    // One -threads per input. The first stands at index 7, right after the seven general arguments
    // and ahead of its own -i, which makes it a decoder setting for that input rather than an
    // encoder setting. The two-input example shows that a small export goes without it.
    EXPECT_EQ(std::count(many.args.begin(), many.args.end(), "-threads"), 20);
    EXPECT_EQ(many.args.at(7), "-threads");
    EXPECT_EQ(many.args.at(8), "1");
    EXPECT_FALSE(has(buildRenderCommand(workedExample(), "/o.mp4").args, "-threads"));
}

TEST(ExportDelivery, BrandRatioAndAssets) {
    // The choice goes by width over height: 1024x768 at 1.33 still counts as wide, while 3x4 at
    // 0.75 counts as square. A side that is zero or negative gives 16x9, so there is no division
    // by zero to handle later.
    const std::tuple<double, double, std::string_view> ratios[] = {
        {1024, 768, "16x9"}, {1080, 1080, "1x1"}, {1080, 1920, "9x16"}, {1920, 1080, "16x9"},
        {3, 4, "1x1"},       {0, 100, "16x9"},    {100, -1, "16x9"},
    };
    for (const auto& [w, h, want] : ratios) EXPECT_EQ(brandRatio(w, h), want) << w << "x" << h;
    EXPECT_EQ(watermarkFile("1x1"), "watermark-1x1.png");
    EXPECT_EQ(endcardFile("9x16"), "endcard-9x16.mp4");

    // `missing` lists the paths the check denies, and `throws` makes the check fail instead of
    // answering. A row without a warning expects branding.
    struct Case {
        std::string what;
        std::optional<std::string> dir;
        std::vector<std::string> missing;
        bool throws;
        std::optional<std::string> warning;
    } cases[] = {
        {"no resource folder",
         std::nullopt,
         {},
         false,
         "brand assets unavailable — exported unbranded"},
        {"missing watermark",
         "/r",
         {"/r/watermark-9x16.png"},
         false,
         "brand asset missing (watermark-9x16.png) — exported unbranded"},
        {"missing end card",
         "/r",
         {"/r/endcard-9x16.mp4"},
         false,
         "brand asset missing (endcard-9x16.mp4) — exported unbranded"},
        {"a check that throws counts as present", "/r", {}, true, std::nullopt},
        {"both present", "/r", {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        // The lambda is a coroutine, and its captures live in the lambda object, not in the
        // coroutine frame. `exists` therefore has to outlive the task, which it does because
        // runUntilDone finishes within the same loop pass. `path` is taken by value so that it is
        // kept in the frame.
        ExistsCheck exists = [&asked, missing = c.missing,
                              throws = c.throws](std::string path) -> QCoro::Task<bool> {
            asked.push_back(path);
            // Inside a coroutine this does not leave the call at once: the task stores the
            // exception and rethrows it where it is awaited. exportBranding has to catch it there
            // and go on as if the file were present.
            if (throws) throw std::runtime_error("no answer");
            co_return std::find(missing.begin(), missing.end(), path) == missing.end();
        };
        // 1080x1920 selects the 9x16 files, which is why the rows use those names.
        const BrandingChoice choice = test::runUntilDone(exportBranding(exists, c.dir, 1080, 1920));
        EXPECT_EQ(choice.warning, c.warning) << c.what;
        // Exactly one of branding and warning is set, so an unbranded export cannot go by without
        // a reason.
        EXPECT_EQ(choice.branding.has_value(), !c.warning.has_value()) << c.what;
        if (choice.branding) {
            EXPECT_EQ(choice.branding->watermark, "/r/watermark-9x16.png");
            EXPECT_EQ(choice.branding->endcard, "/r/endcard-9x16.mp4");
            // Both files are asked for, the watermark first, even when the first check throws.
            EXPECT_EQ(asked, (Strings{"/r/watermark-9x16.png", "/r/endcard-9x16.mp4"})) << c.what;
        }
    }
}

}  // namespace
}  // namespace reelmint::delivery_test
