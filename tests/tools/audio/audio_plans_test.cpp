/*
 * Checks the pure parts of audio generation, with no server, job or project. The two planners turn
 * tool arguments into either a refusal text or a plan holding what the service will be sent. The
 * other functions deal with the answer: readPcmMime reads the sample format from a mime string,
 * wavFile puts a header in front of raw samples, and looksLikeAudio compares the first bytes with
 * the claimed format. The tests are tables of inputs and exact results, so a changed message or
 * default shows up here.
 */
#include <gtest/gtest.h>

#include "tools/audio/audio_tools.h"

namespace reelmint {
namespace {

// An empty string means that a plan was made, so one comparison covers both outcomes: a row
// without an error fails if the planner refuses, and the message is shown.
std::string refusal(const std::variant<std::string, VoiceoverPlan>& planned) {
    const std::string* text = std::get_if<std::string>(&planned);
    return text ? *text : "";
}

TEST(AudioPlans, VoiceoverChecksAndSpokenText) {
    struct Case {
        Json args;
        std::string error;
        std::string spoken = {};
        std::string voice = {};
        std::string backend = {};
    };
    // The message lists the voices as a compact JSON array, so their order, quotes and missing
    // spaces all count.
    const std::string voices =
        R"(["Achernar","Achird","Algenib","Algieba","Alnilam","Aoede","Autonoe","Callirrhoe",)"
        R"("Charon","Despina","Enceladus","Erinome","Fenrir","Gacrux","Iapetus","Kore",)"
        R"("Laomedeia","Leda","Orus","Puck","Pulcherrima","Rasalgethi","Sadachbia",)"
        R"("Sadaltager","Schedar","Sulafat","Umbriel","Vindemiatrix","Zephyr","Zubenelgenubi"])";
    // Voice names are case-sensitive but trimmed: charon is refused, while Puck with spaces around
    // it is accepted. An empty voice takes the default. A style loses its trailing colons before
    // one colon and a space are added, so a style of nothing but colons adds no prefix at all.
    const Case cases[] = {
        {Json{{"text", "  "}}, "text must be a non-empty string"},
        {Json{{"text", "Hi"}, {"voice", "charon"}},
         "unknown voice 'charon'; choose one of " + voices},
        {Json{{"text", "Hi"}, {"model", "lyria"}},
         "unknown tts model 'lyria'; options: gemini-tts-flash, gemini-tts-flash-2.5, "
         "gemini-tts-pro-2.5"},
        {Json{{"text", " Hello "}, {"voice", ""}}, "", "Hello", "Charon",
         "gemini-3.1-flash-tts-preview"},
        {Json{{"text", "Hello"},
              {"style", "Cheerfully::"},
              {"voice", " Puck "},
              {"model", "gemini-tts-pro-2.5"}},
         "", "Cheerfully: Hello", "Puck", "gemini-2.5-pro-preview-tts"},
        {Json{{"text", "Hello"}, {"style", "::"}}, "", "Hello", "Charon",
         "gemini-3.1-flash-tts-preview"},
    };
    for (const Case& c : cases) {
        const auto planned = planVoiceover(c.args);
        EXPECT_EQ(refusal(planned), c.error) << c.args.dump();
        // A refused row has no plan to look at, and std::get would throw on it.
        if (!c.error.empty()) continue;
        const VoiceoverPlan& plan = std::get<VoiceoverPlan>(planned);
        EXPECT_EQ(plan.spoken, c.spoken) << c.args.dump();
        EXPECT_EQ(plan.voice, c.voice) << c.args.dump();
        EXPECT_EQ(plan.backendId, c.backend) << c.args.dump();
    }
}

TEST(AudioPlans, MusicChecksAndComposedPrompt) {
    constexpr const char* NO_VOCALS = "vocals, singing, lyrics, spoken word";
    struct Case {
        Json args;
        std::string error;
        std::string prompt = {};
        std::string negative = {};
        bool instrumental = true;
        std::optional<std::int64_t> seed = {};
    };
    // The parts are joined as genre, mood, tempo, prompt, whatever order the arguments have.
    // Fractions are cut, not rounded: 72.6 gives 72 BPM and a seed of 42.9 gives 42, while a tempo
    // of 0 is left out. With the default model the lyrics and style instructions are dropped and
    // the piece stays instrumental; the same arguments with lyria-3-pro put both into the prompt
    // and turn instrumental off, which also clears the negative prompt.
    const Case cases[] = {
        {Json{{"lyrics", "la la"}}, "provide at least one of prompt, mood, or genre"},
        {Json{{"genre", "jazz"}, {"bpm", "fast"}}, "bpm must be a number"},
        {Json{{"genre", "jazz"}, {"seed", "x"}}, "seed must be an integer"},
        {Json{{"genre", "jazz"}, {"model", "gemini-tts-flash"}},
         "unknown music model 'gemini-tts-flash'; options: lyria, lyria-3-clip, lyria-3-pro"},
        {Json{{"genre", "lo-fi"}, {"bpm", 90}}, "", "lo-fi, 90 BPM, instrumental", NO_VOCALS},
        {Json{{"genre", "lo-fi"}, {"bpm", 0}, {"seed", 42.9}}, "", "lo-fi, instrumental", NO_VOCALS,
         true, 42},
        {Json{{"prompt", "rain"},
              {"mood", "calm"},
              {"genre", "ambient"},
              {"bpm", 72.6},
              {"style_instructions", "soft pads"},
              {"instrumental", false}},
         "", "ambient, calm, 72 BPM, rain", "", false},
        {Json{{"mood", "sad"}, {"lyrics", "oh no"}, {"style_instructions", "piano"}}, "",
         "sad, instrumental", NO_VOCALS},
        {Json{{"mood", "sad"},
              {"lyrics", "oh no"},
              {"style_instructions", "piano"},
              {"model", "lyria-3-pro"}},
         "", "sad, piano\nLyrics:\noh no", "", false},
        {Json{{"prompt", " "}, {"genre", "pop"}, {"lyrics", "yeah"}, {"model", "lyria-3-clip"}}, "",
         "pop\nLyrics:\nyeah", "", false},
    };
    for (const Case& c : cases) {
        const auto planned = planMusic(c.args);
        const std::string* text = std::get_if<std::string>(&planned);
        EXPECT_EQ(text ? *text : "", c.error) << c.args.dump();
        if (text) continue;
        const MusicPlan& plan = std::get<MusicPlan>(planned);
        EXPECT_EQ(plan.prompt, c.prompt) << c.args.dump();
        EXPECT_EQ(plan.negativePrompt, c.negative) << c.args.dump();
        EXPECT_EQ(plan.instrumental, c.instrumental) << c.args.dump();
        EXPECT_EQ(plan.seed, c.seed) << c.args.dump();
    }
    const MusicPlan pro =
        std::get<MusicPlan>(planMusic(Json{{"genre", "x"}, {"model", "lyria-3-pro"}}));
    EXPECT_EQ(pro.backendId, "lyria-3-pro-preview");
    EXPECT_TRUE(pro.interactions);
    // The default model must not use interactions; the flag comes with the chosen model, since the
    // two calls differ in nothing else.
    EXPECT_FALSE(std::get<MusicPlan>(planMusic(Json{{"genre", "x"}})).interactions);
}

TEST(AudioPlans, PcmMimeParameters) {
    struct Case {
        const char* mime;
        std::optional<int> rate;  // nullopt: unusable
        int channels = 1;
    };
    // Missing parameters fall back to 24000 Hz and one channel, but a parameter that is present
    // and bad makes the whole format unusable instead of falling back. The rows sit on the limits:
    // 7999 Hz and 9 channels are refused, 192000 Hz and 8 channels accepted. The eleven-digit rate
    // does not fit an int and must be refused, not wrapped.
    const Case cases[] = {
        {"audio/L16;codec=pcm;rate=24000", 24000},
        {"audio/l16; RATE=48000; CHANNELS=2", 48000, 2},
        {"", 24000},
        {"audio/l16", 24000},
        {"audio/l16; rate=0", std::nullopt},
        {"rate=0", std::nullopt},
        {"audio/l16; rate=99999999999", std::nullopt},
        {"audio/l16; rate=7999", std::nullopt},
        {"audio/l16; rate=192000; channels=8", 192000, 8},
        {"audio/l16; rate=24000.5", std::nullopt},
        {"audio/l16; channels=0", std::nullopt},
        {"audio/l16; channels=9", std::nullopt},
        {"audio/l16; channels=-1", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PcmFormat> format = readPcmMime(c.mime);
        // Fatal on a mismatch, because the lines below read the expected rate without checking
        // that there is one.
        ASSERT_EQ(format.has_value(), c.rate.has_value()) << c.mime;
        if (!format) continue;
        EXPECT_EQ(format->rate, *c.rate) << c.mime;
        EXPECT_EQ(format->channels, c.channels) << c.mime;
    }
}

TEST(AudioPlans, WavHeaderIsLittleEndianPcm) {
    const QByteArray pcm(48000, '\x01');
    const QByteArray wav = wavFile(pcm, PcmFormat{24000, 1});
    ASSERT_EQ(wav.size(), 48044);
    EXPECT_EQ(wav.left(44).toHex().toStdString(),
              "52494646"    // RIFF
              "a4bb0000"    // 36 + 48000
              "57415645"    // WAVE
              "666d7420"    // "fmt "
              "10000000"    // 16
              "0100"        // PCM
              "0100"        // mono
              "c05d0000"    // 24000
              "80bb0000"    // 48000 bytes a second
              "0200"        // block align
              "1000"        // 16 bits
              "64617461"    // data
              "80bb0000");  // 48000
    EXPECT_EQ(wav.mid(44), pcm);
    // One frame of eight 16-bit samples is 16 bytes. The slice from byte 22 runs from the channel
    // count to the bits per sample, and its byte rate is 192000 * 16 = 3072000, which needs three
    // bytes and so shows their order.
    const QByteArray wide = wavFile(QByteArray(16, '\0'), PcmFormat{192000, 8});
    EXPECT_EQ(wide.mid(22, 14).toHex().toStdString(),
              "0800"
              "00ee0200"
              "00e02e00"
              "1000"
              "1000");
}

TEST(AudioPlans, ProviderBytesMustBeginAsTheirFormat) {
    struct Case {
        QByteArray bytes;
        const char* format;
        bool audio;
    };
    // Lengths are given where the bytes contain zeros, since a plain string would end at the first
    // one. RIFF alone is not enough, because AVI files begin with it too; the WAVE mark must
    // follow. In the third byte of an mp3 frame the upper four bits give the bitrate, and F is not
    // a valid one.
    const Case cases[] = {
        {QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16), "wav", true},
        {QByteArray("RIFF\x24\0\0\0AVI LIST", 16), "wav", false},
        {QByteArray("ID3\x04\0\0\0\0\0\x10", 10), "mp3", true},
        {QByteArray("\xFF\xFB\x90\x64", 4), "mp3", true},
        {QByteArray("\xFF\xFB\xF0\x64", 4), "mp3", false},
        {QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16), "mp3", false},
        {"<!doctype html><html>", "mp3", false},
        {"ffconcat version 1.0\nfile a.mp3\n", "mp3", false},
        {"#EXTM3U\n#EXTINF:1,\nother.mp3\n", "mp3", false},
        {"", "wav", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeAudio(c.bytes, c.format), c.audio) << c.bytes.toStdString();
}

}  // namespace
}  // namespace reelmint
