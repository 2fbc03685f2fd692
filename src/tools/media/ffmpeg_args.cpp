/*
 * Checks an ffmpeg argument list against lists of accepted options, formats and filters, and
 * replaces its {inN} placeholders with input paths. refuseFfmpegArgs walks the arguments once,
 * looks up each option's kind and passes graph values to refuseGraph, which hands subtitle filters
 * on to refuseSubtitleOptions. The first refusal found is returned as text. unknownPlaceholders
 * separately reports the words that stand for no input. substituteFfmpegArgs repeats none of these
 * checks and relies on both having passed for the same arguments.
 */
#include "tools/media/ffmpeg_args.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "lib/filter_graph.h"
#include "lib/json.h"
#include "lib/paths.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// Decides whether an option consumes the next argument and how that value is tested. Flag takes
// none. Value gets the general test for placeholders and locations, Input must be one {inN},
// Format must be in OUTPUT_FORMATS, and Graph is parsed filter by filter.
enum class OptionKind { Flag, Value, Input, Format, Graph };

// Options that read or write nothing but the command's own inputs and output. The key is the
// option's name without its stream specifier ("c" for "-c:v").
const std::map<std::string, OptionKind, std::less<>>& knownOptions() {
    // Built once, on the first call. The transparent less<> lets find take a string_view without
    // creating a string.
    static const std::map<std::string, OptionKind, std::less<>> table = [] {
        std::map<std::string, OptionKind, std::less<>> t;
        // The kind has to agree with how ffmpeg reads the option, or the arguments after it are
        // misread. If crf stood here, the 23 of "-crf 23" would be taken for an output name and
        // refused.
        for (const char* flag : {"y", "an", "vn", "sn", "dn", "shortest", "hide_banner", "nostdin",
                                 "copyts", "start_at_zero", "nostats", "stats", "accurate_seek",
                                 "noaccurate_seek", "autorotate", "noautorotate", "re"})
            t.emplace(flag, OptionKind::Flag);
        // Each of these takes exactly one value. An option whose value ffmpeg opens as a file does
        // not belong here, because namesLocation recognises paths and protocols but lets a bare
        // word such as notes.txt through.
        for (const char* value : {"c",
                                  "codec",
                                  "vcodec",
                                  "acodec",
                                  "scodec",
                                  "b",
                                  "ab",
                                  "vb",
                                  "crf",
                                  "cq",
                                  "qp",
                                  "preset",
                                  "tune",
                                  "profile",
                                  "level",
                                  "g",
                                  "keyint_min",
                                  "bf",
                                  "sc_threshold",
                                  "r",
                                  "s",
                                  "aspect",
                                  "pix_fmt",
                                  "ar",
                                  "ac",
                                  "sample_fmt",
                                  "channel_layout",
                                  "ss",
                                  "sseof",
                                  "t",
                                  "to",
                                  "itsoffset",
                                  "itsscale",
                                  "stream_loop",
                                  "loop",
                                  "framerate",
                                  "frames",
                                  "vframes",
                                  "aframes",
                                  "q",
                                  "qscale",
                                  "qmin",
                                  "qmax",
                                  "maxrate",
                                  "minrate",
                                  "bufsize",
                                  "map",
                                  "map_metadata",
                                  "map_chapters",
                                  "metadata",
                                  "disposition",
                                  "movflags",
                                  "fps_mode",
                                  "vsync",
                                  "async",
                                  "threads",
                                  "filter_threads",
                                  "tag",
                                  "strict",
                                  "loglevel",
                                  "v",
                                  "avoid_negative_ts",
                                  "fflags",
                                  "max_muxing_queue_size",
                                  "deadline",
                                  "cpu-used",
                                  "speed",
                                  "row-mt",
                                  "lossless",
                                  "compression_level",
                                  "quality",
                                  "update",
                                  "final_delay",
                                  "start_number",
                                  "color_primaries",
                                  "color_trc",
                                  "colorspace",
                                  "color_range",
                                  "force_key_frames",
                                  "timecode",
                                  "id3v2_version",
                                  "write_id3v1",
                                  "vbr",
                                  "application"})
            t.emplace(value, OptionKind::Value);
        t.emplace("i", OptionKind::Input);
        t.emplace("f", OptionKind::Format);
        // Values of these options are written in filter graph syntax, so the plain location test
        // would not understand their quoting, labels and separators.
        for (const char* graph : {"vf", "af", "filter", "filter_complex", "lavfi"})
            t.emplace(graph, OptionKind::Graph);
        return t;
    }();
    return table;
}

// Muxers that write exactly the one file they are given.
const std::set<std::string, std::less<>> OUTPUT_FORMATS{
    "mp4",  "mov",  "ipod", "matroska",       "webm",       "avi",    "mp3",  "wav",  "ogg",
    "oga",  "opus", "flac", "adts",           "ac3",        "image2", "apng", "gif",  "mjpeg",
    "webp", "srt",  "ass",  "webvtt",         "ffmetadata", "mpegts", "h264", "hevc", "rawvideo",
    "null", "aiff", "wv",   "mkvtimestamp_v2"};

// Output extensions whose guessed muxer writes more files than the one named.
const std::set<std::string, std::less<>> MULTI_FILE_EXTENSIONS{".m3u8", ".m3u", ".mpd", ".ism",
                                                               ".isml"};

// Filters that open nothing by name (no file, device, plugin or network option).
const std::set<std::string, std::less<>> SAFE_FILTERS{"scale",
                                                      "crop",
                                                      "pad",
                                                      "overlay",
                                                      "hstack",
                                                      "vstack",
                                                      "xstack",
                                                      "trim",
                                                      "atrim",
                                                      "setpts",
                                                      "asetpts",
                                                      "fps",
                                                      "format",
                                                      "aformat",
                                                      "concat",
                                                      "amix",
                                                      "amerge",
                                                      "volume",
                                                      "afade",
                                                      "fade",
                                                      "rotate",
                                                      "transpose",
                                                      "hflip",
                                                      "vflip",
                                                      "eq",
                                                      "colorchannelmixer",
                                                      "hue",
                                                      "boxblur",
                                                      "gblur",
                                                      "avgblur",
                                                      "unsharp",
                                                      "split",
                                                      "asplit",
                                                      "null",
                                                      "anull",
                                                      "copy",
                                                      "setsar",
                                                      "setdar",
                                                      "drawbox",
                                                      "drawgrid",
                                                      "chromakey",
                                                      "colorkey",
                                                      "lutrgb",
                                                      "lutyuv",
                                                      "haldclut",
                                                      "zoompan",
                                                      "xfade",
                                                      "acrossfade",
                                                      "atempo",
                                                      "aresample",
                                                      "apad",
                                                      "adelay",
                                                      "loudnorm",
                                                      "dynaudnorm",
                                                      "highpass",
                                                      "lowpass",
                                                      "equalizer",
                                                      "acompressor",
                                                      "reverse",
                                                      "areverse",
                                                      "tpad",
                                                      "loop",
                                                      "aloop",
                                                      "select",
                                                      "aselect",
                                                      "showwaves",
                                                      "showspectrum",
                                                      "palettegen",
                                                      "paletteuse",
                                                      "tile",
                                                      "thumbnail",
                                                      "minterpolate",
                                                      "framerate",
                                                      "tblend",
                                                      "blend",
                                                      "colorbalance",
                                                      "vignette",
                                                      "noise",
                                                      "negate",
                                                      "edgedetect",
                                                      "deband",
                                                      "yadif",
                                                      "bwdif",
                                                      "color",
                                                      "nullsrc",
                                                      "anullsrc",
                                                      "sine",
                                                      "testsrc",
                                                      "testsrc2",
                                                      "smptebars",
                                                      "alphamerge",
                                                      "alphaextract",
                                                      "colorize",
                                                      "setrange",
                                                      "setparams",
                                                      "pan",
                                                      "channelsplit",
                                                      "join",
                                                      "silenceremove",
                                                      "aeval",
                                                      "geq",
                                                      "crossfeed",
                                                      "stereotools",
                                                      "framestep",
                                                      "deflicker",
                                                      "hqdn3d",
                                                      "nlmeans",
                                                      "smartblur",
                                                      "colorlevels",
                                                      "vibrance",
                                                      "exposure",
                                                      "monochrome",
                                                      "shuffleframes",
                                                      "untile",
                                                      "scroll",
                                                      "perspective",
                                                      "lenscorrection",
                                                      "convolution",
                                                      "sobel",
                                                      "showinfo"};

// The filters that read a subtitle file, and the options they may take beside it.
const std::set<std::string, std::less<>> SUBTITLE_FILTERS{"subtitles", "ass"};
// filename and f are left out because refuseSubtitleOptions treats them as the subtitle file
// itself. A name in neither group, such as fontsdir, is refused.
const std::set<std::string, std::less<>> SUBTITLE_OPTIONS{
    "force_style", "original_size", "charenc", "stream_index", "si", "alpha", "shaping"};

// Prefixes compared with the text before a value's first colon. They are needed beside the "://"
// test because forms such as pipe:1 or concat:a.ts|b.ts have no slashes. The lookup is done in
// lower case, so entries must be lower case too.
const std::set<std::string, std::less<>> PROTOCOLS{
    "file", "http", "https", "concat", "concatf", "pipe",   "data",   "subfile", "tcp",
    "udp",  "rtp",  "rtmp",  "rtsp",   "ftp",     "crypto", "async",  "cache",   "tee",
    "fd",   "unix", "srt",   "tls",    "sftp",    "smb",    "gopher", "hls",     "md5"};

// Group 1 is the word between the braces, which the callers read. {out}, {in0} and an unknown
// {foo} all match, while {} and {a b} do not and stay ordinary text.
const std::regex& placeholderPattern() {
    static const std::regex pattern(R"(\{(\w+)\})");
    return pattern;
}

// The whole text must match, so {in0}.srt is not an input placeholder. The number is not compared
// with the inputs: {in9} passes here even with one input, and it is unknownPlaceholders that
// reports it.
bool isInputPlaceholder(std::string_view text) {
    static const std::regex pattern(R"(\{in\d+\})");
    return std::regex_match(text.begin(), text.end(), pattern);
}

// Searches instead of matching, so a placeholder anywhere in a longer value counts, whether or not
// its word is known.
bool hasPlaceholder(std::string_view text) {
    return std::regex_search(text.begin(), text.end(), placeholderPattern());
}

// A value that reads as a file, folder, device or network location.
bool namesLocation(std::string_view value) {
    // Trimming and normalizing come first because the tests below look at the first character and
    // at forward slashes.
    const std::string text = normalizeSeparators(jsTrim(value));
    if (text.empty()) return false;
    if (text[0] == '/' || text[0] == '~' || isAbsolutePath(text)) return true;
    // Only a whole ".." segment counts: "../x", "a/.." and "a/../b" do, but "a..b" does not.
    if (text == ".." || text.starts_with("../") || text.ends_with("/..") ||
        text.find("/../") != std::string::npos)
        return true;
    if (text.find("://") != std::string::npos) return true;
    // Only the text before the first colon is compared. "file:a" is a location, while the stream
    // map 0:v and the ratio 16:9 are not, since 0 and 16 name no protocol.
    const auto colon = text.find(':');
    return colon != std::string::npos &&
           PROTOCOLS.contains(asciiLower(std::string_view(text).substr(0, colon)));
}

// ffmpeg's token reader inside a graph: a backslash keeps the next character, a single
// quote keeps everything up to the next one, and trailing whitespace is dropped. Stops
// before a character of `terms`.
std::string readToken(std::string_view graph, std::size_t& at, std::string_view terms) {
    while (at < graph.size() &&
           std::string_view(" \n\t\r").find(graph[at]) != std::string_view::npos)
        ++at;
    std::string out;
    std::size_t kept = 0;  // length of `out` that escaping or quoting protects from trimming
    // `terms` is tested only between plain characters, as the escape and quote branches consume
    // their own text. From 'a,b',scale with a comma as terminator the result is a,b and `at` rests
    // on the second comma.
    while (at < graph.size() && terms.find(graph[at]) == std::string_view::npos) {
        const char c = graph[at++];
        // A backslash at the very end has nothing to keep and is copied as an ordinary character.
        if (c == '\\' && at < graph.size()) {
            out += graph[at++];
            kept = out.size();
        } else if (c == '\'') {
            while (at < graph.size() && graph[at] != '\'') out += graph[at++];
            // Steps over the closing quote. An unclosed quote has already run to the end of the
            // graph.
            if (at < graph.size()) ++at;
            kept = out.size();
        } else {
            out += c;
        }
    }
    // Trimming stops at `kept`. After an escaped space followed by a plain one, the plain space is
    // dropped and the escaped one stays.
    while (out.size() > kept &&
           std::string_view(" \n\t\r").find(out.back()) != std::string_view::npos)
        out.pop_back();
    return out;
}

// Moves `at` past a run of [label] groups and the blanks around them, so "[0:v][1:v] overlay"
// leaves it on the "o". It serves both the input labels before a filter and the output labels
// after it. An unclosed bracket takes the rest of the graph.
void skipLabels(std::string_view graph, std::size_t& at) {
    for (;;) {
        while (at < graph.size() &&
               std::string_view(" \n\t\r").find(graph[at]) != std::string_view::npos)
            ++at;
        if (at >= graph.size() || graph[at] != '[') return;
        const auto close = graph.find(']', at);
        at = close == std::string_view::npos ? graph.size() : close + 1;
    }
}

// `text` split at each `sep` outside quotes and escapes.
std::vector<std::string> splitOptions(std::string_view text, char sep) {
    // Starting with one empty part keeps parts.back() valid, and means that empty text gives one
    // empty part, not none.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Backslashes and quote marks are copied as written and only affect where the text is
        // split: a\:b:c gives a\:b and c.
        if (c == '\\' && i + 1 < text.size()) {
            parts.back() += c;
            parts.back() += text[++i];
        } else if (c == '\'') {
            quoted = !quoted;
            parts.back() += c;
        } else if (c == sep && !quoted) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Why one subtitles/ass filter's options are refused. Read raw, so the placeholder's text is
// exactly what gets substituted.
std::optional<std::string> refuseSubtitleOptions(std::string_view raw) {
    int files = 0;
    for (const std::string& part : splitOptions(raw, ':')) {
        // Only the first equals sign separates key from value, so force_style='FontSize=20' has
        // the key force_style. A part without one is positional and leaves the key empty, which
        // the next test takes as the subtitle file.
        const auto eq = part.find('=');
        const std::string key = eq == std::string::npos ? "" : part.substr(0, eq);
        const std::string value = eq == std::string::npos ? part : part.substr(eq + 1);
        if (key.empty() || key == "filename" || key == "f") {
            // The count rises only for a valid placeholder, so {in0}:{in1} fails at its second
            // part. It also follows that every option beside the file has to be given by name.
            if (!isInputPlaceholder(value) || ++files > 1)
                return "the subtitle file must be exactly one {inN}";
        } else if (!SUBTITLE_OPTIONS.contains(key) || hasPlaceholder(value)) {
            return "option " + key + " is not allowed here";
        }
    }
    // Reached with a count of zero when there are only named options, as in si=1.
    if (files != 1) return std::string("the subtitle file must be exactly one {inN}");
    return std::nullopt;
}

// Why a filter graph is refused, or nullopt.
std::optional<std::string> refuseGraph(std::string_view graph) {
    std::size_t at = 0;
    // Each pass reads one filter: input labels, name, optional arguments, output labels,
    // separator. For "[0:v]scale=640:-2[v]" the name is scale, the arguments are 640:-2, and [v]
    // is skipped before the end is reached. An empty graph runs no pass and is accepted.
    while (at < graph.size()) {
        skipLabels(graph, at);
        const std::string name = readToken(graph, at, "=,;[");
        std::string args;
        std::string_view raw;
        if (at < graph.size() && graph[at] == '=') {
            // `args` and `raw` cover the same stretch. `args` has one level of quoting and
            // escaping removed, while `raw` keeps the text as written for the subtitle check.
            const std::size_t start = ++at;
            args = readToken(graph, at, "[],;");
            raw = jsTrim(graph.substr(start, at - start));
        }
        // ffmpeg allows an instance name after an at sign, so scale@small is looked up as scale.
        // Without one, find gives npos and the whole name is kept.
        const std::string base = name.substr(0, name.find('@'));
        if (base.empty()) return std::string("a filter has no name");
        if (SUBTITLE_FILTERS.contains(base)) {
            if (auto refused = refuseSubtitleOptions(raw)) return base + ": " + *refused;
        } else if (!SAFE_FILTERS.contains(base)) {
            return "filter " + base + " is not allowed";
        } else if (hasPlaceholder(args)) {
            return "filter " + base + " may not name a placeholder";
        } else {
            // `args` has lost the graph's level of quoting, so the split sees what the filter's
            // own option parser would. When an option has no equals sign, npos + 1 wraps to 0 and
            // the whole text is tested; for w=640 only 640 is. The leading slash is tested
            // separately because ffmpeg reads an option's value from a file when its name is
            // written that way.
            for (const std::string& option : splitOptions(args, ':'))
                if (option.starts_with('/') || namesLocation(option.substr(option.find('=') + 1)))
                    return "filter " + base + " may not name a file";
        }
        skipLabels(graph, at);
        if (at >= graph.size()) break;
        // After a filter and its labels only a separator may follow. In "scale=2]" the arguments
        // end at the stray bracket, which is reported here.
        if (graph[at] != ',' && graph[at] != ';')
            return "unexpected '" + std::string(1, graph[at]) + "' in the graph";
        ++at;
    }
    return std::nullopt;
}

// The index counts from zero. An unknown -foo at position 3 gives: args[3] "-foo" is not allowed:
// unknown or unsupported option. `why` is passed without a full stop, as one is added here.
std::string refusal(std::size_t index, const std::string& arg, const std::string& why) {
    return "args[" + std::to_string(index) + "] " + toJsonText(Json(arg), 0) +
           " is not allowed: " + why + ".";
}

}  // namespace

// Returns each unknown word once, in sorted order, because a set collects them. With two inputs
// the known words are out, in0 and in1, so {in2}, {in01} and {input} are all reported. Comparing
// the text and not a parsed number matters: once the result is empty, every word starting with
// "in" is followed by a valid index, which substituteFfmpegArgs depends on.
std::vector<std::string> unknownPlaceholders(const std::vector<std::string>& args,
                                             std::size_t inputCount) {
    std::set<std::string> unknown;
    for (const std::string& arg : args) {
        for (auto it = std::sregex_iterator(arg.begin(), arg.end(), placeholderPattern());
             it != std::sregex_iterator(); ++it) {
            const std::string word = (*it)[1].str();
            bool known = word == "out";
            for (std::size_t i = 0; i < inputCount && !known; ++i)
                known = word == "in" + std::to_string(i);
            if (!known) unknown.insert(word);
        }
    }
    return {unknown.begin(), unknown.end()};
}

std::optional<std::string> refuseFfmpegArgs(const std::vector<std::string>& args,
                                            std::string_view outputName) {
    // `output` is the position of {out} once it has been seen, and `format` that of the latest -f
    // option.
    std::optional<std::size_t> output;
    std::optional<std::size_t> format;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // {out} has to come last, since ffmpeg would read anything after it as belonging to a
        // further output.
        if (output) return refusal(i, arg, "nothing may follow the output {out}");
        // Catches everything that is not an option with a name. A lone "-" lands here too, being
        // how ffmpeg spells standard input or output, as does {in0} without -i. Both are refused
        // because only {out} may stand by itself.
        if (arg.size() < 2 || arg[0] != '-') {
            if (arg != "{out}") return refusal(i, arg, "the only output is {out}");
            // Tested on the real output name, as ffmpeg guesses the muxer from the extension and
            // the text {out} has none. The test applies even when -f is given.
            if (MULTI_FILE_EXTENSIONS.contains(finalExtension(outputName)))
                return refusal(i, arg, "this output type writes more than one file");
            output = i;
            continue;
        }
        const std::string_view name = std::string_view(arg).substr(1);
        // The stream specifier is cut at the first colon, so -c:v:0 is looked up as c.
        const auto option = knownOptions().find(name.substr(0, name.find(':')));
        if (option == knownOptions().end()) return refusal(i, arg, "unknown or unsupported option");
        if (option->second == OptionKind::Flag) continue;
        if (i + 1 >= args.size()) return refusal(i, arg, "the option needs a value");
        // The next argument is the value whatever it looks like, so the -1 in "-map_metadata -1"
        // is not mistaken for an option. From here `i` is the value's position, which the refusals
        // below report.
        const std::string& value = args[++i];
        switch (option->second) {
            case OptionKind::Input:
                if (!isInputPlaceholder(value)) return refusal(i, value, "-i takes only {inN}");
                // ffmpeg applies options written before -i to that input, so an earlier -f would
                // choose how the input is read. "-f mp4 -i {in0}" is refused at args[0], while "-i
                // {in0} -f mp4 {out}" passes because the -f then belongs to the output.
                if (format) return refusal(*format, args[*format], "inputs may not set -f");
                break;
            case OptionKind::Format:
                if (!OUTPUT_FORMATS.contains(value))
                    return refusal(i, value, "unsupported output format");
                // `i` has already moved on to the value, so the option itself is one position
                // back.
                format = i - 1;
                break;
            case OptionKind::Graph:
                if (auto refused = refuseGraph(value)) return refusal(i, value, *refused);
                break;
            default:
                // Plain values end up here, flags having been skipped above. Refusing placeholders
                // in them means an input path can enter the command only after -i or as a subtitle
                // filter's file.
                if (hasPlaceholder(value))
                    return refusal(i, value, "placeholders go after -i or as the output");
                if (namesLocation(value)) return refusal(i, value, "it names a file or location");
                break;
        }
    }
    return std::nullopt;
}

// Each argument produces exactly one entry, so positions are the same in the incoming and the
// returned list.
SubstitutedArgs substituteFfmpegArgs(const std::vector<std::string>& args,
                                     const std::vector<ResolvedPath>& inputs) {
    SubstitutedArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "{out}") {
            // {out} is kept as it is and only its position is recorded; no output path is known
            // here.
            out.outIndex = i;
            out.args.push_back(arg);
            continue;
        }
        // After the checks, an argument that is nothing but {inN} is the value of -i and is
        // written as a program argument. A placeholder inside longer text sits in a filter graph,
        // where characters such as colons and quotes have a meaning, so its path is written as a
        // graph value.
        const bool whole = isInputPlaceholder(arg);
        std::string text;
        // End of the part of `arg` already copied. In "subtitles={in0}:si=1" the match is at 10
        // with length 5, so "subtitles=" is copied, then the path, and `from` becomes 15, leaving
        // ":si=1" for the tail.
        std::size_t from = 0;
        for (auto it = std::sregex_iterator(arg.begin(), arg.end(), placeholderPattern());
             it != std::sregex_iterator(); ++it) {
            const std::string word = (*it)[1].str();
            // Other words stay in the text: `from` does not move, so they are copied along with
            // the next stretch.
            if (!word.starts_with("in")) continue;
            // stoul throws when no digits follow "in", and at(n) throws when the index is past the
            // inputs. Neither can happen once unknownPlaceholders has returned nothing for the
            // same arguments and input count.
            const std::size_t n = std::stoul(word.substr(2));
            text += arg.substr(from, std::size_t(it->position()) - from);
            text += whole ? programFileArgument(inputs.at(n))
                          : filterGraphPathValue(inputs.at(n).str());
            from = std::size_t(it->position() + it->length());
        }
        // Without any placeholder `from` is still 0, so this copies the argument unchanged.
        text += arg.substr(from);
        out.args.push_back(std::move(text));
    }
    return out;
}

}  // namespace reelmint
