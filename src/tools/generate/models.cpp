/*
 * Builds the catalogue of generation models as fixed tables and turns its rows into the text and
 * JSON that callers see. Two helpers fill in what the rows of a kind share, and accessor functions
 * hand out references to lists built once. The lookup, id-list and JSON functions read those same
 * lists, so a changed row shows in each of them. JSON entries carry the public id but neither the
 * provider nor the backend's model name.
 */
#include "tools/generate/models.h"

#include <algorithm>

namespace reelmint {

namespace {

// The first four parameters are all strings, so the compiler can't catch two that are swapped. An
// empty resolutions or qualities list means the model takes no such option, and modelInfo then
// leaves the key out.
GenModel imageModel(std::string id, std::string provider, std::string backendId, std::string label,
                    std::vector<std::string> resolutions, std::vector<std::string> qualities) {
    GenModel model;
    model.id = std::move(id);
    model.kind = "image";
    model.provider = std::move(provider);
    model.backend_id = std::move(backendId);
    model.label = std::move(label);
    model.aspect_ratios = {"9:16", "16:9", "1:1"};
    model.resolutions = std::move(resolutions);
    model.qualities = std::move(qualities);
    model.max_images = 4;
    model.supports_reference_images = true;
    return model;
}

// Leaves max_images unset and qualities empty. The durations, ratios and resolutions set here
// apply to each video model, so a model with other limits needs its own values after this call.
GenModel videoModel(std::string id, std::string backendId, std::string label) {
    GenModel model;
    model.id = std::move(id);
    model.kind = "video";
    model.provider = "gemini";
    model.backend_id = std::move(backendId);
    model.label = std::move(label);
    model.aspect_ratios = {"9:16", "16:9"};
    model.durations = {4, 6, 8};
    model.resolutions = {"720p", "1080p"};
    model.supports_start_frame = true;
    model.supports_end_frame = true;
    model.supports_reference_images = true;
    return model;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references into it stay
// valid. Being local to the function, it can also be used during another file's static
// initialisation.
const std::vector<GenModel>& imageModels() {
    // The two trailing lists are resolutions, then qualities. GPT Image 1.5 passes {} first, so it
    // offers three qualities and no choice of resolution.
    static const std::vector<GenModel> models{
        imageModel("nano-banana", "gemini", "gemini-2.5-flash-image", "Nano Banana", {}, {}),
        imageModel("nano-banana-pro", "gemini", "gemini-3-pro-image", "Nano Banana Pro",
                   {"1K", "2K", "4K"}, {}),
        imageModel("nano-banana-2", "gemini", "gemini-3.1-flash-image", "Nano Banana 2",
                   {"1K", "2K", "4K"}, {}),
        // Higher resolutions have no published price.
        imageModel("nano-banana-2-lite", "gemini", "gemini-3.1-flash-lite-image",
                   "Nano Banana 2 Lite", {"1K"}, {}),
        imageModel("gpt-image-1.5", "gpt-image", "gpt-image-1.5", "GPT Image 1.5", {},
                   {"low", "medium", "high"}),
        imageModel("gpt-image-2", "gpt-image", "gpt-image-2", "GPT Image 2", {"1K", "2K", "4K"},
                   {"low", "medium", "high"}),
        imageModel("mai-image-2.5", "mai", "MAI-Image-2.5", "MAI Image 2.5", {}, {}),
    };
    return models;
}

const std::vector<GenModel>& videoModels() {
    static const std::vector<GenModel> models{
        videoModel("veo-3.1", "veo-3.1-generate-001", "Veo 3.1"),
        videoModel("veo-3.1-fast", "veo-3.1-fast-generate-001", "Veo 3.1 Fast"),
        videoModel("veo-3.1-lite", "veo-3.1-lite-generate-001", "Veo 3.1 Lite"),
    };
    return models;
}

const std::vector<AudioModel>& audioModels() {
    // The flags are given by position: instrumental, lyrics, style instructions, interactions.
    // Omitted ones stay false, so "lyria" has instrumental support alone, while the two Lyria 3
    // rows set all four.
    static const std::vector<AudioModel> models{
        {"gemini-tts-flash", "tts", "gemini-3.1-flash-tts-preview", "Gemini Flash TTS"},
        {"gemini-tts-flash-2.5", "tts", "gemini-2.5-flash-preview-tts", "Gemini 2.5 Flash TTS"},
        {"gemini-tts-pro-2.5", "tts", "gemini-2.5-pro-preview-tts", "Gemini 2.5 Pro TTS"},
        {"lyria", "music", "lyria-002", "Lyria", true},
        {"lyria-3-clip", "music", "lyria-3-clip-preview", "Lyria 3 Clip", true, true, true, true},
        {"lyria-3-pro", "music", "lyria-3-pro-preview", "Lyria 3 Pro", true, true, true, true},
    };
    return models;
}

// Unlike the model lists, this table is filled during program start, so another file's static
// initialiser must not read it. DEFAULT_VOICE is reported without a lookup here, so its name has
// to stay among these rows.
const std::vector<TtsVoice> TTS_VOICES{
    {"Zephyr", "bright, clear"},
    {"Puck", "upbeat, energetic, hype"},
    {"Charon", "informative, neutral narrator (good default for explainers)"},
    {"Kore", "firm, confident, authoritative"},
    {"Fenrir", "excitable, high-energy"},
    {"Leda", "youthful, casual"},
    {"Orus", "firm"},
    {"Aoede", "breezy, casual, light"},
    {"Callirrhoe", "easy-going"},
    {"Autonoe", "bright"},
    {"Enceladus", "breathy"},
    {"Iapetus", "clear"},
    {"Umbriel", "easy-going"},
    {"Algieba", "smooth, calm"},
    {"Despina", "smooth"},
    {"Erinome", "clear"},
    {"Algenib", "gravelly"},
    {"Rasalgethi", "informative"},
    {"Laomedeia", "upbeat"},
    {"Achernar", "soft"},
    {"Alnilam", "firm"},
    {"Schedar", "even"},
    {"Gacrux", "mature"},
    {"Pulcherrima", "forward"},
    {"Achird", "friendly, warm, approachable"},
    {"Zubenelgenubi", "casual"},
    {"Vindemiatrix", "gentle, soft"},
    {"Sadachbia", "lively"},
    {"Sadaltager", "knowledgeable documentary expert"},
    {"Sulafat", "warm storyteller"},
};

// The views point at string literals, which live as long as the program. audioModelsInfo reports
// the codes exactly as written and in this order.
const std::vector<std::string_view> TTS_LANGUAGES{
    "ar",  "bn", "nl", "en", "fr", "de", "hi",  "id",  "it",  "ja", "ko", "mr", "pl",
    "pt",  "ro", "ru", "es", "ta", "te", "th",  "tr",  "uk",  "vi", "af", "sq", "am",
    "hy",  "az", "eu", "be", "bg", "my", "ca",  "ceb", "cmn", "hr", "cs", "da", "et",
    "fil", "fi", "gl", "ka", "el", "gu", "ht",  "he",  "hu",  "is", "jv", "kn", "kok",
    "lo",  "la", "lv", "lt", "lb", "mk", "mai", "mg",  "ms",  "ml", "mn", "ne", "nb",
    "nn",  "or", "ps", "fa", "pa", "sr", "sd",  "si",  "sk",  "sl", "sw", "sv", "ur",
};

// Both fields must match: "lyria" asked for as "tts" gives null even though the id exists. The
// result points into the static list, so the caller must not delete it.
const AudioModel* findAudioModel(std::string_view id, std::string_view category) {
    for (const AudioModel& model : audioModels())
        if (model.id == id && model.category == category) return &model;
    return nullptr;
}

std::string modelIdList(const std::vector<GenModel>& models) {
    std::string out;
    // The separator goes in front of each id but the first, told by the text still being empty.
    // The video list gives "veo-3.1, veo-3.1-fast, veo-3.1-lite", and an empty list gives an empty
    // string.
    for (const GenModel& model : models) out += (out.empty() ? "" : ", ") + model.id;
    return out;
}

// A category without rows gives an empty string. "sfx" does so, as the table has only "tts" and
// "music" rows.
std::string audioModelIdList(std::string_view category) {
    std::string out;
    for (const AudioModel& model : audioModels())
        if (model.category == category) out += (out.empty() ? "" : ", ") + model.id;
    return out;
}

std::vector<std::string> sortedVoiceNames() {
    std::vector<std::string> names;
    // Copies the names, so sorting leaves TTS_VOICES in its catalogue order.
    for (const TtsVoice& voice : TTS_VOICES) names.emplace_back(voice.name);
    std::sort(names.begin(), names.end());
    return names;
}

Json modelInfo(const GenModel& model) {
    Json entry{{"id", model.id},
               {"kind", model.kind},
               {"label", model.label},
               {"aspect_ratios", model.aspect_ratios}};
    // A missing key tells the reader that the model has no such option. "nano-banana", for one,
    // gets neither durations, resolutions nor qualities.
    if (!model.durations.empty()) entry["durations"] = model.durations;
    if (!model.resolutions.empty()) entry["resolutions"] = model.resolutions;
    if (!model.qualities.empty()) entry["qualities"] = model.qualities;
    if (model.kind == "image") {
        // The fallback of 1 is for an image model that sets no limit; those built by imageModel
        // report 4.
        entry["max_images"] = model.max_images.value_or(1);
        entry["supports_reference_images"] = model.supports_reference_images;
    } else {
        entry["supports_start_frame"] = model.supports_start_frame;
        entry["supports_end_frame"] = model.supports_end_frame;
        entry["supports_reference_images"] = model.supports_reference_images;
    }
    return entry;
}

Json audioModelsInfo(std::optional<std::string_view> category) {
    // Starts as an explicit array so that a category without models yields [] and not null.
    Json list = Json::array();
    for (const AudioModel& model : audioModels()) {
        if (category && model.category != *category) continue;
        Json entry{{"id", model.id},
                   {"kind", "audio"},
                   {"category", model.category},
                   {"label", model.label}};
        // The fields differ by category; a model of a category other than these two would be
        // listed with the four common fields alone.
        if (model.category == "tts") {
            const std::vector<std::string> names = sortedVoiceNames();
            // Needs at least three voices, since the iterator would otherwise run past the end.
            // With the present table the sample is Achernar, Achird, Algenib.
            entry["voicesSample"] = std::vector<std::string>(names.begin(), names.begin() + 3);
            entry["voiceCount"] = TTS_VOICES.size();
            entry["defaultVoice"] = std::string(DEFAULT_VOICE);
            entry["language_detection"] = "auto";
            Json languages = Json::array();
            for (std::string_view code : TTS_LANGUAGES) languages.push_back(std::string(code));
            entry["languages"] = std::move(languages);
        } else if (model.category == "music") {
            entry["supports_instrumental"] = model.supports_instrumental;
            entry["supports_lyrics"] = model.supports_lyrics;
            entry["supports_style_instructions"] = model.supports_style_instructions;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace reelmint
