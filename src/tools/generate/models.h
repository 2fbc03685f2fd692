// The catalogue of generation models the agent may pick from: image and video models, the
// speech and music models, the speech voices and languages, and the defaults. Pure data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

struct GenModel {
    std::string id;          // the name the agent uses
    std::string kind;        // "image" | "video"
    std::string provider;    // "gemini", "gpt-image", "mai"
    std::string backend_id;  // the model name sent to the backend
    std::string label;
    std::vector<std::string> aspect_ratios;
    std::vector<int> durations;  // seconds; empty when the model takes none
    std::vector<std::string> resolutions;
    std::vector<std::string> qualities;
    std::optional<int> max_images;
    bool supports_start_frame = false;
    bool supports_end_frame = false;
    bool supports_reference_images = false;
};

struct AudioModel {
    std::string id;
    std::string category;  // "tts" | "music" | "sfx"
    std::string backend_id;
    std::string label;
    bool supports_instrumental = false;
    bool supports_lyrics = false;
    bool supports_style_instructions = false;
    bool interactions = false;
};

struct TtsVoice {
    std::string_view name;
    std::string_view character;
};

const std::vector<GenModel>& imageModels();
const std::vector<GenModel>& videoModels();
const std::vector<AudioModel>& audioModels();

// 30 voices, in catalogue order.
extern const std::vector<TtsVoice> TTS_VOICES;
inline constexpr std::string_view DEFAULT_VOICE = "Charon";
// 78 language codes, in catalogue order.
extern const std::vector<std::string_view> TTS_LANGUAGES;

struct GenerationDefaults {
    std::string_view image;
    std::string_view video;
    std::string_view tts;
    std::string_view music;
};
inline constexpr GenerationDefaults DEFAULTS{"nano-banana-pro", "veo-3.1-fast", "gemini-tts-flash",
                                             "lyria"};

// The model of `category` with exactly this id; null when there is none.
const AudioModel* findAudioModel(std::string_view id, std::string_view category);

// The ids of a group joined by ", ", for the errors that list the options.
std::string modelIdList(const std::vector<GenModel>& models);
std::string audioModelIdList(std::string_view category);

// The voice names sorted by byte order.
std::vector<std::string> sortedVoiceNames();

// The entry list_models reports for one model.
Json modelInfo(const GenModel& model);
// The entries of every audio model, or of one category.
Json audioModelsInfo(std::optional<std::string_view> category = std::nullopt);

}  // namespace reelmint
