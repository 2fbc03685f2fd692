// generate_voiceover and generate_music: speech and music beds generated as paid jobs and
// landed as WAV files. The checks, the texts sent and the file formats are plain functions
// here; the tools submit them as generation jobs.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"
#include "tools/tool_registry.h"

namespace reelmint {

struct PcmFormat {
    int rate = 24000;
    int channels = 1;
};

// The rate and channels of raw 16-bit PCM from its MIME parameters (`rate=`, `channels=`,
// case-insensitive; absent: 24000 and 1). nullopt when a value is not a whole rate of
// 8,000–192,000 or a channel count of 1–8.
std::optional<PcmFormat> readPcmMime(std::string_view mime);

// The 44-byte PCM WAVE header followed by the samples.
QByteArray wavFile(const QByteArray& pcm, PcmFormat format);

// "<style without its trailing colons>: <text>", or the text without a style.
std::string spokenText(std::string_view style, std::string_view text);

struct VoiceoverPlan {
    std::string text;  // as the user wrote it, trimmed
    std::string spoken;
    std::string voice;
    std::string style;
    std::string language;
    std::string backendId;
};

// The voice-over's checks; the refusal's text, or what to send.
std::variant<std::string, VoiceoverPlan> planVoiceover(const Json& args);

struct MusicPlan {
    std::string prompt;  // composed
    std::string negativePrompt;
    bool instrumental = true;
    std::optional<std::int64_t> seed;
    std::string backendId;
    bool interactions = false;
};

std::variant<std::string, MusicPlan> planMusic(const Json& args);

// Whether the bytes begin as the format says: "RIFF"…"WAVE" for "wav"; an ID3v2 tag or an
// MPEG audio frame header for "mp3".
bool looksLikeAudio(const QByteArray& bytes, std::string_view format);

QCoro::Task<ToolResult> generateVoiceoverTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> generateMusicTool(Json args, ClientToolContextPtr ctx);

// Puts the built audio tools over their stand-ins, in this order: generate_voiceover,
// generate_music.
void registerBuiltAudioTools(ClientToolRegistry& registry);

}  // namespace reelmint
