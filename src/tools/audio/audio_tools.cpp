/*
 * Checks the arguments of the voiceover and music tools, turns them into a plan, and submits a
 * generation job that yields one audio file. The tool call itself only validates, submits and
 * answers with a media reference; the proxy call, decoding and ffmpeg work sit in the job's `run`
 * callback. Bad arguments therefore come back as a tool failure, while the job reports its errors
 * by throwing. Voiceover arrives as raw samples and gets its WAV header here. Music arrives as a
 * finished file and is converted to WAV by ffmpeg, or kept as it came when that produces nothing.
 */
#include "tools/audio/audio_tools.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "api/ai_proxy.h"
#include "api/base64.h"
#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "lib/text.h"
#include "tools/generate/generation_jobs.h"
#include "tools/generate/generation_tools.h"
#include "tools/generate/models.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/media/media_probe.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// The two "failed" texts are fallbacks for answers that bring no error text of their own.
constexpr const char* VOICEOVER_FAILED = "voiceover synthesis failed";
constexpr const char* MUSIC_FAILED = "music generation failed";
constexpr const char* MUSIC_UNREADABLE = "music generation returned unreadable audio";
constexpr const char* VOICEOVER_NOTE =
    "Voiceover is being generated; you can place it now. Word timings become available from "
    "get_transcript once it lands.";

// An absent argument and one made of blanks both come out as "", so the planners need only one
// test for empty.
std::string trimmed(const Json& args, std::string_view key) {
    return std::string(jsTrim(argString(args, key).value_or("")));
}

// Tells a missing or null argument from one of the wrong type, which argNumber alone reports
// alike. The contains test has to come before the lookup, because reading a const object needs the
// key to exist.
bool given(const Json& args, std::string_view key) {
    return args.is_object() && args.contains(key) && !args[std::string(key)].is_null();
}

// A whole number within [low, high] written in decimal digits.
std::optional<int> wholeIn(std::string_view text, int low, int high) {
    // Nine digits stay below 1,000,000,000, so the sum below can't overflow an int. Signs, blanks
    // and decimal points are refused, while leading zeros are accepted.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Shifting the value instead of copying its memory gives the same bytes on any host: 44100
// (0xAC44) in four bytes becomes 44 AC 00 00.
void putLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// Rounds to three decimals: 1.23456 becomes 1234.56, then 1235, then 1.235.
double thousandths(double value) {
    return jsRound(value * 1000) / 1000;
}

// The error text of a refused answer, else `fallback`.
std::string answerError(const Json& result, const char* fallback) {
    // A missing member reads as null here, so the one is_string test covers absent and wrongly
    // typed errors alike.
    const Json error = result.value("error", Json());
    if (error.is_string() && !error.get_ref<const std::string&>().empty())
        return error.get<std::string>();
    return fallback;
}

// The decoded base64 of a text member; nothing when it is absent, empty or not base64.
std::optional<std::string> decodedMember(const Json& result, const char* key) {
    const Json value = result.value(key, Json());
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return fromB64(value.get_ref<const std::string&>());
}

// The plan is taken by value so the coroutine owns it across its suspension. Every failure is
// thrown, with the provider's own error text where there is one.
QCoro::Task<std::vector<GeneratedOutput>> makeVoiceover(VoiceoverPlan plan) {
    AiProxyBody body;
    body.args = Json{{"model", plan.backendId},
                     {"text", plan.spoken},
                     {"voice", plan.voice},
                     {"language", plan.language}};
    QCoro::Task<AiProxyResult> calling = callAiProxy("voiceover", std::move(body));
    const AiProxyResult answer = co_await std::move(calling);
    const Json& result = answer.result;
    const Json pcmText = result.value("pcm_b64", Json());
    const bool noPcm = !pcmText.is_string() || pcmText.get_ref<const std::string&>().empty();
    // Only an explicit `ok: false` counts as a refusal; an answer without `ok` passes as long as
    // it carries samples.
    if (result.value("ok", Json()) == false || noPcm)
        throw std::runtime_error(answerError(result, VOICEOVER_FAILED));
    const Json mime = result.value("mime", Json());
    const std::string mimeText = mime.is_string() ? mime.get<std::string>() : std::string();
    // A missing type reads as "" and leaves PcmFormat's defaults in force. Only a rate or channel
    // count that is stated but unusable ends the job here.
    const std::optional<PcmFormat> format = readPcmMime(mimeText);
    if (!format)
        throw std::runtime_error("voiceover synthesis returned unusable audio (" + mimeText + ")");
    std::optional<std::string> pcm = decodedMember(result, "pcm_b64");
    // Whole sample frames only: a torn frame would leave an invalid data chunk.
    const std::size_t frame = std::size_t(2 * format->channels);
    // Two bytes per sample and two channels make a 4-byte frame, so 4802 bytes are cut to 4800.
    // Input shorter than one frame becomes empty and is refused by the next test.
    if (pcm) pcm->resize(pcm->size() - pcm->size() % frame);
    if (!pcm || pcm->empty()) throw std::runtime_error(answerError(result, VOICEOVER_FAILED));
    GeneratedOutput output;
    output.bytes = wavFile(QByteArray::fromStdString(*pcm), *format);
    output.ext = ".wav";
    // Bytes divided by the frame size give sample frames, and those divided by the rate give
    // seconds: 72000 mono bytes at 24000 Hz are 36000 frames, or 1.5 s. The length is taken after
    // the cut, so it matches the file.
    output.meta =
        Json{{"duration_s",
              jsonNumber(thousandths(double(pcm->size()) / double(frame) / double(format->rate)))},
             {"sample_rate", format->rate},
             {"channels", format->channels}};
    co_return std::vector<GeneratedOutput>{std::move(output)};
}

// ffprobe of the provider's file through the demuxer of its stated format only.
QCoro::Task<Json> probeAs(std::shared_ptr<CommandRunner> runner, ResolvedPath path,
                          std::string format) {
    // Naming the demuxer with `-f` keeps ffprobe from choosing one by the file's content, and the
    // whitelist limits what it opens to local files.
    std::vector<std::string> args{"-v",           "error",         "-print_format",          "json",
                                  "-show_format", "-show_streams", "-protocol_whitelist",    "file",
                                  "-f",           format,          programFileArgument(path)};
    const CommandResult result = co_await runner->run("ffprobe", std::move(args));
    // A failed run or unparsable output becomes a record without audio instead of an exception, so
    // the caller has a single `has_audio` test to make.
    const std::optional<Json> payload =
        result.code == 0 ? parseJson(result.stdout) : std::optional<Json>();
    co_return payload ? parseProbe(*payload) : Json{{"ok", false}, {"has_audio", false}};
}

// The lyrics come from the provider's answer, the rest from the probe. Where the probe gives no
// number, 0 s, 48000 Hz and 2 channels stand in, so those three members are numeric in every case.
Json musicMeta(const Json& result, const Json& probe) {
    const Json lyrics = result.value("lyrics", Json());
    const Json audio = probe.value("audio", Json());
    const Json duration = probe.value("duration_s", Json());
    const Json rate = audio.is_object() ? numOrNull(&audio["sample_rate"]) : Json();
    const Json channels = audio.is_object() ? numOrNull(&audio["channels"]) : Json();
    Json meta = Json::object();
    meta["lyrics"] = lyrics.is_string() ? lyrics : Json();
    meta["duration_s"] =
        duration.is_number() ? jsonNumber(thousandths(duration.get<double>())) : Json(0);
    meta["sample_rate"] = rate.is_number() ? rate : Json(48000);
    meta["channels"] = channels.is_number() ? channels : Json(2);
    return meta;
}

// Fetches the music, stores it as a source file, has ffmpeg write a WAV next to it and returns the
// bytes of whichever file is usable. `id` goes into both file names. The parameters are taken by
// value because they are needed after each suspension.
QCoro::Task<std::vector<GeneratedOutput>> makeMusic(ProjectStorePtr store,
                                                    std::shared_ptr<CommandRunner> runner,
                                                    MusicPlan plan, std::string id) {
    AiProxyBody body;
    body.args = Json{{"backend_id", plan.backendId},
                     {"prompt", plan.prompt},
                     {"interactions", plan.interactions},
                     {"negative_prompt", plan.negativePrompt},
                     {"seed", plan.seed ? Json(*plan.seed) : Json()}};
    QCoro::Task<AiProxyResult> calling = callAiProxy("music", std::move(body));
    const AiProxyResult answer = co_await std::move(calling);
    const Json& result = answer.result;
    std::optional<std::string> audio;
    // A refused answer leaves `audio` unset, so refusal, a missing member and undecodable text all
    // end in the same throw.
    if (result.value("ok", Json()) != false) audio = decodedMember(result, "audio_b64");
    if (!audio || audio->empty()) throw std::runtime_error(answerError(result, MUSIC_FAILED));
    // The provider's text never reaches a path: it only picks one of two names.
    const std::string format = result.value("format", Json()) == "wav" ? "wav" : "mp3";
    const QByteArray bytes = QByteArray::fromStdString(*audio);
    // The header is checked before anything is written, so an answer that is plainly not audio
    // leaves no file in the project.
    if (!looksLikeAudio(bytes, format)) throw std::runtime_error(MUSIC_UNREADABLE);

    // Named by the placeholder too: two jobs of one prompt never share files.
    const std::string src = co_await store->prepareArtifact(
        "generated/music_src_" + shortHash(plan.prompt) + "_" + id + "." + format);
    // ffmpeg and ffprobe read the music from disk, so the source must be written before either
    // runs.
    co_await store->writeBytes(src, bytes);
    const std::string out = co_await store->prepareArtifact(
        "generated/music_" + shortHash(plan.prompt + "|" + plan.backendId) + "_" + id + ".wav");
    // The store works with its own references, but the programs need resolved paths. If either
    // can't be resolved, the job ends before ffmpeg starts.
    const std::optional<ResolvedPath> srcPath = co_await store->resolveWritable(src);
    const std::optional<ResolvedPath> outPath = co_await store->resolveWritable(out);
    if (!srcPath || !outPath)
        throw std::runtime_error("music scratch folder is outside the project");

    // `-f` stands before `-i` and so applies to the input, as in probeAs. `pcm_s16le` makes the
    // result 16-bit samples whatever the source held. The last element is the slot for the output
    // path.
    std::vector<std::string> args{"-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-protocol_whitelist",
                                  "file",
                                  "-f",
                                  format,
                                  "-i",
                                  programFileArgument(*srcPath),
                                  "-c:a",
                                  "pcm_s16le",
                                  ""};
    // Read before `args` is moved away. The output slot has to stay last, or this index would
    // point at another argument.
    const std::size_t outIndex = args.size() - 1;
    QCoro::Task<FfmpegOutputRun> remuxing =
        runFfmpegToOutput(runner, store, *outPath, std::move(args), outIndex, nullptr);
    const FfmpegOutputRun remux = co_await std::move(remuxing);
    GeneratedOutput output;
    Json probe;
    // Each branch probes the very file whose bytes it returns, so the metadata describes what is
    // delivered and not the other file.
    if (remux.produced) {
        QCoro::Task<Json> probing = probePath(runner, *outPath);
        probe = co_await std::move(probing);
        output.bytes = co_await store->readBytes(out);
        output.ext = ".wav";
    } else {
        // As it came, but only when its own demuxer finds audio in it.
        QCoro::Task<Json> probing = probeAs(runner, *srcPath, format);
        probe = co_await std::move(probing);
        if (probe.value("has_audio", false) != true) throw std::runtime_error(MUSIC_UNREADABLE);
        output.bytes = bytes;
        output.ext = "." + format;
    }
    output.meta = musicMeta(result, probe);
    co_return std::vector<GeneratedOutput>{std::move(output)};
}

}  // namespace

// Splits the type at ";" and reads `rate` and `channels`, ignoring other parameters.
// "audio/L16;codec=pcm;rate=24000" gives a rate of 24000 and the default channel count. Keys match
// in any letter case, and a repeated key takes its last value.
std::optional<PcmFormat> readPcmMime(std::string_view mime) {
    PcmFormat format;
    // The type itself has no "=": only the parameters count.
    for (std::size_t at = 0; at <= mime.size();) {
        // The last part has no separator, so it runs to the end of the text; `at` then becomes
        // size + 1 and the loop stops. A trailing ";" yields one empty part, which is skipped for
        // having no "=".
        std::size_t next = mime.find(';', at);
        if (next == std::string_view::npos) next = mime.size();
        const std::string_view part = mime.substr(at, next - at);
        at = next + 1;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = asciiLower(jsTrim(part.substr(0, eq)));
        const std::string_view value = jsTrim(part.substr(eq + 1));
        if (key == "rate") {
            // A stated rate that can't be used refuses the whole type. Falling back to the default
            // would write a header that plays the samples at the wrong speed.
            const std::optional<int> rate = wholeIn(value, 8000, 192000);
            if (!rate) return std::nullopt;
            format.rate = *rate;
        } else if (key == "channels") {
            const std::optional<int> channels = wholeIn(value, 1, 8);
            if (!channels) return std::nullopt;
            format.channels = *channels;
        }
    }
    return format;
}

// Puts a 44-byte header before the samples: 12 bytes of RIFF, 24 of format and 8 of data heading.
// The samples must be 16-bit little-endian in whole frames; their length is then even and the data
// chunk needs no padding byte.
QByteArray wavFile(const QByteArray& pcm, PcmFormat format) {
    const auto dataBytes = std::uint32_t(pcm.size());
    const auto channels = std::uint32_t(format.channels);
    const auto rate = std::uint32_t(format.rate);
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data heading, plus the samples. 1000 bytes of samples give 1036.
    putLittleEndian(out, 36 + dataBytes, 4);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    // Length of the format fields that follow, up to the bits per sample.
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2);  // PCM
    putLittleEndian(out, channels, 2);
    putLittleEndian(out, rate, 4);
    // Bytes per second, with 2 bytes per sample: 48000 Hz in stereo gives 192000. The next field
    // is the size of one frame, here 4.
    putLittleEndian(out, rate * channels * 2, 4);
    putLittleEndian(out, channels * 2, 2);
    putLittleEndian(out, 16, 2);
    out.append("data", 4);
    putLittleEndian(out, dataBytes, 4);
    out.append(pcm);
    return out;
}

// Colons at the end of the style are dropped so that exactly one joins it to the text: "Warmly::"
// and "Hello" give "Warmly: Hello". A style of nothing but colons counts as none.
std::string spokenText(std::string_view style, std::string_view text) {
    while (!style.empty() && style.back() == ':') style.remove_suffix(1);
    if (style.empty()) return std::string(text);
    return std::string(style) + ": " + std::string(text);
}

// Returns a refusal text or a complete plan. The checks run in order and the first failure is the
// one reported.
std::variant<std::string, VoiceoverPlan> planVoiceover(const Json& args) {
    VoiceoverPlan plan;
    plan.text = trimmed(args, "text");
    if (plan.text.empty()) return std::string("text must be a non-empty string");
    plan.voice = trimmed(args, "voice");
    if (plan.voice.empty()) plan.voice = std::string(DEFAULT_VOICE);
    // Names must match exactly, letter case included. The default voice goes through the same test
    // as a requested one.
    const bool known = std::any_of(TTS_VOICES.begin(), TTS_VOICES.end(),
                                   [&](const TtsVoice& voice) { return voice.name == plan.voice; });
    if (!known)
        return "unknown voice '" + plan.voice + "'; choose one of " +
               compactList(sortedVoiceNames());
    plan.style = trimmed(args, "style");
    plan.language = trimmed(args, "language");
    const std::string model = trimmed(args, "model");
    // The kind is part of the lookup, so a music model named here is refused as unknown.
    const AudioModel* chosen = findAudioModel(model.empty() ? DEFAULTS.tts : model, "tts");
    if (!chosen) return "unknown tts model '" + model + "'; options: " + audioModelIdList("tts");
    plan.backendId = chosen->backend_id;
    // `text` is kept apart from `spoken`: the provider gets the styled form, while the submission
    // is given the plain words.
    plan.spoken = spokenText(plan.style, plan.text);
    return plan;
}

// Returns a refusal text or a plan whose single prompt string combines genre, mood, tempo, style,
// the user's prompt and lyrics. What the chosen model can't use is left out before that string is
// built.
std::variant<std::string, MusicPlan> planMusic(const Json& args) {
    const std::string prompt = trimmed(args, "prompt");
    const std::string mood = trimmed(args, "mood");
    const std::string genre = trimmed(args, "genre");
    std::string lyrics = trimmed(args, "lyrics");
    std::string style = trimmed(args, "style_instructions");
    MusicPlan plan;
    // Only an explicit false turns this off; a missing argument means instrumental. Lyrics that
    // survive the model check below override it.
    plan.instrumental = argBool(args, "instrumental") != false;
    // Lyrics or style instructions alone are not enough to describe the music.
    if (prompt.empty() && mood.empty() && genre.empty())
        return std::string("provide at least one of prompt, mood, or genre");
    const std::optional<double> bpm = argNumber(args, "bpm");
    if (given(args, "bpm") && !bpm) return std::string("bpm must be a number");
    if (given(args, "seed")) {
        const std::optional<double> seed = argNumber(args, "seed");
        // The bound keeps the cast below within the range of a 64-bit integer, whose maximum is
        // about 9.22e18; converting a larger double is undefined. A fraction is cut toward zero,
        // so 7.9 becomes 7.
        if (!seed || std::abs(*seed) >= 9.2e18) return std::string("seed must be an integer");
        plan.seed = std::int64_t(std::trunc(*seed));
    }
    const std::string model = trimmed(args, "model");
    const AudioModel* chosen = findAudioModel(model.empty() ? DEFAULTS.music : model, "music");
    if (!chosen)
        return "unknown music model '" + model + "'; options: " + audioModelIdList("music");
    plan.backendId = chosen->backend_id;
    plan.interactions = chosen->interactions;
    // Unsupported lyrics and style are dropped without an error. This must come before the test of
    // `lyrics` below, or words the model never receives would switch off the instrumental mode.
    if (!chosen->supports_lyrics) lyrics.clear();
    if (!chosen->supports_style_instructions) style.clear();
    if (!lyrics.empty()) plan.instrumental = false;

    std::vector<std::string> items;
    for (const std::string& item : {genre, mood}) {
        if (!item.empty()) items.push_back(item);
    }
    // The tempo is cut to a whole number, so 120.7 reads "120 BPM", and one that comes to 0, such
    // as 0.5, is left out.
    if (bpm && std::trunc(*bpm) != 0) items.push_back(formatNumber(std::trunc(*bpm)) + " BPM");
    if (!style.empty()) items.push_back(style);
    if (plan.instrumental) items.emplace_back("instrumental");
    if (!prompt.empty()) items.push_back(prompt);
    // Genre "jazz", mood "calm", tempo 90 and prompt "rain" on an instrumental plan give "jazz,
    // calm, 90 BPM, instrumental, rain".
    for (const std::string& item : items) plan.prompt += (plan.prompt.empty() ? "" : ", ") + item;
    if (!lyrics.empty())
        plan.prompt += (items.empty() ? "" : "\n") + std::string("Lyrics:\n") + lyrics;
    // With vocals wanted, the negative prompt stays empty so that it doesn't work against them.
    if (plan.instrumental) plan.negativePrompt = "vocals, singing, lyrics, spoken word";
    return plan;
}

// Looks at the first bytes only, so a match doesn't prove that the rest decodes. Every format
// other than "wav" is tested as MPEG audio. FF FB 90 00 passes as a frame: its version bits are 3,
// layer bits 1, bitrate index 9 and rate index 0.
bool looksLikeAudio(const QByteArray& bytes, std::string_view format) {
    // Positions past the end read as 0, so short input fails the tests instead of being read out
    // of bounds.
    const auto byte = [&](int i) { return i < bytes.size() ? std::uint8_t(bytes[i]) : 0; };
    if (format == "wav") return bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE";
    // After "ID3" come the tag's major version, accepted from 2 to 4, and its revision, which is
    // never 0xFF in a valid tag.
    if (bytes.startsWith("ID3")) return byte(3) >= 2 && byte(3) <= 4 && byte(4) != 0xFF;
    // An MPEG audio frame: sync bits, then no reserved version, layer, bitrate or rate.
    return bytes.size() >= 4 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 &&
           ((byte(1) >> 3) & 3) != 1 && ((byte(1) >> 1) & 3) != 0 && (byte(2) >> 4) != 0xF &&
           ((byte(2) >> 2) & 3) != 3;
}

QCoro::Task<ToolResult> generateVoiceoverTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::variant<std::string, VoiceoverPlan> checked = planVoiceover(args);
    if (const std::string* refusal = std::get_if<std::string>(&checked))
        co_return toolFailure(*refusal);
    const VoiceoverPlan plan = std::get<VoiceoverPlan>(std::move(checked));
    SubmitSpec request = generationSpec(*ctx, "generate_voiceover", "a voiceover", MediaKind::Audio,
                                        plan.backendId, plan.text);
    request.filename = [](int) { return std::string("voiceover.wav"); };
    // The lambda holds its own copy of the plan, so the job doesn't depend on this call's frame.
    // It is no coroutine itself: makeVoiceover copies the plan into its own frame, so the task
    // doesn't need the lambda to stay alive.
    request.run = [plan](std::vector<std::string>) { return makeVoiceover(plan); };
    QCoro::Task<SubmitResult> submitting = submitGeneration(std::move(request));
    const SubmitResult submitted = co_await std::move(submitting);
    // `ok` means the job was accepted, not that the audio exists. An empty style or language is
    // reported as null, and `model` is the backend's id, which may differ from the name requested.
    co_return Json{{"ok", true},
                   {"status", "generating"},
                   {"voice", plan.voice},
                   {"model", plan.backendId},
                   {"style", plan.style.empty() ? Json() : Json(plan.style)},
                   {"language", plan.language.empty() ? Json() : Json(plan.language)},
                   {"media_ref", submitted.media_refs.front()},
                   {"note", VOICEOVER_NOTE}};
}

QCoro::Task<ToolResult> generateMusicTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::variant<std::string, MusicPlan> checked = planMusic(args);
    if (const std::string* refusal = std::get_if<std::string>(&checked))
        co_return toolFailure(*refusal);
    const MusicPlan plan = std::get<MusicPlan>(std::move(checked));
    SubmitSpec request = generationSpec(*ctx, "generate_music", "a music bed", MediaKind::Audio,
                                        plan.backendId, plan.prompt);
    request.filename = [](int) { return std::string("music.wav"); };
    // The job's commands run on the runner no call owns: Stop and the project's close never
    // reach them.
    request.run = [store = ctx->store, runner = ctx->baseRunner ? ctx->baseRunner : ctx->runner,
                   plan](std::vector<std::string> ids) {
        // The first id belongs to the one file this job makes and keeps its scratch names
        // distinct.
        return makeMusic(store, runner, plan, ids.front());
    };
    QCoro::Task<SubmitResult> submitting = submitGeneration(std::move(request));
    const SubmitResult submitted = co_await std::move(submitting);
    // Reports what was settled on, not what was asked: the combined prompt, the instrumental flag
    // after lyrics were considered, and the seed after its fraction was cut.
    co_return Json{{"ok", true},
                   {"model", plan.backendId},
                   {"prompt", plan.prompt},
                   {"instrumental", plan.instrumental},
                   {"seed", plan.seed ? Json(*plan.seed) : Json()},
                   {"status", "generating"},
                   {"media_ref", submitted.media_refs.front()}};
}

// The same two names are passed to generationSpec in the tools themselves, so renaming one means
// changing both places.
void registerBuiltAudioTools(ClientToolRegistry& registry) {
    registry.registerTool("generate_voiceover", generateVoiceoverTool);
    registry.registerTool("generate_music", generateMusicTool);
}

}  // namespace reelmint
