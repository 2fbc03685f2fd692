// Every kind of grade and effect filter string, at the registry's bounds, run through the
// installed ffmpeg inside a real -filter_complex graph: a string ffmpeg refuses fails the
// whole export.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "lib/json.h"
#include "platform/command_runner.h"
#include "platform/process_command_runner.h"
#include "support/key_card.h"
#include "support/run_until_done.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/render/color_filters.h"
#include "timeline/render/effect_filters.h"

namespace reelmint {
namespace {

using Strings = std::vector<std::string>;

// Five frames per second for 0.6 s are three small frames, which keeps each run quick. The LUT
// test's expected byte count depends on the 64x48 size.
constexpr const char* TEST_PICTURE = "testsrc2=s=64x48:r=5:d=0.6";

// Runs ffmpeg with the graph `graph` on `source` (a lavfi graph; a small moving test picture
// by default).
CommandResult runGraph(const std::string& graph, std::vector<std::string> output,
                       const std::string& cwd = {}, const std::string& source = TEST_PICTURE) {
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-nostdin",
                                  "-f", "lavfi",        "-i",        source,  "-filter_complex",
                                  graph};
    // The output options follow the graph because their -map entries name its labels, and each
    // group has to end with its own output file.
    args.insert(args.end(), output.begin(), output.end());
    static ProcessCommandRunner runner;
    // Waits for ffmpeg to finish, with a limit of 120 seconds, so callers read the exit code and
    // the output files straight after the call.
    return test::runUntilDone(runner.run("ffmpeg", std::move(args), nullptr, cwd),
                              std::chrono::seconds(120));
}

std::string chainOf(const Strings& filters) {
    std::string chain;
    for (const std::string& filter : filters) chain += filter + ",";
    // The closing format filter takes up the trailing comma and keeps the chain valid even with no
    // filters: {"negate", "hflip"} becomes "negate,hflip,format=rgb24". It also fixes the output
    // at three bytes per pixel, which the LUT test reads.
    return chain + "format=rgb24";
}

// Each case's filters as the chain of one clip.
struct ChainCase {
    std::string what;
    Strings filters;
};

// All chains side by side in one ffmpeg run (each program start is slow); when ffmpeg
// refuses the graph, each chain runs alone to name the ones it refuses.
void expectAccepted(const std::vector<ChainCase>& cases) {
    // A split into zero branches is no valid graph. The assertion leaves only this helper, not the
    // test that called it.
    ASSERT_FALSE(cases.empty());
    std::string graph = "[0:v]split=" + std::to_string(cases.size());
    std::vector<std::string> output;
    // Two cases give "[0:v]split=2[s0][s1];[s0]...[o0];[s1]...[o1]", so every branch gets the same
    // pictures.
    for (std::size_t i = 0; i < cases.size(); ++i) graph += "[s" + std::to_string(i) + "]";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // An empty list would run as the format filter alone and be accepted without testing
        // anything.
        EXPECT_FALSE(cases[i].filters.empty()) << cases[i].what;
        const std::string n = std::to_string(i);
        graph += ";[s" + n + "]" + chainOf(cases[i].filters) + "[o" + n + "]";
        // Each labelled branch needs an output of its own, since ffmpeg refuses a graph with an
        // output left unconnected. The null format discards the frames after they have gone
        // through the filters.
        output.insert(output.end(), {"-map", "[o" + n + "]", "-f", "null", "-"});
    }
    if (runGraph(graph, output).code == 0) return;
    for (const ChainCase& c : cases) {
        const CommandResult run =
            runGraph("[0:v]" + chainOf(c.filters) + "[out]", {"-map", "[out]", "-f", "null", "-"});
        EXPECT_EQ(run.code, 0) << c.what << ": " << chainOf(c.filters) << "\n"
                               << stderrExcerpt(run.stderr);
    }
    // The failure is recorded even when every chain passes alone, so a graph that is refused only
    // as a whole still fails the test.
    ADD_FAILURE() << "ffmpeg refused the graph " << graph;
}

// `def`'s numeric parameters all at their lower (or upper) bound.
Json atBound(const EffectDef& def, bool upper) {
    Json params = Json::object();
    for (const EffectParam& param : def.params) {
        const auto bound = upper ? param.maximum : param.minimum;
        // Parameters that are not numbers, or have no bound on this side, are left out, just as
        // all of them are in the empty parameter set.
        if (param.type == ParamType::Number && bound) params[std::string(param.key)] = *bound;
    }
    return params;
}

TEST(FiltersFfmpeg, GradeKnobsAtTheirBounds) {
    std::vector<ChainCase> cases;
    Json lowest = Json::object();
    Json highest = Json::object();
    for (const EffectParam* knob : colorKnobs()) {
        if (knob->type != ParamType::Number) continue;
        for (const bool upper : {false, true}) {
            // The bound is read without a check, so every numeric knob has to declare both a
            // minimum and a maximum.
            const double bound = *(upper ? knob->maximum : knob->minimum);
            (upper ? highest : lowest)[std::string(knob->key)] = bound;
            const Json grade = {{std::string(knob->key), bound}};
            const Strings filters = colorFilters(grade);
            // A knob may give no filters at one of its bounds. Such a case is dropped here because
            // `expectAccepted` fails on an empty chain.
            if (!filters.empty()) cases.push_back({toJsonText(grade, 0), filters});
        }
    }
    // The combined grades test the knobs' filters together in one chain, where the ones above run
    // each knob by itself.
    cases.push_back({"every knob at its lower bound", colorFilters(lowest)});
    cases.push_back({"every knob at its upper bound", colorFilters(highest)});
    expectAccepted(cases);
}

TEST(FiltersFfmpeg, ToneCurvesOfUnsortedCloseAndStrayPoints) {
    // ffmpeg's curves filter refuses points whose x does not strictly increase, so these lists
    // must be sorted and thinned first. 0.5 appears twice in the master curve, and 0.501 is only
    // about a quarter of an 8-bit step away from it. The red curve adds points outside 0 to 1 and
    // two entries that are not points, and the green one has a single point.
    const Json grade = Json::parse(R"({
        "masterCurve": [[1, 1], [0.5, 0.5], [0.501, 0.6], [0, 0], [0.0039, 0.2], [0.5, 0.9]],
        "redCurve": [[-0.5, 2], [0.3, 0.4], [0.3, 0.1], [1.5, -1], "x", [0.7]],
        "greenCurve": [[0.2, 0.3]],
        "blueCurve": [[0.99, 0.2], [0.9999, 1], [0.001, 0.5], [0, 0.1]]})");
    expectAccepted({{"tone curves", colorFilters(grade)}});
}

TEST(FiltersFfmpeg, EveryEffectWithDefaultsAndAtItsBounds) {
    std::vector<ChainCase> cases;
    for (const EffectDef& def : effectRegistry()) {
        // `custom` takes its filters from a written expression instead of bounded numbers and has
        // its own test below.
        if (def.kind != EFFECT_KIND_VIDEO || def.id == "glow" || def.id == "custom") continue;
        for (const Json& params : {Json::object(), atBound(def, false), atBound(def, true)}) {
            const Json stack = Json::array({{{"type", def.id}, {"params", params}}});
            Strings warnings;
            const Strings filters = effectFilters(stack, "c1", warnings);
            // Defaults and values exactly on a bound are valid input, so none of them may produce
            // a warning.
            EXPECT_TRUE(warnings.empty()) << toJsonText(stack, 0);
            cases.push_back({toJsonText(stack, 0), filters});
        }
    }
    Strings warnings;
    // The colour has three digits and no leading #, and a similarity of 0 is below what ffmpeg's
    // chromakey filter takes, so neither can be passed on as written.
    cases.push_back({"chroma key of a three-digit colour and no similarity",
                     effectFilters(Json::parse(R"([{"type": "chroma",
                                   "params": {"color": "abc", "similarity": 0}}])"),
                                   "c1", warnings)});
    expectAccepted(cases);
}

TEST(FiltersFfmpeg, EveryAllowedCustomFilterRunsInOneChain) {
    const std::string chain =
        "eq=contrast=1.1,hue=s=0.5,colorbalance=rs=0.1,colorchannelmixer=rr=0.9,"
        "colorlevels=rimin=0.1,colortemperature=temperature=5000,exposure=exposure=0.2,"
        "vibrance=intensity=0.3,lutyuv=y=negval,lutrgb=r=negval,negate,hflip,vflip,transpose=1,"
        "gblur=sigma=2,boxblur=2,unsharp,hqdn3d,noise=alls=10,vignette,edgedetect,"
        "chromakey=0x00FF00,colorkey=0x00FF00,tmix=frames=2,format=yuv420p,null@end";
    Strings warnings;
    const Strings filters = effectFilters(
        Json::array({{{"type", "custom"}, {"params", {{"expr", chain}}}}}), "c1", warnings);
    // The expression must come back as one unchanged string, although it contains commas.
    // Comparing the whole list also shows that no filter was dropped before ffmpeg sees the chain.
    EXPECT_EQ(filters, Strings{chain});
    expectAccepted({{"every allowed custom filter", filters}});
}

TEST(FiltersFfmpeg, LutInAFolderOfGraphCharactersIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Commas, quotes, brackets, semicolons and colons all have a meaning in ffmpeg's graph syntax,
    // so the path works only if each is escaped. The file name below adds another colon.
    const QString folder = dir.filePath(QStringLiteral("My, Film's [v2]; x:y"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Every colour to pure red: a frame that comes out red was graded by this file.
    QFile cube(folder + QStringLiteral("/red:1.cube"));
    ASSERT_TRUE(cube.open(QIODevice::WriteOnly));
    cube.write("LUT_3D_SIZE 2\n");
    // A cube of size 2 has 2 * 2 * 2 = 8 entries.
    for (int i = 0; i < 8; ++i) cube.write("1 0 0\n");
    // Closing writes out what is still buffered, so ffmpeg reads the complete table.
    cube.close();

    const Strings filters =
        colorFilters({{"lut", QFileInfo(cube).absoluteFilePath().toStdString()}});
    // The output name is relative and lands in the temporary folder, because that folder is passed
    // as the working directory.
    const CommandResult run =
        runGraph("[0:v]" + chainOf(filters) + "[out]",
                 {"-map", "[out]", "-frames:v", "1", "-f", "rawvideo", "file:frame.rgb"},
                 dir.path().toStdString());
    ASSERT_EQ(run.code, 0) << chainOf(filters) << "\n" << stderrExcerpt(run.stderr);
    QFile frame(dir.filePath(QStringLiteral("frame.rgb")));
    ASSERT_TRUE(frame.open(QIODevice::ReadOnly));
    const QByteArray pixels = frame.readAll();
    // One frame of 64x48 pixels at three bytes each, 9216 in all, so the loop below can step by
    // whole pixels.
    ASSERT_EQ(pixels.size(), 64 * 48 * 3);
    for (int i = 0; i < pixels.size(); i += 3) {
        // Five levels are left for rounding in the colour conversions. The assertions stop at the
        // first wrong pixel and do not report thousands of them.
        ASSERT_GE(static_cast<unsigned char>(pixels[i]), 250) << "pixel " << i / 3;
        ASSERT_LE(static_cast<unsigned char>(pixels[i + 1]), 5) << "pixel " << i / 3;
        ASSERT_LE(static_cast<unsigned char>(pixels[i + 2]), 5) << "pixel " << i / 3;
    }
}

// The first frame of `source` through each chain of filters, as RGBA bytes, from one
// ffmpeg run; an empty frame where ffmpeg fails.
std::vector<QByteArray> rgbaThrough(const std::string& source, const std::vector<Strings>& chains) {
    QTemporaryDir dir;
    // The graph has the same shape as in `expectAccepted`, but its branches end in RGBA so that
    // the alpha a key filter sets can be read back.
    std::string graph = "[0:v]split=" + std::to_string(chains.size());
    for (std::size_t i = 0; i < chains.size(); ++i) graph += "[s" + std::to_string(i) + "]";
    std::vector<std::string> output;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const std::string n = std::to_string(i);
        graph += ";[s" + n + "]";
        // An empty chain leaves just the format filter, which gives the untouched source as a
        // reference.
        for (const std::string& filter : chains[i]) graph += filter + ",";
        graph += "format=rgba[o" + n + "]";
        output.insert(output.end(), {"-map", "[o" + n + "]", "-frames:v", "1", "-f", "rawvideo",
                                     "file:frame" + n + ".rgba"});
    }
    const CommandResult run = runGraph(graph, output, dir.path().toStdString(), source);
    // A non-fatal check, because the fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_EQ(run.code, 0) << graph << "\n" << stderrExcerpt(run.stderr);
    std::vector<QByteArray> frames;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        QFile frame(dir.filePath(QString("frame%1.rgba").arg(i)));
        // A file that cannot be opened still adds an empty entry, so frame i stays the result of
        // chain i. Callers find the gap when they check the size.
        frames.push_back(frame.open(QIODevice::ReadOnly) ? frame.readAll() : QByteArray());
    }
    return frames;
}

TEST(FiltersFfmpeg, EachWheelMovesItsOwnThirdOfTheGreyRamp) {
    // Lightness x / 127 across, as limited-range video carries a grey ramp.
    const std::string ramp =
        "nullsrc=s=128x96:d=0.2,format=yuv420p,geq=lum='16+X*219/127':cb=128:cr=128";
    const auto at = [](const QByteArray& frame, int x, int c) {
        // Reads row 48 of 96. The ramp changes only across the picture, so one row away from the
        // edges stands for all.
        return static_cast<unsigned char>(frame[(48 * 128 + x) * 4 + c]);
    };
    const struct {
        const char* wheel;
        double from, to;  // its own third of the lightness range
    } wheels[] = {{"shadows", 0, 1 / 3.0}, {"mids", 1 / 3.0, 2 / 3.0}, {"highs", 2 / 3.0, 1}};
    // Each hue with the channel it names: the one it pushes up most.
    const struct {
        double hue;
        int channel;
    } hues[] = {{0, 0}, {120, 1}, {240, 2}, {60, 0}, {200, 2}, {300, 0}};
    struct Case {
        Json grade;
        double from, to;
        int channel;
        double push;  // the largest push, in levels
    };
    std::vector<Case> cases;
    std::vector<Strings> chains{{}};  // the ungraded ramp first
    for (const auto& wheel : wheels)
        for (const double amount : {0.25, 0.5, 1.0})
            for (const auto& hue : hues) {
                const Json grade = {{std::string(wheel.wheel) + "Amount", amount},
                                    {std::string(wheel.wheel) + "Hue", hue.hue}};
                // An amount of 1 gives a push of 0.35 * 255 = 89.25 levels, and 0.25 gives about
                // 22.3.
                cases.push_back({grade, wheel.from, wheel.to, hue.channel, amount * 0.35 * 255});
                chains.push_back(colorFilters(grade));
            }
    // Three wheels, three amounts and six hues make 54 graded chains, plus the plain ramp, all in
    // one ffmpeg run.
    const std::vector<QByteArray> frames = rgbaThrough(ramp, chains);
    const QByteArray& plain = frames.front();
    ASSERT_EQ(plain.size(), 128 * 96 * 4);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(toJsonText(c.grade, 0));
        // Shifted by one because the ungraded ramp takes the first place in `chains`.
        const QByteArray& graded = frames[i + 1];
        ASSERT_EQ(graded.size(), plain.size());
        // The named channel's mean rise in each third, and where it rises most.
        std::array<double, 3> mean{};
        std::array<int, 3> count{};
        int peak = 0;
        int peakX = 0;
        for (int x = 0; x < 128; ++x) {
            const int rise = at(graded, x, c.channel) - at(plain, x, c.channel);
            // Columns 0 to 42 fall in the first third, 43 to 85 in the second and 86 to 127 in the
            // last.
            const auto third = static_cast<std::size_t>(std::min(2, x * 3 / 128));
            mean[third] += rise;
            ++count[third];
            // The strict comparison keeps the leftmost column of a flat top, so on a plateau the
            // peak is placed at its darker end.
            if (rise > peak) {
                peak = rise;
                peakX = x;
            }
        }
        for (std::size_t t = 0; t < 3; ++t) mean[t] /= count[t];
        // Adding 0.5 rounds to the nearest index, so a start of 1 / 3.0 gives 1 and 2 / 3.0 gives
        // 2, whatever the floating-point error.
        const auto own = static_cast<std::size_t>(c.from * 3 + 0.5);
        const double lightness = peakX / 127.0;
        EXPECT_GE(lightness, c.from) << "peaks at " << lightness;
        EXPECT_LE(lightness, c.to) << "peaks at " << lightness;
        // Near white a rise is cut short where the channel reaches full scale.
        EXPECT_GE(peak, c.push * 0.6) << "pushes too little";
        for (std::size_t t = 0; t < 3; ++t) {
            if (t == own) continue;
            // The other thirds may move by at most a third of the wheel's own mean rise. The
            // absolute value makes a drop there count as much as a rise.
            EXPECT_LE(std::abs(mean[t]), mean[own] / 3)
                << "third " << t << " moves " << mean[t] << " against " << mean[own];
        }
    }
}

TEST(FiltersFfmpeg, DefaultChromaKeyRemovesGreensAndKeepsNeutralsOpaque) {
    const std::string card = "nullsrc=s=320x180:d=0.2," + test::keyCardFilters();
    // Only the colour is given, so the effect's default values for everything else are what is
    // being tested.
    const auto keyed = [](const char* colour) {
        Strings warnings;
        return effectFilters(Json::array({{{"type", "chroma"}, {"params", {{"color", colour}}}}}),
                             "c1", warnings);
    };
    // A green key, and a blue one under which nothing on the card is near the key.
    const std::vector<QByteArray> frames = rgbaThrough(card, {keyed("#00FF00"), keyed("#0000FF")});
    ASSERT_EQ(frames.size(), 2u);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const QByteArray& frame = frames[k];
        ASSERT_EQ(frame.size(), 320 * 180 * 4);
        for (int i = 0; i < test::KEY_CARD_PATCHES; ++i) {
            const test::KeyPatch& patch = test::KEY_CARD[i];
            SCOPED_TRACE(std::string(k == 0 ? "green key, " : "blue key, ") + patch.what);
            // The patch's inside: the filter averages a pixel's chroma neighbours.
            int lowest = 255;
            int highest = 0;
            for (int y = test::keyPatchY(i) + 6; y < test::keyPatchY(i) + test::KEY_PATCH_SIDE - 6;
                 ++y)
                for (int x = test::keyPatchX(i) + 6;
                     x < test::keyPatchX(i) + test::KEY_PATCH_SIDE - 6; ++x) {
                    // Alpha is the fourth byte of each RGBA pixel, and a row is 320 pixels wide.
                    const int alpha = static_cast<unsigned char>(frame[(y * 320 + x) * 4 + 3]);
                    lowest = std::min(lowest, alpha);
                    highest = std::max(highest, alpha);
                }
            if (k == 0 && patch.kind == test::KeyPatch::GREEN) {
                // A highest alpha of 0 means that every pixel inside the patch is fully
                // transparent.
                EXPECT_EQ(highest, 0) << "a green left visible";
            } else {
                // A lowest alpha of 255 means that every pixel is fully opaque. This branch also
                // takes the green patches under the blue key, so a filter that removed green
                // whatever key it was given would fail here.
                EXPECT_EQ(lowest, 255) << "turned see-through";
            }
        }
    }
}

}  // namespace
}  // namespace reelmint
