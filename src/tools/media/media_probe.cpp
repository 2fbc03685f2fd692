/*
 * Turns ffprobe's JSON into the description of a file that the media and download tools work with.
 * probePath runs the program and hands its output to parseProbe, which picks the first video and
 * the first audio stream and passes them to videoOf and audioOf. Fields are read through member,
 * textOrNull and numOrNull, so a missing or mistyped one becomes null instead of an exception.
 * When the output is not JSON, jsonParseError reads it a second time to find out why.
 */
#include "tools/media/media_probe.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "lib/text.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// The result points into `object`, so it must not outlive that value. A value that is no object
// and an absent key both give nullptr, which lets callers pass whatever the JSON held.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Numbers are not turned into text: a field that arrives as a number reads as null here.
Json textOrNull(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? *value : Json(nullptr);
}

// The first side-data entry's rotation, else the `rotate` tag.
Json rotationOf(const Json& stream) {
    if (const Json* list = member(stream, "side_data_list"); list && list->is_array()) {
        for (const Json& entry : *list) {
            const Json* rotation = member(entry, "rotation");
            // An entry without a rotation is passed over. The first one found decides, even if it
            // does not read as a number: the result is then null and the tag is not asked.
            if (rotation && !rotation->is_null()) return numOrNull(rotation);
        }
    }
    const Json* tags = member(stream, "tags");
    return numOrNull(tags ? member(*tags, "rotate") : nullptr);
}

Json videoOf(const Json& stream) {
    Json width = numOrNull(member(stream, "width"));
    Json height = numOrNull(member(stream, "height"));
    const Json rotation = rotationOf(stream);
    if (rotation.is_number()) {
        // The sign does not matter and full half-turns drop out: -90 gives 90 and 270 gives 270
        // mod 180 = 90, so both swap, while 180 gives 0 and does not. A 1920x1080 stream turned by
        // -90 is reported as 1080x1920.
        const double turned = std::fabs(jsRound(rotation.get<double>()));
        if (std::fmod(turned, 180.0) == 90.0) std::swap(width, height);
    }
    // Frame rates come as fractions: "30000/1001" becomes about 29.97, and "0/0" becomes null.
    return Json{{"width", width},
                {"height", height},
                {"fps", parseFraction(member(stream, "r_frame_rate"))},
                {"avg_fps", parseFraction(member(stream, "avg_frame_rate"))},
                {"codec", textOrNull(stream, "codec_name")},
                {"pix_fmt", textOrNull(stream, "pix_fmt")},
                {"sample_aspect_ratio", textOrNull(stream, "sample_aspect_ratio")},
                {"display_aspect_ratio", textOrNull(stream, "display_aspect_ratio")},
                {"rotation", rotation},
                {"nb_frames", textOrNull(stream, "nb_frames")}};
}

Json audioOf(const Json& stream) {
    return Json{{"codec", textOrNull(stream, "codec_name")},
                {"sample_rate", textOrNull(stream, "sample_rate")},
                {"channels", numOrNull(member(stream, "channels"))},
                {"channel_layout", textOrNull(stream, "channel_layout")}};
}

}  // namespace

namespace {

// Reads a text without building anything and stops at the nesting ceiling, as parseJson
// does: a refused text may be hostile (millions of "[" from a program's output).
class ErrorFinder {
public:
    // The parser calls these handlers as it reads. Returning true tells it to go on, so plain
    // values pass by without being kept.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool key(std::string&) { return true; }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        message = error.what();
        return false;
    }

    std::string message;

private:
    bool enter() {
        // Returning false ends the parse at once. With a ceiling of 512, the 513th bracket open at
        // the same time is refused.
        if (++depth_ <= MAX_JSON_DEPTH) return true;
        message = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return false;
    }
    bool leave() {
        // Going back up keeps siblings from adding up: "[[],[]]" reaches depth 2, not 3.
        --depth_;
        return true;
    }

    int depth_ = 0;
};

}  // namespace

std::string jsonParseError(const std::string& text) {
    ErrorFinder finder;
    Json::sax_parse(text.begin(), text.end(), &finder);
    return finder.message.empty() ? "nested too deeply" : finder.message;
}

Json numOrNull(const Json* value) {
    if (!value || value->is_null()) return nullptr;
    // Booleans are handled before numbers and strings: true counts as 1 and false as 0.
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return jsonNumber(value->get<double>());
    if (!value->is_string()) return nullptr;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return nullptr;
    const std::optional<double> number = parseNumber(text);
    return number ? jsonNumber(*number) : Json(nullptr);
}

Json parseFraction(const Json* value) {
    if (!value || !value->is_string()) return nullptr;
    const std::string& text = value->get_ref<const std::string&>();
    const auto slash = text.find('/');
    if (slash == std::string::npos) return nullptr;
    const std::optional<double> num = parseNumber(text.substr(0, slash));
    const std::optional<double> den = parseNumber(text.substr(slash + 1));
    if (!num || !den || *den == 0) return nullptr;
    return jsonNumber(*num / *den);
}

Json parseProbe(const Json& payload) {
    // Takes the place of an absent or mistyped format object, so the lookups on it give null. It
    // is static because `fmt` may refer to it until the function ends.
    static const Json none = Json::object();
    const Json* format = member(payload, "format");
    const Json& fmt = format && format->is_object() ? *format : none;
    std::vector<const Json*> streams;
    if (const Json* list = member(payload, "streams"); list && list->is_array()) {
        for (const Json& stream : *list)
            if (stream.is_object()) streams.push_back(&stream);
    }
    Json video = nullptr;
    Json audio = nullptr;
    for (const Json* stream : streams) {
        const Json type = textOrNull(*stream, "codec_type");
        // The null test keeps the first stream of each type; later ones still count in n_streams.
        if (type == "video" && video.is_null()) video = videoOf(*stream);
        if (type == "audio" && audio.is_null()) audio = audioOf(*stream);
    }
    return Json{{"ok", true},
                {"duration_s", numOrNull(member(fmt, "duration"))},
                {"format", textOrNull(fmt, "format_name")},
                {"size_bytes", numOrNull(member(fmt, "size"))},
                {"n_streams", streams.size()},
                {"has_audio", !audio.is_null()},
                {"video", video},
                {"audio", audio}};
}

QCoro::Task<Json> probePath(std::shared_ptr<CommandRunner> runner, ResolvedPath path,
                            AbortSignalPtr signal) {
    std::vector<std::string> args{"-v",           "error",         "-print_format",          "json",
                                  "-show_format", "-show_streams", programFileArgument(path)};
    const CommandResult result = co_await runner->run("ffprobe", std::move(args), signal);
    // A run that left no exit code fails here too, since an empty optional is unequal to 0. So
    // does a run that exits with 0 but prints nothing but blanks.
    if (result.code != 0 || jsTrim(result.stdout).empty()) {
        std::string excerpt = stderrExcerpt(result.stderr);
        co_return toolFailure(excerpt.empty() ? "ffprobe produced no output" : excerpt);
    }
    const std::optional<Json> payload = parseJson(result.stdout);
    if (!payload)
        co_return toolFailure("ffprobe JSON parse failed: " + jsonParseError(result.stdout));
    co_return parseProbe(*payload);
}

}  // namespace reelmint
