/*
 * Checks the ffmpeg command that buildRenderCommand makes from a timeline document, comparing it
 * as text without running ffmpeg. Small helpers build JSON tracks and clips, secondsDoc turns them
 * into a Timeline, and the resulting RenderPlan holds the arguments, the filter graph, warnings
 * and side files. Graph checks cut filterComplex into chains and find one by the link labels it
 * starts with, so label names such as [v0] and [ov0] are part of what is pinned here. Each test
 * builds its own documents, and no state passes between tests.
 */
#include "timeline/render/render_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render_docs.h"

namespace reelmint {
namespace {

using Strings = std::vector<std::string>;

// A seconds document on a 320x180 canvas unless given.
TimelinePtr secondsDoc(Json tracks, double width = 320, double height = 180, double fps = 30) {
    return test::secondsDoc(std::move(tracks), width, height, fps);
}

Json track(const char* id, const char* kind, Json clips, double z = 0) {
    return test::renderTrack(id, kind, std::move(clips), z);
}

// The default source window of 0 to 100 does not follow the slot, so a clip from 0 to 1 still
// carries a source_out of 100. A test that cares about the window has to override it through
// `extra`.
Json video(const char* id, double in, double out, Json extra = Json::object()) {
    Json clip = {{"id", id},           {"kind", "video"},   {"media_ref", "/m/a.mp4"},
                 {"source_in", 0},     {"source_out", 100}, {"timeline_in", in},
                 {"timeline_out", out}};
    // The merge is by top-level key, so an extra field replaces a default of the same name.
    // Passing {"source_out", nullptr} leaves the key present with a null value, which is how a
    // clip without a source window is made.
    clip.update(extra);
    return clip;
}

Json caption(const char* id, double in, double out, const char* text) {
    return {{"id", id},          {"kind", "text"},
            {"text", text},      {"style", {{"font", "Anton"}}},
            {"timeline_in", in}, {"timeline_out", out}};
}

// Splits the filter graph into its chains in the order they were written, so index 0 is the base
// canvas and later entries follow the build order.
Strings chains(const RenderPlan& plan) {
    Strings out;
    std::size_t start = 0;
    const std::string& g = plan.filterComplex;
    // Chains are joined by ";" outside quotes.
    bool quoted = false;
    // A single quote flips the state, and only a semicolon met outside quotes ends a chain.
    // Expressions such as a='...' therefore stay whole whatever they contain. Backslash escapes
    // are not interpreted.
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (g[i] == '\'') quoted = !quoted;
        if (g[i] == ';' && !quoted) {
            out.push_back(g.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last chain has no semicolon after it, so it is added here. An empty graph gives one
    // empty string, not an empty list.
    out.push_back(g.substr(start));
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The chain that starts with `head`, or "".
std::string chainStarting(const RenderPlan& plan, const std::string& head) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The first chain that fits wins, so the head must be specific enough to pick out
    // one chain.
    for (const std::string& chain : chains(plan))
        if (chain.rfind(head, 0) == 0) return chain;
    return "";
}

// The audio clip takes input 0, so the picture is read from [1:v], yet its output is [v0]: picture
// labels do not follow input numbers.
TEST(RenderCommand, PictureOfTheWorkedExample) {
    const RenderPlan plan = buildRenderCommand(secondsDoc({track("a1", "audio",
                                                                 {{{"id", "a"},
                                                                   {"kind", "audio"},
                                                                   {"media_ref", "/p/b.wav"},
                                                                   {"source_in", 0},
                                                                   {"source_out", 5},
                                                                   {"timeline_in", 0},
                                                                   {"timeline_out", 5}}}),
                                                           track("v1", "video",
                                                                 {{{"id", "v"},
                                                                   {"kind", "video"},
                                                                   {"media_ref", "/p/a.mp4"},
                                                                   {"source_in", 2},
                                                                   {"source_out", 7},
                                                                   {"timeline_in", 0},
                                                                   {"timeline_out", 5}}},
                                                                 1)},
                                                          1920, 1080),
                                               "/out/x.mp4");
    const Strings graph = chains(plan);
    // Stops the test before the indexing below if chains are missing. It is a lower bound because
    // the graph may hold more than the three picture chains checked here.
    ASSERT_GE(graph.size(), 3u);
    EXPECT_EQ(graph[0],
              "color=c=black:s=1920x1080:r=30:d=5.000000,format=yuv420p,setparams=colorspace="
              "bt709:color_primaries=bt709:color_trc=bt709:range=tv[base]");
    EXPECT_EQ(graph[1],
              "[1:v]setsar=1,scale=1920:1080:force_original_aspect_ratio=decrease:flags=bicubic+"
              "accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,format=yuv420p|"
              "yuva420p|yuv444p|yuva444p,pad=1920:1080:trunc((ow-iw)/4)*2:trunc((oh-ih)/"
              "4)*2:color=black@0,"
              "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,fps=30,"
              "setpts=PTS-STARTPTS+round(0.000000/TB)[v0]");
    // The enable window is shifted half a frame early: at 30 fps that is 1/60 = 0.016667, so a
    // slot of 0 to 5 becomes -0.016667 to 4.983333. The frame at t=0 is shown and the one at t=5
    // is not, without relying on exact equality of times.
    EXPECT_EQ(graph[2],
              "[base][v0]overlay=x=0:y=0:enable='between(t,-0.016667,4.983333)':"
              "eof_action=pass[ov0]");
    // Seven arguments come before the first input. Each of the two inputs then takes six, giving
    // the range 7 to 19. As -ss and -to stand before -i, they are positions in the source: 2 to 7
    // for the video, which fills its five second slot.
    const Strings inputs(plan.args.begin() + 7, plan.args.begin() + 19);
    EXPECT_EQ(inputs, (Strings{"-ss", "0.000000", "-to", "5.000000", "-i", "file:/p/b.wav", "-ss",
                               "2.000000", "-to", "7.000000", "-i", "file:/p/a.mp4"}));
    // The plan lists plain paths in input order; the file: prefix belongs only to the arguments.
    EXPECT_EQ(plan.clipInputs, (Strings{"/p/b.wav", "/p/a.mp4"}));
    EXPECT_TRUE(plan.stillImages.empty());
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_EQ(plan.duration, 5);
}

// Odd or tiny sizes become even and at least 2: 1081 gives 1082, and both 1 and 0.5 give 2. The
// warning quotes the size as it was asked for. A fractional rate is cut down to a whole number,
// 29.97 to 29, and adds no warning.
TEST(RenderCommand, CanvasEvennessAndRate) {
    struct Case {
        double w, h, fps;
        std::string base;
        Strings warnings;
    } cases[] = {
        {1081,
         1920,
         30,
         "color=c=black:s=1082x1920:r=30:d=1.000000,format=yuv420p,"
         "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv[base]",
         {"canvas 1081x1920 is not even; rendered at 1082x1920 (h264/yuv420p requires it)"}},
        {1920,
         1080,
         29.97,
         "color=c=black:s=1920x1080:r=29:d=1.000000,format=yuv420p,"
         "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv[base]",
         {}},
        {1,
         0.5,
         30,
         "color=c=black:s=2x2:r=30:d=1.000000,format=yuv420p,"
         "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv[base]",
         {"canvas 1x0.5 is not even; rendered at 2x2 (h264/yuv420p requires it)"}},
    };
    for (const Case& c : cases) {
        const RenderPlan plan = buildRenderCommand(
            secondsDoc({track("v", "video", {video("c", 0, 1)})}, c.w, c.h, c.fps), "/o.mp4");
        EXPECT_EQ(chains(plan).at(0), c.base) << c.w << "x" << c.h;
        EXPECT_EQ(plan.warnings, c.warnings) << c.w << "x" << c.h;
    }
}

TEST(RenderCommand, ClipChainEdgeCases) {
    // Fade lengths are in frames even in a seconds document: 15 and 30 at 30 fps are 0.5 and 1
    // second, which fit in a two second clip as two fade filters. Two fades of 20 frames need
    // 1.333 seconds in a one second clip, so they overlap and one expression takes the smaller
    // ramp. Halfway through, both ramps are 0.5 / 0.666667 = 0.75, so alpha is 0.75; two chained
    // fades would multiply to about 0.56.
    struct Case {
        std::string what;
        // For the clip with keyframed size, scaling comes before setpts, so t there is still
        // source time. Dividing by the speed of 2 gives clip time: source second 2 is clip second
        // 1, where the last keyframe lies. The size changes per frame, hence eval=frame, and
        // max(2, ...) keeps it from reaching zero.
        Json clip;
        Strings present;  // parts of clip 0's chain [v0]
        // Fragments that must not appear, which shows that a stage is left out when it is not
        // needed. Opacity 1 adds no alpha stage, while rotation 0 still adds one because the field
        // is present.
        Strings absent;
    } cases[] = {
        {"scale 0.29 on a 1080-high canvas gives an even box",
         video("c", 0, 1, {{"transform", {{"scale", 0.29}}}}),
         {"scale=556:314:force_original_aspect_ratio=decrease", "pad=556:314:"},
         {"format=yuva420p"}},
        {"rotation 0 still rotates with alpha",
         video("c", 0, 1, {{"rotate", 0}}),
         {"format=yuva420p,rotate=a='(0.000000)*PI/180':c=black@0:ow=iw:oh=ih"},
         {}},
        {"opacity 1 and nothing else has no alpha stage",
         video("c", 0, 1, {{"opacity", 1}}),
         {},
         {"format=yuva420p", "colorchannelmixer"}},
        {"constant opacity",
         video("c", 0, 1, {{"opacity", 0.5}}),
         {"format=yuva420p,colorchannelmixer=aa=0.5000"},
         {}},
        {"cover crops to the box",
         video("c", 0, 1, {{"fit", "cover"}}),
         {"scale=1920:1080:force_original_aspect_ratio=increase:", "crop=1920:1080,"},
         {"pad="}},
        {"crop and flips",
         video("c", 0, 1, {{"crop", {{"left", 0.1}, {"top", 0.2}}}, {"flip", {{"h", true}}}}),
         {"setsar=1,crop=iw*0.900000:ih*0.800000:iw*0.100000:ih*0.200000,hflip,scale="},
         {"vflip"}},
        {"no source window plays its slot at its speed",
         video("c", 2, 4, {{"source_in", 1}, {"source_out", nullptr}, {"speed", 2}}),
         {"setpts=(PTS-STARTPTS)/2.000000+round(2.000000/TB)"},
         {}},
        {"fades that do not overlap use two fade filters",
         video("c", 1, 3, {{"fade", {{"in", 15}, {"out", 30}}}}),
         {"fade=t=in:st=1.000000:d=0.500000:alpha=1,fade=t=out:st=2.000000:d=1.000000:alpha=1"},
         {"geq"}},
        {"overlapping fades keep the lesser ramp",
         video("c", 1, 2, {{"fade", {{"in", 20}, {"out", 20}}}}),
         {"geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='alpha(X,Y)*(min(clip((T-1.000000)/"
          "0.666667,0,1),clip((2.000000-T)/0.666667,0,1)))'"},
         {"fade=t"}},
        {"keyframed size scales per frame on the clip's own time",
         video("c", 0, 2,
               {{"speed", 2},
                {"transform",
                 {{"scale", Json::array({{{"t", 0}, {"v", 0.5}}, {{"t", 1}, {"v", 1}}})}}}}),
         {"scale=w='max(2,round(((", "(t/2.000000)", "force_divisible_by=2:eval=frame"},
         {"pad="}},
        {"a grade and an effect run on the opaque clip before its alpha",
         video("c", 0, 1,
               {{"color", {{"brightness", 0.1}}},
                {"effects", Json::array({{{"type", "blur"}}})},
                {"opacity", 0.5}}),
         {"setpts=PTS-STARTPTS+round(0.000000/TB),eq=brightness=0.1000:contrast=1.0000:"
          "saturation=1.0000:gamma=1.0000,",
          // Back to BT.709 YUV after the look and after the mixer, which work in RGB.
          "gblur=sigma=8.0000,scale=flags=bicubic+accurate_rnd+full_chroma_int:out_color_matrix="
          "bt709:out_range=tv,format=yuv420p|yuva420p|yuv444p|yuva444p,setparams=colorspace=bt709:"
          "color_primaries=bt709:color_trc=bt709:range=tv,format=yuva420p,colorchannelmixer=aa="
          "0.5000,scale=flags=bicubic+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_"
          "range=tv,format=yuva420p,setparams=colorspace=bt709:color_primaries=bt709:color_trc="
          "bt709:range=tv[v0]"},
         {}},
    };
    for (const Case& c : cases) {
        const RenderPlan plan =
            buildRenderCommand(secondsDoc({track("v", "video", {c.clip})}, 1920, 1080), "/o.mp4");
        // The document has a single clip, so its picture is input 0 and its chain starts with
        // [0:v].
        const std::string chain = chainStarting(plan, "[0:v]");
        for (const std::string& part : c.present)
            EXPECT_TRUE(contains(chain, part)) << c.what << "\n" << chain;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(contains(chain, part)) << c.what << "\n" << chain;
    }
}

TEST(RenderCommand, TransitionsFreezeHoldAndGateTheirAlpha) {
    struct Case {
        std::string kind;
        // Where the incoming clip's alpha comes from. Crossfade ramps over the full second; the
        // dips wait until 10 and ramp over the second half, once the colour has fully covered the
        // outgoing clip. The wipe shows pixels left of W times the progress, so at 10 the left
        // half is visible, and its enable window leaves alpha alone outside the transition.
        std::string incomingAlpha;
        // The full chain of the colour layer used by the dips: it lasts the whole second and fades
        // in from 9.5 to 10.
        std::string flash;  // "" for none
    } cases[] = {
        {"crossfade", "fade=t=in:st=9.500000:d=1.000000:alpha=1", ""},
        {"custom", "fade=t=in:st=9.500000:d=1.000000:alpha=1", ""},
        {"dip-to-black", "fade=t=in:st=10.000000:d=0.500000:alpha=1",
         "color=c=black:s=320x180:r=30:d=1.000000,format=yuva420p,setpts=PTS-STARTPTS+"
         "round(9.500000/TB),fade=t=in:st=9.500000:d=0.500000:alpha=1[dip1]"},
        {"dip-to-white", "fade=t=in:st=10.000000:d=0.500000:alpha=1",
         "color=c=white:s=320x180:r=30:d=1.000000,format=yuva420p,setpts=PTS-STARTPTS+"
         "round(9.500000/TB),fade=t=in:st=9.500000:d=0.500000:alpha=1[dip1]"},
        {"wipe-l",
         "a='alpha(X,Y)*lt(X,W*clip((T-9.500000)/1.000000,0,1))':enable='between(t,9.500000,"
         "10.500000)'",
         ""},
        {"whip", "0.12)/0.12,0,1))*(3-2*(", ""},
    };
    for (const Case& c : cases) {
        const RenderPlan plan = buildRenderCommand(
            secondsDoc({track(
                "v", "video",
                {video("a", 0, 10),
                 video("b", 10, 12, {{"transition_in", {{"kind", c.kind}, {"duration", 1}}}})})}),
            "/o.mp4");
        const std::string outgoing = chainStarting(plan, "[0:v]");
        const std::string incoming = chainStarting(plan, "[1:v]");
        EXPECT_TRUE(contains(outgoing, "tpad=stop_mode=clone:stop_duration=0.500000")) << c.kind;
        EXPECT_TRUE(contains(incoming, "tpad=start_mode=clone:start_duration=0.500000," +
                                           std::string("setpts=PTS-STARTPTS+round(9.500000/TB)")))
            << c.kind;
        EXPECT_TRUE(contains(incoming, c.incomingAlpha)) << c.kind << "\n" << incoming;
        // The outgoing clip's overlay has to stay on until the transition ends, not just until the
        // cut: 10.5 less half a frame is 10.483333. With the window closed at 10, the held frame
        // would never be seen.
        EXPECT_TRUE(contains(chainStarting(plan, "[base][v0]overlay"),
                             "enable='between(t,-0.016667,10.483333)'"))
            << c.kind;
        std::string flash;
        // The colour layer is found by its output label, because with dip-to-black its chain
        // begins with the same color=c=black source as the base canvas. If there is no such chain,
        // the string stays empty and matches the cases without a flash.
        for (const std::string& chain : chains(plan))
            if (chain.ends_with("[dip1]")) flash = chain;
        EXPECT_EQ(flash, c.flash) << c.kind;
        // The colour goes over the outgoing clip's result [ov0], and the incoming clip then goes
        // over [dipov1]. This order matters: the incoming clip fades in above the colour and ends
        // up hiding it.
        if (!c.flash.empty()) {
            EXPECT_EQ(chainStarting(plan, "[ov0][dip1]"),
                      "[ov0][dip1]overlay=x=0:y=0:enable='between(t,9.483333,10.483333)':"
                      "eof_action=pass[dipov1]");
            EXPECT_TRUE(contains(chainStarting(plan, "[dipov1][v1]"), "[ov1]"));
        }
        // The custom kind has the same alpha ramp as crossfade, so the warning is what tells the
        // user their expression was not used. It gives the time of the cut, 10.00, not the start
        // at 9.50. The other kinds must give no warning.
        const Strings customWarning{
            "transition at 10.00s: custom expr not evaluated (rendered as a crossfade)"};
        EXPECT_EQ(plan.warnings, c.kind == "custom" ? customWarning : Strings{}) << c.kind;
    }
}

// Three clips in a row each use a different feature, so the labels carry the clip's index: bl1 for
// the blended second clip, g2 for the glowing third.
TEST(RenderCommand, PlacementBlendAndGlow) {
    // Positions are fractions of the canvas and name the centre of the clip. With a width of 320,
    // x moves from 80 at t=0 to 240 at t=1, and half the overlay's width is taken off to get its
    // left edge. With no y given, the centre is at 90, the middle of 180.
    const Json keyed = Json::array({{{"t", 0}, {"v", 0.25}}, {{"t", 1}, {"v", 0.75}}});
    const RenderPlan plan = buildRenderCommand(
        secondsDoc(
            {track("v", "video",
                   {video("a", 0, 1, {{"transform", {{"position", {{"x", keyed}}}}}}),
                    video("b", 1, 2, {{"blend", "add"}}), video("c", 2, 3, {{"glow", 50}})})}),
        "/o.mp4");
    const std::string centred = chainStarting(plan, "[base][v0]overlay");
    EXPECT_TRUE(contains(centred, "overlay=x='round(((")) << centred;
    EXPECT_TRUE(contains(centred, ")*320)-overlay_w/2)':y='round((90.000000)-overlay_h/2)'"))
        << centred;
    // Blending takes several chains of its own, but the last one must still end in [ov1], the
    // label a plain overlay would give, so the next clip can stack on it unchanged.
    EXPECT_TRUE(contains(plan.filterComplex, "blend=all_mode=addition:shortest=1[bl1blr]"));
    EXPECT_TRUE(
        contains(plan.filterComplex, "[bl1cb][bl1brg]overlay=x=0:y=0:eof_action=pass[ov1]"));
    // The glow splits the picture in two and blurs a copy. Its result leaves as [v2], so the
    // overlay step needs no special case for it.
    EXPECT_EQ(chainStarting(plan, "[g2]split"), "[g2]split=2[g2a][g2b]");
    EXPECT_EQ(chainStarting(plan, "[g2o]"), "[g2o]null[v2]");
    EXPECT_TRUE(contains(plan.filterComplex, "gblur=sigma=7.0000[g2bl]"));
}

// Captions are drawn in bands, each burnt in at its own place in the stack. Neighbouring captions
// share a band, and a video between two of them forces a second one; otherwise a caption meant to
// lie below the video would be drawn over it.
TEST(RenderCommand, CaptionBandsFollowTheStack) {
    struct Case {
        std::string what;
        Json tracks;
        // The expected ass chains in graph order. The label on the left shows where the band sits:
        // [base] is below the first video and [ov0] is directly above it.
        Strings bandChains;
        std::size_t files;
    } cases[] = {
        {"two captions with no video between share one band",
         Json::array(
             {track("v", "video", {video("a", 0, 4)}),
              track("t", "text", {caption("x", 0, 1, "one"), caption("y", 1, 2, "two")}, 1)}),
         {"[ov0]ass=f=cap_band0.ass:fontsdir=fonts[capov0]"},
         1},
        {"a video above one caption and below another splits them",
         Json::array({track("t1", "text", {caption("x", 0, 1, "below")}, 0),
                      track("v", "video", {video("a", 0, 4)}, 1),
                      track("t2", "text", {caption("y", 1, 2, "above")}, 2)}),
         {"[base]ass=f=cap_band0.ass:fontsdir=fonts[capov0]",
          "[ov0]ass=f=cap_band1.ass:fontsdir=fonts[capov1]"},
         2},
        {"a blank caption makes no band and takes no slot",
         Json::array({track("t", "text", {caption("x", 0, 1, "  ")}, 0),
                      track("v", "video", {video("a", 0, 4)}, 1)}),
         {},
         0},
    };
    for (const Case& c : cases) {
        const RenderPlan plan = buildRenderCommand(secondsDoc(c.tracks), "/o.mp4");
        Strings bands;
        for (const std::string& chain : chains(plan))
            if (contains(chain, "ass=f=")) bands.push_back(chain);
        EXPECT_EQ(bands, c.bandChains) << c.what;
        ASSERT_EQ(plan.assFiles.size(), c.files) << c.what;
        // The font file is listed once even when two bands use it, and not at all when the only
        // caption is blank.
        EXPECT_EQ(plan.fonts, c.files == 0 ? Strings{} : Strings{"Anton-Regular.ttf"}) << c.what;
    }
    // The first case is built again to look inside its one file. The script's width must equal the
    // canvas width of 320, and both captions must be in it. The brace before each word closes an
    // ASS override block, so the text is matched right after its styling.
    const RenderPlan shared = buildRenderCommand(secondsDoc(cases[0].tracks), "/o.mp4");
    EXPECT_EQ(shared.assFiles.at(0).name, "cap_band0.ass");
    EXPECT_TRUE(contains(shared.assFiles.at(0).content, "PlayResX: 320"));
    EXPECT_TRUE(contains(shared.assFiles.at(0).content, "}one"));
    EXPECT_TRUE(contains(shared.assFiles.at(0).content, "}two"));
}

// A still has to be repeated to fill its slot, here 3 - 1 = 2 seconds, and the way depends on the
// file type. A PNG is looped by the image2 reader, with pattern_type none so that the %d in its
// name is taken literally and not as a frame counter. GIF and AVIF use stream_loop instead, and
// the upper-case .GIF shows that the extension's case does not matter.
TEST(RenderCommand, StillInputs) {
    struct Case {
        std::string path;
        Strings args;
    } cases[] = {
        {"/m/a%d.png",
         {"-f", "image2", "-pattern_type", "none", "-loop", "1", "-framerate", "30", "-t",
          "2.000000", "-i", "file:/m/a%d.png"}},
        {"/m/b.GIF", {"-stream_loop", "-1", "-t", "2.000000", "-i", "file:/m/b.GIF"}},
        {"/m/c.avif", {"-stream_loop", "-1", "-t", "2.000000", "-i", "file:/m/c.avif"}},
    };
    for (const Case& c : cases) {
        const Json still = {{"id", "s"},
                            {"kind", "image"},
                            {"media_ref", c.path},
                            {"timeline_in", 1},
                            {"timeline_out", 3}};
        // The same still is placed twice to tell the two lists apart: clipInputs has an entry per
        // clip, while stillImages names each path once.
        const RenderPlan plan =
            buildRenderCommand(secondsDoc({track("v", "video", {still, still})}), "/o.mp4");
        EXPECT_EQ(Strings(plan.args.begin() + 7, plan.args.begin() + 7 + c.args.size()), c.args)
            << c.path;
        EXPECT_EQ(plan.stillImages, Strings{c.path});
        EXPECT_EQ(plan.clipInputs, (Strings{c.path, c.path}));
    }
}

// A graph above INLINE_GRAPH_MAX is moved from the command line to a side file that the command
// names, which keeps every argument short.
TEST(RenderCommand, LongGraphsGoToAScript) {
    Json clips = Json::array();
    // 400 clips of one second, each with its own transition, are enough to pass the limit. The
    // assertion below confirms this, so raising the limit makes the test fail loudly rather than
    // check the inline path.
    for (int i = 0; i < 400; ++i)
        clips.push_back(video(("c" + std::to_string(i)).c_str(), i, i + 1,
                              {{"transition_in", {{"kind", "wipe-r"}, {"duration", 0.2}}}}));
    const RenderPlan plan = buildRenderCommand(secondsDoc({track("v", "video", clips)}), "/o.mp4");
    ASSERT_GT(plan.filterComplex.size(), INLINE_GRAPH_MAX);
    // Must stop the test on failure, since the next lines read through the optional value.
    ASSERT_TRUE(plan.graphScript);
    EXPECT_EQ(plan.graphScript->name, "filter_graph.txt");
    EXPECT_EQ(plan.graphScript->content, plan.filterComplex);
    const auto script = std::find(plan.args.begin(), plan.args.end(), "-filter_complex_script");
    ASSERT_NE(script, plan.args.end());
    // The argument after the option is the bare file name, the same as graphScript's name, so the
    // two have to change together.
    EXPECT_EQ(*(script + 1), "filter_graph.txt");
    for (const std::string& arg : plan.args) EXPECT_LT(arg.size(), 4096u);

    const RenderPlan small =
        buildRenderCommand(secondsDoc({track("v", "video", {video("a", 0, 1)})}), "/o.mp4");
    EXPECT_FALSE(small.graphScript);
}

TEST(RenderCommand, DurationOfFramesAndSecondsDocuments) {
    // The frames document is 90 / 30 = 3 seconds long. The disabled clip is the one that ends at
    // frame 90; the enabled one ends at 45, which would give 1.5. The expected 3 therefore shows
    // that disabled clips still count towards the length.
    const TimelinePtr frames = Timeline::fromJson(
        {{"units", "frames"},
         {"canvas", {{"width", 320}, {"height", 180}, {"fps", 30}}},
         {"tracks",
          {track("v", "video", {video("a", 0, 90, {{"disabled", true}}), video("b", 0, 45)})}}});
    EXPECT_EQ(canvasDuration(frames), 3);
    // The plan must report the same length as canvasDuration for the same document.
    EXPECT_EQ(buildRenderCommand(frames, "/o.mp4").duration, 3);
    // With no tracks the length is zero, not an error.
    EXPECT_EQ(canvasDuration(secondsDoc(Json::array())), 0);
}

}  // namespace
}  // namespace reelmint
