// Checks that the installed ffmpeg and ffprobe offer what the editor's command lines rely
// on, so a missing encoder, filter or option fails here rather than in a user's export.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/numbers.h"
#include "platform/command_runner.h"
#include "platform/process_command_runner.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Sources for ffmpeg's lavfi input, used after -i and also as the head of a filter graph. This one
// gives 64x48 pixels at 10 frames a second for half a second, so 5 frames.
const char* const VIDEO = "testsrc2=s=64x48:r=10:d=0.5";
// sine makes one channel, and aformat turns it into stereo. Half a second at 48000 Hz is 24000
// samples per channel, the size the looped audio graph repeats.
const char* const AUDIO = "sine=f=440:sample_rate=48000:d=0.5,aformat=channel_layouts=stereo";

// Blocks until the program has ended, with a limit of 60 seconds. The runner is built without a
// lookup of its own, so bare names such as "ffmpeg" go through its default one. No abort signal is
// passed.
CommandResult runSidecar(std::string program, std::vector<std::string> args,
                         std::optional<std::string> cwd = std::nullopt,
                         StdoutCallback onStdout = nullptr) {
    static ProcessCommandRunner runner;
    return runUntilDone(runner.run(std::move(program), std::move(args), nullptr, std::move(cwd),
                                   std::move(onStdout)),
                        std::chrono::seconds(60));
}

CommandResult ffmpeg(std::vector<std::string> args, std::optional<std::string> cwd = std::nullopt,
                     StdoutCallback onStdout = nullptr) {
    // The common options go in front, so a caller's list can end with its output path. With
    // -loglevel error, stderr holds errors alone, which is why a test may demand that it be empty.
    args.insert(args.begin(), {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"});
    return runSidecar("ffmpeg", std::move(args), std::move(cwd), std::move(onStdout));
}

// A failed run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. Output that does not parse gives a null Json, so callers check for the keys they need
// before reading them.
Json probeJson(const std::string& path) {
    const CommandResult r = runSidecar(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    EXPECT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
    return parseJson(r.stdout).value_or(Json());
}

// Gives the first stream of the type, or null. The pointer leads into `probe`, so the caller must
// keep that object alive and unchanged while using it.
const Json* streamOf(const Json& probe, const std::string& type) {
    if (!probe.contains("streams")) return nullptr;
    for (const Json& s : probe["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// Names in the second column of ffmpeg's -encoders / -muxers tables.
std::set<std::string> listedNames(const std::string& table) {
    std::set<std::string> names;
    std::istringstream lines(table);
    std::string line;
    // The tables open with a legend that explains the flags. Rows count only below the dashed
    // rule, or words of the legend would be taken for names.
    bool body = false;
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::string flags, name;
        cols >> flags >> name;
        // The rule may be longer in one table than in another, so two leading dashes are enough to
        // recognise it.
        if (flags.rfind("--", 0) == 0) {
            body = true;
            continue;
        }
        if (!body || name.empty()) continue;
        // One row can carry several names joined by commas: "x,y" adds x and y, so either can be
        // looked up.
        std::istringstream parts(name);
        std::string part;
        while (std::getline(parts, part, ',')) names.insert(part);
    }
    return names;
}

TEST(FfmpegCapabilities, OffersTheEncodersAndMuxers) {
    // Being listed shows only that a name was built in. Whether the encoders also take the options
    // in use is left to the tests that run them.
    const struct {
        const char* table;
        std::vector<std::string> needed;
    } lists[] = {
        {"-encoders", {"libx264", "aac", "pcm_s16le", "libmp3lame", "png", "mjpeg", "rawvideo"}},
        {"-muxers", {"mp4", "wav", "mp3", "image2", "rawvideo", "null"}},
    };
    for (const auto& list : lists) {
        const CommandResult r = runSidecar("ffmpeg", {"-hide_banner", list.table});
        ASSERT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
        const std::set<std::string> have = listedNames(r.stdout);
        for (const std::string& name : list.needed)
            EXPECT_TRUE(have.count(name)) << list.table << " lacks " << name;
    }
}

// Each graph uses the filters with the options the command builders write.
TEST(FfmpegCapabilities, RunsTheFiltersWithTheOptionsUsed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A two-point identity cube for lut3d, and a caption file with its font folder for ass.
    QFile cube(dir.filePath("identity.cube"));
    ASSERT_TRUE(cube.open(QIODevice::WriteOnly));
    // Size 2 asks for 2 * 2 * 2 = 8 rows, with red changing fastest. Each row repeats the
    // coordinates of its own corner, so every colour maps to itself.
    cube.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    cube.close();
    // QFile::copy does not create folders, so "fonts" has to exist first. The copy also makes the
    // test depend on DejaVu Sans being installed at exactly this path.
    QDir(dir.path()).mkpath("fonts");
    ASSERT_TRUE(QFile::copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                            dir.filePath("fonts/DejaVuSans.ttf")));
    QFile ass(dir.filePath("cap_band0.ass"));
    ASSERT_TRUE(ass.open(QIODevice::WriteOnly));
    // PlayResX and PlayResY equal the 64x48 frame, so nothing is scaled. The line of text lasts
    // from 0 to 0.5 s, the whole clip, and its style names the font copied above.
    ass.write(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment\n"
        "Style: Default,DejaVu Sans,12,&H00FFFFFF,2\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:00.50,Default,Hi\n");
    ass.close();

    // std::string copies, because + cannot join two char pointers.
    const std::string v = VIDEO;
    const std::string a = AUDIO;
    // Each graph brings its own source and ends in [out], so no -i is needed. Single quotes inside
    // a graph keep the commas of an expression from being read as the start of the next filter.
    // identity.cube, cap_band0.ass and fonts are relative names, found because ffmpeg runs in the
    // temporary folder, and so no path has to be escaped.
    const struct {
        // Shown by SCOPED_TRACE, to tell which graph ffmpeg refused.
        const char* name;
        // In "fit", 64x48 grows to 80x60, is cropped to 64x48, padded back to 80x60 with an offset
        // of 8 and 6, and cropped again to 80 * 0.8 = 64 by 60 * 0.8 = 48. In "dip", the alpha is
        // 255 * clip(2 * T / 0.5, 0, 1), so it is full at T = 0.25. In "blend mode", multiply
        // covers the whole frame, and the top picture's own alpha, taken out and merged back,
        // limits the result to where that picture lies.
        std::string graph;
    } graphs[] = {
        {"scale", v + ",scale=32:24:flags=lanczos,scale=w='max(2,round((40)/2)*2)':"
                      "h='max(2,round((30)/2)*2)':force_original_aspect_ratio=decrease:"
                      "force_divisible_by=2:eval=frame[out]"},
        {"fit", v + ",setsar=1,scale=80:60:force_original_aspect_ratio=increase,crop=64:48,"
                    "pad=80:60:(ow-iw)/2:(oh-ih)/2:color=black@0,crop=iw*0.8:ih*0.8:iw*0.1:"
                    "ih*0.1,hflip,vflip,fps=30,setpts=(PTS-STARTPTS)/1.5+0.2/TB[out]"},
        {"freeze", v + ",tpad=start_mode=clone:start_duration=0.2:stop_mode=clone:"
                       "stop_duration=0.2[out]"},
        {"rotate and opacity",
         v + ",format=yuva420p,rotate=a='(15)*PI/180':c=black@0:ow=iw:oh=ih,"
             "colorchannelmixer=aa=0.5,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':"
             "a='alpha(X,Y)*clip((0.5),0,1)'[out]"},
        {"glow", v + ",split=2[ga][gb];[gb]lutyuv=y='if(gt(val,200),val,16)':u=128:v=128,"
                     "gblur=sigma=3[gbl];[ga][gbl]blend=c0_mode=screen:c0_opacity=0.4[out]"},
        {"dip",
         "color=c=black:s=64x48:r=10:d=0.5,format=rgba,geq=r='0':g='0':b='0':"
         "a='255*clip(2*(T-0)/0.5,0,1)'[dip];" +
             v +
             "[base];[base][dip]overlay=x=0:y=0:enable='between(t,0,0.5)':"
             "eof_action=pass[out]"},
        {"blend mode",
         v + ",split=2[ca][cb];color=c=black@0:s=64x48:r=10:d=0.5,format=rgba[ct];"
             "testsrc=s=32x24:r=10:d=0.5,format=rgba[top0];[ct][top0]overlay=x=4:y=4:"
             "enable='between(t,0,0.5)':shortest=0:eof_action=pass[top];[top]split=2[ta][tb];"
             "[ca]format=rgba[caf];[caf][ta]blend=all_mode=multiply:shortest=1[blr];"
             "[tb]alphaextract[bal];[blr][bal]alphamerge[brg];"
             "[cb][brg]overlay=x=0:y=0:eof_action=pass[out]"},
        {"grade", v + ",exposure=exposure=0.5,eq=brightness=0.1:contrast=1.1:saturation=1.2:"
                      "gamma=1.1,colortemperature=temperature=5000.0,colorbalance=gm=0.1,"
                      "vibrance=intensity=0.3,colorlevels=rimin=0.2:gimin=0.2:bimin=0.2:"
                      "rimax=0.8:gimax=0.8:bimax=0.8:romin=0:gomin=0:bomin=0:romax=1:gomax=1:"
                      "bomax=1,lutrgb=r='val+0.5+17.85-17.85*clip((val/255-0.208333)*4,0,1)*"
                      "clip((val/255-0.208333)*4,0,1)*(3-2*clip((val/255-0.208333)*4,0,1))':"
                      "g='val':b='val',"
                      "curves=master='0/0 0.2/0.25 0.8/0.75 1/1',lut3d=file=identity.cube[out]"},
        {"effects", v + ",gblur=sigma=8,hqdn3d=4,unsharp=luma_msize_x=5:luma_msize_y=5:"
                        "luma_amount=1,noise=alls=15:allf=t,vignette=angle=0.4712,tmix=frames=3,"
                        "chromakey=color=0xAD2A1A:similarity=0.2220:blend=0.0740:yuv=1[out]"},
        {"captions", v + ",ass=f=cap_band0.ass:fontsdir=fonts[out]"},
        {"branding", v + "[main];color=c=white@0.5:s=64x48:d=0.5,format=rgba[wm0];"
                         "[wm0]scale=32:24[wm];[main][wm]overlay=0:0:format=auto[branded];"
                         "[branded]fps=30,format=yuv420p,setsar=1[mainv];"
                         "testsrc=s=32x24:r=25:d=0.3,scale=64:48:flags=lanczos,fps=30,"
                         "format=yuv420p,setsar=1[ecv];[mainv][ecv]concat=n=2:v=1:a=0[out]"},
        {"clip audio", a + ",asetpts=PTS-STARTPTS,atempo=0.5,atempo=2.0,adelay=100|100,"
                           "volume=1.0000,volume='0.5+0.5*t':eval=frame,"
                           "afade=t=in:st=0:d=0.005,afade=t=out:st=0.4:d=0.05[out]"},
        {"looped audio", a + ",aresample=48000,aloop=loop=-1:size=24000,atrim=duration=1.5,"
                             "asetpts=PTS-STARTPTS[out]"},
        {"audio effects", a + ",afftdn=nr=12.00,bass=g=3,treble=g=-2,"
                              "acompressor=threshold=0.125893:ratio=4.00,"
                              "aecho=0.8:0.9:1000:0.450,aformat=channel_layouts=stereo,"
                              "pan=stereo|c0=1*c0|c1=0.5*c1,loudnorm=I=-14.0[out]"},
        {"mix", a + "[a0];sine=f=220:sample_rate=48000:d=0.3,aformat=channel_layouts=stereo[a1];"
                    "[a0][a1]amix=inputs=2:normalize=0[amix];[amix]apad[out]"},
    };
    // The lutrgb step in "grade" adds 17.85 to dark red values and fades that out along a smooth
    // curve: the ramp begins at 0.208333 * 255, about 53, and ends a quarter of the range later,
    // about 117, above which nothing is added. In "looped audio", 24000 samples are half a second,
    // so the 1.5 s cut holds three passes of an endless loop.
    for (const auto& g : graphs) {
        SCOPED_TRACE(g.name);
        // apad in the "mix" graph adds silence without end, so -t 2 is what lets that run finish.
        // The null output drops the frames: the test asks whether a graph is accepted and runs,
        // not what it looks like.
        const CommandResult r =
            ffmpeg({"-filter_complex", g.graph, "-map", "[out]", "-t", "2", "-f", "null", "-"},
                   dir.path().toStdString());
        EXPECT_EQ(r.code, 0) << stderrExcerpt(r.stderr, 500);
    }
}

TEST(FfmpegCapabilities, EncodesMp4WithProgressBlocksOnStdout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = dir.filePath("out.mp4").toStdString();
    QFile stale(QString::fromStdString(out));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an earlier attempt");  // -y must overwrite it
    stale.close();

    // Counts the callback's calls, to show that progress is also streamed and not just present in
    // the final result.
    int chunks = 0;
    // Calls runSidecar directly, since this run needs its own log level and -nostats. -progress
    // pipe:1 claims stdout for the progress lines, which works because the media goes to a file.
    const CommandResult r = runSidecar("ffmpeg",
                                       {"-y",
                                        "-hide_banner",
                                        "-loglevel",
                                        "warning",
                                        "-nostats",
                                        "-progress",
                                        "pipe:1",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=s=64x48:r=30:d=1",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=f=440:sample_rate=48000:d=1",
                                        "-map",
                                        "0:v",
                                        "-map",
                                        "1:a",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-crf",
                                        "23",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-ar",
                                        "48000",
                                        "-ac",
                                        "2",
                                        "-movflags",
                                        "+faststart",
                                        out},
                                       std::nullopt, [&](const std::string&) { ++chunks; });
    ASSERT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
    EXPECT_GE(chunks, 1);

    // Blocks of key=value lines, each closed by a progress= line; the last says "end".
    std::istringstream lines(r.stdout);
    std::string line;
    // Starts with one empty block, and each progress= line closes the current block and opens a
    // new one. Two reports, the second with progress=end, therefore leave two filled blocks and an
    // empty third, which is checked and removed below.
    std::vector<std::set<std::string>> blocks(1);
    std::string lastProgress;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may contain another one.
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        const std::string key = line.substr(0, eq);
        blocks.back().insert(key);
        if (key == "progress") {
            lastProgress = line.substr(eq + 1);
            blocks.emplace_back();
        }
    }
    EXPECT_EQ(lastProgress, "end");
    EXPECT_TRUE(blocks.back().empty());  // nothing after the closing progress line
    blocks.pop_back();
    // With no blocks the loop below would check nothing and still pass.
    ASSERT_FALSE(blocks.empty());
    for (const auto& block : blocks)
        for (const char* key : {"frame", "out_time_us", "out_time", "speed", "progress"})
            EXPECT_TRUE(block.count(key)) << "progress block lacks " << key;

    // Fast start: the index comes before the media data.
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Looks for the box names in the raw bytes. Without -movflags +faststart, ffmpeg writes moov
    // after mdat, because the index is complete only once all the media has been written.
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.indexOf("mdat"), 0);
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));

    const Json probe = probeJson(out);
    ASSERT_TRUE(probe.contains("format"));
    // ffprobe writes durations and the sample rate as JSON text but width, height and channels as
    // numbers, hence parseNumber here and the mix of "48000" and 64 below.
    const auto duration = parseNumber(probe["format"].value("duration", ""));
    ASSERT_TRUE(duration);
    // The length need not be exactly 1 s: AAC works in frames of 1024 samples, and 48000 / 1024 =
    // 46.875 is not a whole number.
    EXPECT_NEAR(*duration, 1.0, 0.1);
    const Json* video = streamOf(probe, "video");
    const Json* audio = streamOf(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    // The default passed to value() also sets the type that is read, and a missing key yields 0,
    // which fails the comparison.
    EXPECT_EQ(video->value("width", 0), 64);
    EXPECT_EQ(video->value("height", 0), 48);
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
    EXPECT_TRUE(parseNumber(video->value("duration", "")));
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_EQ(audio->value("sample_rate", ""), "48000");
    EXPECT_EQ(audio->value("channels", 0), 2);

    // Only the acceptance of each preset name matters here, so the short clip is encoded into the
    // null output.
    for (const char* preset : {"ultrafast", "veryfast", "fast", "medium"}) {
        const CommandResult enc =
            ffmpeg({"-f", "lavfi", "-i", VIDEO, "-c:v", "libx264", "-preset", preset, "-crf", "28",
                    "-pix_fmt", "yuv420p", "-f", "null", "-"});
        EXPECT_EQ(enc.code, 0) << preset << ": " << stderrExcerpt(enc.stderr);
    }
}

TEST(FfmpegCapabilities, WritesWavMp3StillsAndRawFrames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The two stills name no encoder, so ffmpeg picks one from the file extension, and the codec
    // that ffprobe reports shows whether it picked the expected one. For a.wav the codec is set
    // explicitly.
    const struct {
        const char* file;
        std::vector<std::string> args;
        const char* codec;
    } outputs[] = {
        {"a.wav",
         {"-f", "lavfi", "-i", AUDIO, "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"},
         "pcm_s16le"},
        {"a.mp3", {"-f", "lavfi", "-i", AUDIO, "-c:a", "libmp3lame"}, "mp3"},
        {"s.png", {"-f", "lavfi", "-i", VIDEO, "-frames:v", "1"}, "png"},
        {"s.jpg", {"-f", "lavfi", "-i", VIDEO, "-frames:v", "1", "-q:v", "4"}, "mjpeg"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.file);
        const std::string path = dir.filePath(o.file).toStdString();
        std::vector<std::string> args = o.args;
        // Options apply to the file that follows them, so the output path must come last.
        args.push_back(path);
        const CommandResult r = ffmpeg(args);
        ASSERT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
        const Json probe = probeJson(path);
        // Checked with ASSERT because the next line takes element 0 of a constant array, which
        // must exist.
        ASSERT_TRUE(probe.contains("streams") && !probe["streams"].empty());
        EXPECT_EQ(probe["streams"][0].value("codec_name", ""), o.codec);
    }
    const std::string raw = dir.filePath("frames.rgb").toStdString();
    const CommandResult r = ffmpeg(
        {"-f", "lavfi", "-i", VIDEO, "-frames:v", "2", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    ASSERT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
    // rgb24 takes 3 bytes per pixel and rawvideo adds no header, so a frame is 64 * 48 * 3 = 9216
    // bytes and two frames are 18432.
    EXPECT_EQ(QFileInfo(QString::fromStdString(raw)).size(), 64 * 48 * 3 * 2);
}

TEST(FfmpegCapabilities, FailsWithNonZeroExitAndTheCauseFirst) {
    // Goes around ffmpeg(), so -loglevel error is absent and stderr carries what ffmpeg prints by
    // default.
    const CommandResult r =
        runSidecar("ffmpeg", {"-hide_banner", "-i", "/nonexistent/clip.mp4", "-f", "null", "-"});
    EXPECT_NE(r.code, 0);
    // The excerpt is limited to 160, and both the path and the cause must still be in it.
    const std::string excerpt = stderrExcerpt(r.stderr, 160);
    EXPECT_NE(excerpt.find("/nonexistent/clip.mp4"), std::string::npos) << excerpt;
    EXPECT_NE(excerpt.find("No such file"), std::string::npos) << excerpt;
}

// Media fixtures of every accepted extension, made with ffmpeg and read back by it.
TEST(FfmpegCapabilities, DecodesEveryAcceptedMediaFormat) {
    // Two inputs and no -map: ffmpeg then chooses one video and one audio stream for the output by
    // itself.
    const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=0.3",
                                         "-f", "lavfi", "-i", "sine=sample_rate=48000:d=0.3"};
    const std::vector<std::string> still = {"-f", "lavfi", "-i", VIDEO, "-frames:v", "1"};
    const std::vector<std::string> sound = {"-f", "lavfi", "-i", AUDIO};
    // Takes the base list by value, so the shared lists stay unchanged from row to row.
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    // Rows that name no encoder rely on ffmpeg's default for the extension, so they also check
    // that such a default exists in this build.
    const struct {
        const char* ext;
        std::vector<std::string> args;
    } formats[] = {
        {"mp4", with(av, h264)},
        {"m4v", with(av, h264)},
        {"mov", with(av, h264)},
        {"webm", with(av, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"})},
        {"mkv", with(av, h264)},
        {"avi", av},
        {"png", still},
        {"jpg", still},
        {"jpeg", still},
        {"gif", still},
        {"webp", with(still, {"-c:v", "libwebp"})},
        {"bmp", still},
        {"avif", with(still, {"-c:v", "libaom-av1", "-still-picture", "1", "-cpu-used", "8"})},
        {"tif", still},
        {"tiff", still},
        {"mp3", sound},
        {"wav", sound},
        {"m4a", sound},
        {"aac", sound},
        {"flac", sound},
        {"ogg", sound},
        {"oga", sound},
        {"opus", sound},
        {"aiff", sound},
        {"aif", sound},
        {"aifc", sound},
        {"caf", sound},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string path = test::testMedia().make(std::string("format.") + f.ext, f.args);
        // -xerror makes ffmpeg stop with a failure on an error it would otherwise step over.
        const CommandResult read = ffmpeg({"-xerror", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(read.code, 0) << stderrExcerpt(read.stderr);
        // ffmpeg() lets errors alone through to stderr, so any text here is a complaint about the
        // file, even if the exit code is 0.
        EXPECT_EQ(read.stderr, "");
    }
}

// ffmpeg 5.1 has no HEIF still reader (the still is not in a moov box), so HEIC and HEIF
// stills reach it only as the PNG heif-convert makes of them. Enable once it reads them.
TEST(FfmpegCapabilities, DISABLED_DecodesHeifStills) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string png = dir.filePath("s.png").toStdString();
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1", png}).code, 0);
    for (const char* ext : {"heic", "heif"}) {
        SCOPED_TRACE(ext);
        const std::string still = dir.filePath(QStringLiteral("s.") + ext).toStdString();
        // heif-enc is no sidecar, so this runner gets its own lookup, which places any bare name
        // in /usr/bin.
        ProcessCommandRunner anyProgram([](std::string_view name) {
            return ProgramLocation{"/usr/bin/" + std::string(name), {}};
        });
        const CommandResult made =
            runUntilDone(anyProgram.run("heif-enc", {"-q", "50", "-o", still, png}));
        // A program that cannot be started gives code -1, so a missing heif-enc ends up here too.
        // GTEST_SKIP returns from the test, so the second extension is not tried either.
        if (made.code != 0) GTEST_SKIP() << "heif-enc (libheif-examples) is needed for the fixture";
        const CommandResult read = ffmpeg({"-i", still, "-frames:v", "1", "-f", "null", "-"});
        EXPECT_EQ(read.code, 0) << stderrExcerpt(read.stderr);
    }
}

TEST(FfprobeCapabilities, AnswersRotationAndBareCsvValues) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plain = test::testMedia().make(
        "plain.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=0.5", "-f", "lavfi", "-i",
         "sine=sample_rate=48000:d=0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    const std::string rotated = dir.filePath("rotated.mp4").toStdString();
    // -c copy leaves the encoded frames alone, so the rotation lives in the container alone and
    // ffprobe has to report it from there, as side data of the stream.
    ASSERT_EQ(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}).code, 0);

    const Json probe = probeJson(rotated);
    const Json* video = streamOf(probe, "video");
    ASSERT_TRUE(video);
    // Stays 0 if no side data entry has a numeric rotation, and the check below then fails.
    double rotation = 0;
    for (const Json& side : video->value("side_data_list", Json::array()))
        if (side.contains("rotation") && side["rotation"].is_number())
            rotation = side["rotation"].get<double>();
    // A quarter turn may be reported as 90 or -90 depending on the direction in which it is
    // counted, so the sign is left out.
    EXPECT_EQ(std::abs(rotation), 90.0);

    // The audio stream has index 1 because the video comes first in plain.mp4. The p=0 in the csv
    // format drops the section name, so the size is "64,48" and not "stream,64,48".
    const struct {
        std::vector<std::string> args;
        std::string expected;  // empty: a number is expected
    } queries[] = {
        {{"-show_entries", "format=duration"}, ""},
        {{"-select_streams", "a", "-show_entries", "stream=index"}, "1\n"},
        {{"-select_streams", "v", "-show_entries", "stream=index"}, "0\n"},
        {{"-select_streams", "v:0", "-show_entries", "stream=width,height"}, "64,48\n"},
    };
    for (const auto& q : queries) {
        std::vector<std::string> args = {"-v", "error"};
        args.insert(args.end(), q.args.begin(), q.args.end());
        args.insert(args.end(), {"-of", "csv=p=0", plain});
        const CommandResult r = runSidecar("ffprobe", args);
        ASSERT_EQ(r.code, 0) << stderrExcerpt(r.stderr);
        if (q.expected.empty()) {
            // Must stop the test on empty output, since size() - 1 below would wrap around to a
            // huge number.
            ASSERT_FALSE(r.stdout.empty());
            // Cuts off the newline at the end, so that the number alone is parsed.
            EXPECT_TRUE(parseNumber(r.stdout.substr(0, r.stdout.size() - 1))) << r.stdout;
        } else {
            EXPECT_EQ(r.stdout, q.expected);
        }
    }
}

}  // namespace
}  // namespace reelmint
