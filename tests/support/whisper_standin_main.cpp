// A stand-in for whisper-cli with the command line and output the transcription code uses:
// `-h` prints usage; `-m <model> -f <wav> -ojf -of <base> -np [-l <lang>]` checks that the
// model can be read (else "error: failed to initialize whisper context", exit 3) and that the
// input is 16 kHz mono 16-bit PCM WAV, then writes <base>.json in the full-JSON shape: one
// word per 0.5 s of audio, five to a segment, or the file $WHISPER_STANDIN_JSON names.
// $WHISPER_STANDIN_LOG names a file that gets one line per call; $WHISPER_STANDIN_DELAY_MS
// makes the run pause (after writing a partial output) so a test can stop it mid-way.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// Seconds of audio in a 16 kHz mono s16 WAV; nullopt for anything else.
std::optional<double> wavSeconds(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    bool formatOk = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            formatOk = le16(bytes, body) == 1 && le16(bytes, body + 2) == 1 &&
                       le32(bytes, body + 4) == 16000 && le16(bytes, body + 14) == 16;
        } else if (id == "data") {
            if (!formatOk) return std::nullopt;
            const std::size_t available = bytes.size() - body;
            // ffmpeg writing to a pipe leaves the size unset; take what is there.
            const std::size_t length = size == 0xffffffffu || size > available ? available : size;
            return double(length) / 32000.0;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

nlohmann::ordered_json generated(double seconds, const std::string& language) {
    using Json = nlohmann::ordered_json;
    const auto offsets = [](std::int64_t from, std::int64_t to) {
        return Json{{"from", from}, {"to", to}};
    };
    const auto token = [&](const std::string& text, std::int64_t from, std::int64_t to, double p) {
        return Json{{"text", text}, {"offsets", offsets(from, to)}, {"id", 0}, {"p", p}};
    };
    const auto words = std::int64_t(seconds / 0.5);
    Json segments = Json::array();
    for (std::int64_t first = 0; first < words; first += 5) {
        const std::int64_t last = std::min(words, first + 5);
        const std::int64_t from = first * 500;
        const std::int64_t to = (last - 1) * 500 + 400;
        std::string text;
        Json tokens = Json::array({token("[_BEG_]", from, from, 1.0)});
        for (std::int64_t i = first; i < last; ++i) {
            const std::string word = " word" + std::to_string(i + 1);
            text += word;
            tokens.push_back(token(word, i * 500, i * 500 + 400, 0.9));
        }
        tokens.push_back(token("[_TT_" + std::to_string(to / 20) + "]", to, to, 1.0));
        segments.push_back(Json{{"timestamps", Json{{"from", "x"}, {"to", "y"}}},
                                {"offsets", offsets(from, to)},
                                {"text", text},
                                {"tokens", std::move(tokens)}});
    }
    return Json{{"systeminfo", "stand-in"},
                {"model", Json{{"type", "small"}}},
                {"params", Json{{"language", language}}},
                {"result", Json{{"language", language}}},
                {"transcription", std::move(segments)}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto log = env("WHISPER_STANDIN_LOG")) {
        std::ofstream out(*log, std::ios::app);
        for (const std::string& arg : args) out << arg << ' ';
        out << '\n';
    }
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h") {
            std::cout << "usage: whisper-cli [options] file0.wav file1.wav ...\n";
            return 0;
        }
        if ((args[i] == "-m" || args[i] == "-f" || args[i] == "-of" || args[i] == "-l") &&
            i + 1 < args.size()) {
            options[args[i]] = args[i + 1];
            ++i;
        }
    }
    const std::optional<std::string> model = readAll(options["-m"]);
    if (!model || model->empty()) {
        std::cerr << "error: failed to initialize whisper context\n";
        return 3;
    }
    const std::optional<std::string> wav = readAll(options["-f"]);
    const std::optional<double> seconds = wav ? wavSeconds(*wav) : std::nullopt;
    if (!seconds) {
        std::cerr << "error: failed to read WAV file '" << options["-f"]
                  << "' (16 kHz mono 16-bit PCM expected)\n";
        return 2;
    }
    if (options["-of"].empty()) {
        std::cerr << "error: no output file\n";
        return 2;
    }
    const std::string output = options["-of"] + ".json";
    std::ofstream out(output, std::ios::binary);
    if (const auto delay = env("WHISPER_STANDIN_DELAY_MS")) {
        out << "{\"transcription\": [" << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay->c_str())));
        out.seekp(0);
    }
    if (const auto canned = env("WHISPER_STANDIN_JSON")) {
        out << readAll(*canned).value_or("");
    } else {
        const std::string language = options.count("-l") ? options["-l"] : "en";
        out << generated(*seconds, language).dump(2);
    }
    return 0;
}
