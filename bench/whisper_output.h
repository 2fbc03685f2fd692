// whisper-cli's JSON output for a long talk, for benchmarks of what reads it or its transcript.
#pragma once

#include <fmt/format.h>

#include <string>

namespace reelmint::bench {

// whisper-cli's full JSON for `seconds` of speech: a segment every ~3.7 s, 17 word tokens
// each (some split in two), with the special tokens around them.
inline std::string whisperOutput(int seconds) {
    const int segments = seconds * 1950 / 7200;
    std::string out =
        R"({"systeminfo":"bench","model":{"type":"small"},"result":{"language":"en"},"transcription":[)";
    int token = 0;
    for (int s = 0; s < segments; ++s) {
        const long from = long(s) * seconds * 1000 / segments;
        const long to = long(s + 1) * seconds * 1000 / segments;
        if (s) out += ',';
        std::string text;
        std::string tokens = fmt::format(
            R"({{"text":"[_BEG_]","timestamps":{{"from":"x","to":"y"}},"offsets":{{"from":{},"to":{}}},"id":50364,"p":0.99,"t_dtw":-1}})",
            from, from);
        for (int w = 0; w < 17; ++w, ++token) {
            const long at = from + (to - from) * w / 17;
            const std::string piece =
                w % 5 == 4 ? fmt::format(" spe{}", token) : fmt::format(" word{}", token);
            text += piece;
            tokens += fmt::format(
                R"(,{{"text":"{}","timestamps":{{"from":"x","to":"y"}},"offsets":{{"from":{},"to":{}}},"id":{},"p":0.8731,"t_dtw":-1}})",
                piece, at, at + 150, 1000 + token % 40000);
            if (w % 5 == 4)
                tokens += fmt::format(
                    R"(,{{"text":"ech","timestamps":{{"from":"x","to":"y"}},"offsets":{{"from":{},"to":{}}},"id":7,"p":0.61,"t_dtw":-1}})",
                    at + 150, at + 200);
        }
        tokens += fmt::format(
            R"(,{{"text":"[_TT_{}]","timestamps":{{"from":"x","to":"y"}},"offsets":{{"from":{},"to":{}}},"id":50400,"p":0.5,"t_dtw":-1}})",
            (to - from) / 20, to, to);
        out += fmt::format(
            R"({{"timestamps":{{"from":"x","to":"y"}},"offsets":{{"from":{},"to":{}}},"text":"{}","tokens":[{}]}})",
            from, to, text, tokens);
    }
    return out + "]}";
}

}  // namespace reelmint::bench
