// Whole timelines compiled by buildRenderCommand and rendered by the installed ffmpeg on
// small generated clips: the graph must run, and the frames must show what the timeline
// says, on the frames it says.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "ffmpeg_run.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/render/render_command.h"

namespace reelmint::graph_ffmpeg {
namespace {

// The canvas has the same 16:9 shape as the generated 160x90 clips, so a plain clip fills it and
// the centre pixel shows the clip itself, not a bar beside it.
constexpr int W = 320;
constexpr int H = 180;

using Rgb = std::array<int, 3>;
using Frame = QByteArray;  // W x H rgb24

// Encodes without loss and with full chroma, so a difference seen in the output comes from the
// render and not from the source. The clip lasts 3 s at 30 fps, which bounds how much of it a test
// can place. The colour is part of the file name, so each colour gets its own file.
std::string solid(const std::string& colour) {
    return test::testMedia().make("solid-" + colour + ".mp4",
                                  {"-f", "lavfi", "-i", "color=c=" + colour + ":s=160x90:r=30:d=3",
                                   "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p"});
}

// A picture with motion and detail, for the tests that only ask whether a graph runs and how many
// frames it gives. Its exact colours are never compared, so the default lossy encoding is enough.
std::string moving() {
    return test::testMedia().make(
        "testsrc2-graph.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=3", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p"});
}

// A result starts as failed and turns ok only after decoding, so an early return needs to set
// nothing but the error text.
struct Rendered {
    bool ok = false;
    std::string error;
    std::vector<Frame> frames;
};

// Renders `plan` as a run would, the video encoded losslessly, then decoded to rgb24
// frames.
Rendered render(const RenderPlan& plan, const QTemporaryDir& dir) {
    Rendered out;
    if (!test::runPlan(plan, dir, test::planArgs(plan, {"-qp", "0"}), &out.error)) return out;
    const QByteArray bytes =
        test::decodeOutput(plan, dir, {"-f", "rawvideo", "-pix_fmt", "rgb24"}, &out.error);
    // Cuts the raw stream into frames of 320 x 180 x 3 = 172800 bytes. A shorter rest at the end
    // is dropped.
    for (qsizetype at = 0; at + W * H * 3 <= bytes.size(); at += W * H * 3)
        out.frames.push_back(bytes.mid(at, W * H * 3));
    // Any decoded byte counts as ok, so a render that is too short still passes here. Tests must
    // check the frame count themselves before they index into the frames.
    out.ok = !bytes.isEmpty();
    return out;
}

Rendered renderTimeline(const Json& doc, const QTemporaryDir& dir) {
    return render(
        buildRenderCommand(Timeline::fromJson(doc), dir.filePath("out.mkv").toStdString()), dir);
}

// Rows are packed without padding, so the centre (160, 90) starts at byte (90 x 320 + 160) x 3 =
// 86880. There is no range check: the frame must be whole and the point inside it. The cast to
// unsigned matters because QByteArray holds char, which may be signed and would turn 255 into -1.
Rgb pixel(const Frame& frame, int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(frame.constData()) + (y * W + x) * 3;
    return {p[0], p[1], p[2]};
}

// Compares channel by channel, and a difference equal to the tolerance still passes.
bool near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           ")";
}

// Times are in seconds unless `frames` is set, which adds the units field. The canvas runs at 30
// fps, so 1 s is frame 30 throughout these tests.
Json doc(Json tracks, bool frames = false) {
    Json d = {{"canvas", {{"width", W}, {"height", H}, {"fps", 30}}}, {"tracks", tracks}};
    if (frames) d["units"] = "frames";
    return d;
}

Json track(const std::string& id, Json clips, double z = 0) {
    return {{"id", id}, {"kind", "video"}, {"z", z}, {"clips", clips}};
}

// The extra fields are merged last and so win over the defaults, which is how the JPEG case below
// turns its clip into an image. The merge is shallow: a nested object replaces the whole field of
// that name.
Json clipOf(const std::string& id, const std::string& path, double in, double out,
            Json extra = Json::object()) {
    Json clip = {{"id", id},       {"kind", "video"},   {"media_ref", path},
                 {"source_in", 0}, {"timeline_in", in}, {"timeline_out", out}};
    clip.update(extra);
    return clip;
}

const Rgb BLACK{0, 0, 0};
const Rgb RED{255, 0, 0};
const Rgb LIME{0, 255, 0};
const Rgb BLUE{0, 0, 255};
const Rgb WHITE{255, 255, 255};

TEST(RenderGraphFfmpeg, ClipsShowOnExactlyTheirFrames) {
    QTemporaryDir dir;
    // Frames: red 1-7, blue 7-10 (touching), lime 10-20, black after; a disabled clip
    // carries the canvas on to frame 22.
    const Json tracks =
        Json::array({track("v", {clipOf("r", solid("red"), 1, 7), clipOf("b", solid("blue"), 7, 10),
                                 clipOf("g", solid("lime"), 10, 20),
                                 clipOf("off", solid("red"), 20, 22, {{"disabled", true}})})});
    const Rendered out = renderTimeline(doc(tracks, true), dir);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), 22u);
    // The out time is exclusive: frame 6 is the last red one and frame 7 is already blue. Every
    // frame is checked, so a shift of a single frame at any edge fails.
    for (int f = 0; f < 22; ++f) {
        const Rgb want = f < 1 ? BLACK : f < 7 ? RED : f < 10 ? BLUE : f < 20 ? LIME : BLACK;
        const Rgb got = pixel(out.frames[f], W / 2, H / 2);
        EXPECT_TRUE(near(got, want, 6)) << "frame " << f << ": " << text(got);
    }
}

// The plan with every alpha fade filter written as the per-pixel ramp it stands for.
RenderPlan perPixel(RenderPlan plan) {
    // The groups capture the start and the length of the ramp, and the replacement computes the
    // same factor from the frame time. With a start of 0 and a length of 0.4, a frame at 0.1 s
    // keeps a quarter of its alpha.
    static const std::regex fade("fade=t=in:st=([0-9.]+):d=([0-9.]+):alpha=1");
    const std::string graph = std::regex_replace(
        plan.filterComplex, fade,
        "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='alpha(X,Y)*clip((T-$1)/$2,0,1)'");
    // The graph also stands among the arguments and is found there by its old text. The plan's own
    // copy must therefore change after this loop, or no argument would match and the old graph
    // would stay in the arguments.
    for (std::string& arg : plan.args)
        if (arg == plan.filterComplex) arg = graph;
    plan.filterComplex = graph;
    return plan;
}

// Takes the error over all bytes of the frames both lists have, so extra frames in the longer list
// go unnoticed. Frames at the same index must be equally long.
double psnr(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    double squares = 0;
    double count = 0;
    for (std::size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
        for (qsizetype i = 0; i < a[f].size(); ++i) {
            const double diff = static_cast<unsigned char>(a[f][i]) -
                                static_cast<double>(static_cast<unsigned char>(b[f][i]));
            squares += diff * diff;
            ++count;
        }
    }
    // Equal frames have no error to divide by and get 99 instead, as do two empty lists. The 50
    // asked for below means a mean squared error of at most 65025 / 100000 = 0.65, under one level
    // per channel.
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

// The cut at 1 s is frame 30, and a crossfade must be exactly half way there, so half of the
// transition lies on each side. For 0.4 s a side is 6 whole frames, for 0.5 s it is 7.5. Frames 20
// and 45 lie outside both ramps (24 to 36 and 22.5 to 37.5) and must show the plain clips.
TEST(RenderGraphFfmpeg, TransitionsAtTheCutAndCheapRampsMatchPerPixelOnes) {
    struct Case {
        std::string kind;
        double d;  // 0.4 s lies on whole frames and takes the fade filter; 0.5 s does not
        Rgb atCut;
    } cases[] = {
        {"crossfade", 0.4, {128, 128, 0}}, {"crossfade", 0.5, {128, 128, 0}},
        {"dip-to-black", 0.4, BLACK},      {"dip-to-black", 0.5, BLACK},
        {"dip-to-white", 0.4, WHITE},      {"dip-to-white", 0.5, WHITE},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const Json tracks = Json::array(
            {track("v", {clipOf("a", solid("red"), 0, 1),
                         clipOf("b", solid("lime"), 1, 2,
                                {{"transition_in", {{"kind", c.kind}, {"duration", c.d}}}})})});
        const RenderPlan plan = buildRenderCommand(Timeline::fromJson(doc(tracks)),
                                                   dir.filePath("out.mkv").toStdString());
        const std::string what = c.kind + " " + std::to_string(c.d);
        const Rendered out = render(plan, dir);
        ASSERT_TRUE(out.ok) << what << ": " << out.error;
        ASSERT_EQ(out.frames.size(), 60u) << what;
        const Rgb cut = pixel(out.frames[30], W / 2, H / 2);
        EXPECT_TRUE(near(cut, c.atCut, 3)) << what << " at the cut: " << text(cut);
        EXPECT_TRUE(near(pixel(out.frames[20], W / 2, H / 2), RED, 3)) << what;
        EXPECT_TRUE(near(pixel(out.frames[45], W / 2, H / 2), LIME, 3)) << what;
        const bool cheap = plan.filterComplex.find("fade=t=in") != std::string::npos;
        // The exact comparison of doubles holds because the table and this line use the same
        // literal. It pins down which durations take the fade filter, not just that the picture is
        // right.
        EXPECT_EQ(cheap, c.d == 0.4) << what;
        // Without a fade filter in the graph the rewrite would change nothing, and the plan would
        // be compared with itself.
        if (!cheap) continue;
        QTemporaryDir refDir;
        const RenderPlan ref = perPixel(plan);
        const Rendered reference = render(ref, refDir);
        ASSERT_TRUE(reference.ok) << what << ": " << reference.error;
        EXPECT_GE(psnr(out.frames, reference.frames), 50) << what;
    }
}

// The top clip starts at 0.5 s, frame 15, so frame 10 shows the grey alone and frame 20 the blend.
// Grey 128 times red gives 128 x 255 / 255 in the red channel and 0 in the others. Multiplying YUV
// planes instead would give another colour.
TEST(RenderGraphFfmpeg, MultiplyBlendsInRgb) {
    QTemporaryDir dir;
    const Json tracks = Json::array(
        {track("base", {clipOf("g", solid("gray"), 0, 1)}, 0),
         track("top", {clipOf("r", solid("red"), 0.5, 1, {{"blend", "multiply"}})}, 1)});
    const Rendered out = renderTimeline(doc(tracks), dir);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), 30u);
    const Rgb before = pixel(out.frames[10], W / 2, H / 2);
    const Rgb blended = pixel(out.frames[20], W / 2, H / 2);
    EXPECT_TRUE(near(before, {128, 128, 128}, 3)) << text(before);
    EXPECT_TRUE(near(blended, {127, 0, 0}, 3)) << text(blended);
}

// Asks only that ffmpeg accepts one graph holding all these looks and returns the right number of
// frames; no pixel is compared. On failure the graph is printed with ffmpeg's error, since the
// message alone rarely tells which clip caused it.
TEST(RenderGraphFfmpeg, EveryLookRuns) {
    QTemporaryDir dir;
    const std::string src = moving();
    // One curve serves scale, position, rotation and opacity. It ends at 0.3 s, inside a 0.4 s
    // clip, so the value both moves and holds.
    const Json keyed = Json::array({{{"t", 0}, {"v", 0.4}}, {{"t", 0.3}, {"v", 0.9}}});
    Json clips = Json::array();
    double at = 0;
    // Lays the clips end to end, 0.4 s each, so every transition has a neighbour ending exactly at
    // its cut. Ids follow from the position in the list, which keeps them unique.
    const auto add = [&](Json extra) {
        clips.push_back(clipOf("c" + std::to_string(clips.size()), src, at, at + 0.4, extra));
        at += 0.4;
    };
    for (const char* kind :
         {"crossfade", "dip-to-black", "dip-to-white", "whip", "wipe-l", "wipe-r", "custom"}) {
        // Each kind runs twice, since an animated scale changes the clip the transition has to
        // work on.
        add({{"transition_in", {{"kind", kind}, {"duration", 0.2}}}});
        add({{"transition_in", {{"kind", kind}, {"duration", 0.2}}},
             {"transform", {{"scale", keyed}}}});
    }
    for (const char* blend : {"multiply", "screen", "overlay", "add"}) add({{"blend", blend}});
    add({{"glow", 60}, {"rotate", keyed}});
    add({{"effects", Json::array({{{"type", "glow"}}})}});
    add({{"crop", {{"left", 0.1}, {"right", 0.2}, {"top", 0.05}, {"bottom", 0.15}}},
         {"flip", {{"h", true}, {"v", true}}},
         {"fit", "cover"}});
    add({{"transform", {{"position", {{"x", keyed}}}, {"scale", 0.5}}}, {"opacity", keyed}});
    add({{"transform", {{"scale_x", keyed}, {"scale_y", 0.5}}},
         {"fade", {{"in", 3}, {"out", 3}}},
         {"speed", 1.5}});
    add({{"fade", {{"in", 9}, {"out", 9}}}, {"rotate", 15}});
    // The still is appended by hand and does not move `at`, which is why the expected length below
    // adds another 0.4 s.
    clips.push_back({{"id", "still"},
                     {"kind", "image"},
                     {"media_ref", test::testMedia().make("still-graph.png",
                                                          {"-f", "lavfi", "-i", "testsrc2=s=100x60",
                                                           "-frames:v", "1"})},
                     {"timeline_in", at},
                     {"timeline_out", at + 0.4},
                     {"transition_in", {{"kind", "crossfade"}, {"duration", 0.2}}}});
    // The text contains what would be a bold override in ASS markup, so the caption file is
    // written with braces and a backslash in its source text.
    const Json captions = {{"id", "t"},
                           {"kind", "text"},
                           {"text", "Hello {\\b1} there"},
                           {"style", {{"preset", "boxed"}}},
                           {"timeline_in", 0.2},
                           {"timeline_out", 1}};
    const Json tracks = Json::array(
        {track("v", clips, 0), {{"id", "t"}, {"kind", "text"}, {"z", 1}, {"clips", {captions}}}});
    const RenderPlan plan =
        buildRenderCommand(Timeline::fromJson(doc(tracks)), dir.filePath("out.mkv").toStdString());
    ASSERT_EQ(plan.assFiles.size(), 1u);
    const Rendered out = render(plan, dir);
    ASSERT_TRUE(out.ok) << out.error << "\n" << plan.filterComplex;
    // There are 24 clips from `add` and the still, 25 x 0.4 s = 10 s or 300 frames. The rounding
    // absorbs the small error that repeated adding of 0.4 leaves in `at`.
    EXPECT_EQ(out.frames.size(), static_cast<std::size_t>(std::lround((at + 0.4) * 30)));
}

TEST(RenderGraphFfmpeg, EveryEffectAtItsBoundsWithEachAlphaStage) {
    QTemporaryDir dir;
    const std::string src = moving();
    const Json keyed = Json::array({{{"t", 0}, {"v", 0.3}}, {{"t", 0.1}, {"v", 1}}});
    // Looks that work on a clip's alpha or position in different ways, so effects are tried
    // together with them and not only on an opaque, upright clip.
    const Json alphaStages[] = {
        {{"rotate", 10}},
        {{"opacity", 0.6}},
        {{"opacity", keyed}},
        {{"transition_in", {{"kind", "wipe-l"}, {"duration", 0.1}}}},
        {{"transition_in", {{"kind", "dip-to-white"}, {"duration", 0.1}}}},
        {{"fade", {{"in", 2}, {"out", 2}}}},
    };
    Json clips = Json::array();
    std::size_t stage = 0;
    double at = 0;
    for (const EffectDef& def : effectRegistry()) {
        // Only the video effects of the registry run here. A newly registered one is covered
        // without a change to this test.
        if (def.kind != EFFECT_KIND_VIDEO || def.id == "custom") continue;
        for (const bool upper : {false, true}) {
            Json params = Json::object();
            for (const EffectParam& param : def.params) {
                const auto bound = upper ? param.maximum : param.minimum;
                // Only numbers that have the bound in question are set. Other parameters are left
                // out of the clip, so the effect runs without them being named.
                if (param.type == ParamType::Number && bound)
                    params[std::string(param.key)] = *bound;
            }
            // The stages are dealt out in turn, two to an effect: the first effect gets the
            // rotation and the constant opacity, the second the keyed opacity and the wipe, and
            // the fourth starts over.
            Json extra = alphaStages[stage++ % std::size(alphaStages)];
            extra["effects"] = Json::array({{{"type", def.id}, {"params", params}}});
            clips.push_back(clipOf("e" + std::to_string(clips.size()), src, at, at + 0.2, extra));
            at += 0.2;
        }
    }
    const RenderPlan plan = buildRenderCommand(Timeline::fromJson(doc({track("v", clips)})),
                                               dir.filePath("out.mkv").toStdString());
    const Rendered out = render(plan, dir);
    ASSERT_TRUE(out.ok) << out.error;
    // Each clip adds 0.2 s, or 6 frames. Rounding is needed because `at` is a sum of inexact
    // steps.
    EXPECT_EQ(out.frames.size(), static_cast<std::size_t>(std::lround(at * 30)));
}

// Four flat patches, one per quarter, as ffmpeg's own decoding of the first frame of `path`
// shows them. Read without the rounding of ffmpeg's fast conversion to RGB (up to two
// levels), which would hide what the export itself does.
std::array<Rgb, 4> decodedPatches(const QString& path) {
    const QString accurate = QStringLiteral("bicubic+accurate_rnd+full_chroma_int");
    std::string error;
    QByteArray rgb;
    test::runProgram(
        "ffmpeg",
        {"-v", "error", "-sws_flags", accurate, "-i", path, "-frames:v", "1", "-vf",
         "scale=" + QString::number(W) + ":" + QString::number(H) + ":flags=" + accurate, "-f",
         "rawvideo", "-pix_fmt", "rgb24", "-"},
        ".", &error, &rgb);
    std::array<Rgb, 4> patches{};
    // Too few bytes would make `pixel` read past the end. The failure is recorded without
    // stopping, because a function that returns a value cannot use a fatal assertion, and the
    // caller goes on with black patches.
    if (rgb.size() < W * H * 3) {
        ADD_FAILURE() << "ffmpeg read no frame of " << path.toStdString() << ": " << error;
        return patches;
    }
    // Samples the middle of each quarter, row by row: patch 0 is at (80, 45) and patch 3 at (240,
    // 135). That is far from the edges, where scaling and chroma subsampling mix neighbouring
    // colours.
    for (int q = 0; q < 4; ++q)
        patches[q] = pixel(rgb, W / 4 + (q % 2) * W / 2, H / 4 + (q / 2) * H / 2);
    return patches;
}

// The colours of a source survive the export whatever its matrix and range, and the output
// says it is BT.709 limited range.
TEST(RenderGraphFfmpeg, EverySourceKeepsItsColoursInTheBt709Output) {
    const std::string quarters =
        "color=c=0xd84b2a:s=1280x720:r=30:d=1,format=rgb24,"
        "drawbox=x=640:y=0:w=640:h=360:c=0x3c8cc8:t=fill,"
        "drawbox=x=0:y=360:w=640:h=360:c=0xe6dc5a:t=fill,"
        "drawbox=x=640:y=360:w=640:h=360:c=0x6a4f9e:t=fill";
    const auto made = [&](const std::string& name, const std::string& convert,
                          std::vector<std::string> tags) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", quarters, "-vf", convert};
        args.insert(args.end(), tags.begin(), tags.end());
        return test::testMedia().make(name, args);
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-qp", "0"};
    // Puts the codec before the colour tags, so the cases list only the tags in which they differ.
    const auto with = [&](std::vector<std::string> tags) {
        tags.insert(tags.begin(), h264.begin(), h264.end());
        return tags;
    };
    struct Case {
        const char* name;
        std::string path;
        const char* kind;
    };
    const Case cases[] = {
        {"tagged BT.709",
         made("colours-709.mp4", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
              with({"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"})),
         "video"},
        {"tagged BT.601 SD",
         made("colours-601.mp4", "scale=640:360:out_color_matrix=bt601:out_range=tv,format=yuv420p",
              with({"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
                    "smpte170m"})),
         "video"},
        {"untagged 720p", made("colours-untagged.mp4", "format=yuv420p", with({})), "video"},
        {"full range video",
         made("colours-full.mp4", "scale=out_range=pc,format=yuvj420p", with({})), "video"},
        {"JPEG still", made("colours.jpg", "format=yuvj420p", {"-frames:v", "1", "-q:v", "1"}),
         "image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const Json clip = clipOf("c", c.path, 0, 0.5, {{"kind", c.kind}});
        const RenderPlan plan = buildRenderCommand(Timeline::fromJson(doc({track("v", {clip})})),
                                                   dir.filePath("out.mp4").toStdString());
        std::string error;
        ASSERT_TRUE(test::runPlan(plan, dir, test::planArgs(plan, {"-qp", "0"}), &error)) << error;
        // The reference is the source file as decoded, not the hex colours it was drawn with. What
        // was lost in making the source is then in both readings, and only the export's own change
        // counts.
        const std::array<Rgb, 4> source = decodedPatches(QString::fromStdString(c.path));
        const std::array<Rgb, 4> exported = decodedPatches(dir.filePath("out.mp4"));
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(near(exported[q], source[q], 3))
                << "patch " << q << ": source " << text(source[q]) << ", export "
                << text(exported[q]);
        QByteArray tags;
        test::runProgram("ffprobe",
                         {"-v", "error", "-show_entries",
                          "stream=color_space,color_primaries,color_transfer,color_range", "-of",
                          "default=noprint_wrappers=1", dir.filePath("out.mp4")},
                         ".", nullptr, &tags);
        // ffprobe prints the fields in its own order, not in that of the request, so the expected
        // text must keep this order.
        EXPECT_EQ(
            tags.toStdString(),
            "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n");
    }
}

// A caption's colours, which the caption renderer converts to YUV as BT.601, come out as
// written in the BT.709 output.
TEST(RenderGraphFfmpeg, CaptionColoursSurviveTheBt709Output) {
    QTemporaryDir dir;
    const Json caption = {{"id", "t"},
                          {"kind", "text"},
                          {"text", "I"},
                          {"timeline_in", 0},
                          {"timeline_out", 0.5},
                          {"style",
                           {{"font", "Bebas Neue"},
                            {"size", 150},
                            {"color", "#3c8cc8"},
                            {"box", {{"color", "#ffd400"}, {"padding", 20}}}}}};
    const RenderPlan plan = buildRenderCommand(
        Timeline::fromJson(doc({{{"id", "c"}, {"kind", "text"}, {"z", 0}, {"clips", {caption}}}})),
        dir.filePath("out.mp4").toStdString());
    // The sample points below fit the shape of this one typeface, so its files have to be in place
    // before the render starts.
    QDir().mkpath(dir.filePath("fonts"));
    for (const std::string& font : plan.fonts)
        QFile::copy(test::sourceDir() + "/resources/fonts/" + QString::fromStdString(font),
                    dir.filePath("fonts/" + QString::fromStdString(font)));
    const Rendered out = render(plan, dir);
    ASSERT_TRUE(out.ok) << out.error;
    const Rgb text = pixel(out.frames.at(5), W / 2, 82);  // the letter's stem
    const Rgb box = pixel(out.frames.at(5), W / 2, 160);  // the box below the letter
    // The local `text` hides the function of the same name, hence the qualified call.
    EXPECT_TRUE(near(text, {0x3c, 0x8c, 0xc8}, 3)) << graph_ffmpeg::text(text);
    EXPECT_TRUE(near(box, {0xff, 0xd4, 0x00}, 3)) << graph_ffmpeg::text(box);
}

TEST(RenderGraphFfmpeg, StillAndLutInFoldersOfGraphCharacters) {
    QTemporaryDir dir;
    // Holds characters that separate or quote parts of a filter graph, and a percent sign that an
    // image sequence pattern would use. Both the still and the LUT lie in it, so each path has to
    // survive escaping.
    const QString folder = dir.filePath(QStringLiteral("My, Film's [v2]; x:y %d \\ z"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string still = (folder + "/a%d.png").toStdString();
    // With -update 1 ffmpeg writes one image under the literal name; otherwise it would read the
    // %d as a frame number.
    ASSERT_EQ(test::runProgram(
                  "ffmpeg",
                  {"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x36", "-frames:v",
                   "1", "-update", "1", QString::fromStdString("file:" + still)},
                  dir.path(), nullptr),
              0);
    // A decoy beside it that a sequence pattern would pick instead.
    QFile::copy(QString::fromStdString(solid("red")), folder + "/a1.png");
    QFile cube(folder + QStringLiteral("/to:lime.cube"));
    ASSERT_TRUE(cube.open(QIODevice::WriteOnly));
    cube.write("LUT_3D_SIZE 2\n");
    // A LUT of size 2 has 2 x 2 x 2 = 8 entries. All are lime, so any input colour comes out lime
    // if the LUT is applied at all.
    for (int i = 0; i < 8; ++i) cube.write("0 1 0\n");
    cube.close();

    const Json tracks =
        Json::array({track("v", {{{"id", "s"},
                                  {"kind", "image"},
                                  {"media_ref", still},
                                  {"timeline_in", 0},
                                  {"timeline_out", 0.5}},
                                 clipOf("l", solid("red"), 0.5, 1,
                                        {{"color", {{"lut", cube.fileName().toStdString()}}}})})});
    const Rendered out = renderTimeline(doc(tracks), dir);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), 30u);
    // Frame 5 falls in the still, which ends at frame 15. Red here would mean the decoy was read.
    EXPECT_TRUE(near(pixel(out.frames[5], W / 2, H / 2), BLUE, 6))
        << text(pixel(out.frames[5], W / 2, H / 2));
    // The source of this clip is red, so lime can only come from the LUT.
    EXPECT_TRUE(near(pixel(out.frames[25], W / 2, H / 2), LIME, 6))
        << text(pixel(out.frames[25], W / 2, H / 2));
}

}  // namespace
}  // namespace reelmint::graph_ffmpeg
