#include "tools/generate/generation_tools.h"

#include <gtest/gtest.h>

#include "generation_support.h"
#include "tools/generate/models.h"

namespace reelmint::test {
namespace {

class GenerationTools : public GenerationWorld {
protected:
    // Returns the tool's own answer, which for an accepted call has the status "generating"; the
    // job behind it may still be running.
    Json image(Json args) { return runUntilDone(generateImageTool(std::move(args), ctx)); }
    Json video(Json args) { return runUntilDone(generateVideoTool(std::move(args), ctx)); }
    // Takes the latest request to the route, or null when there was none. Wait for the jobs to
    // settle first, or the request in question may not have been sent yet.
    Json sentArgs(const std::string& route) {
        const auto sent = server.requestsTo(route);
        return sent.empty() ? Json() : sent.back().json();
    }
};

TEST_F(GenerationTools, RefusalsComeBeforeAnythingIsWrittenOrSent) {
    // The file exists, so the cases that name it are refused for the way they combine their
    // arguments and not because a frame is missing.
    memory->addFile(dir + "/media/still.png", "png");
    struct Case {
        bool isVideo;
        Json args;
        std::string error;
    };
    // Where a case names no model, the error shows the default that was applied: nano-banana-pro
    // for images and veo-3.1-fast for video. A prompt of spaces counts as absent. The empty entry
    // in reference_images is passed over, so the error names nothing.png, the next one.
    const Case cases[] = {
        {false, Json{{"prompt", "  "}}, "prompt is required"},
        {false, Json{{"prompt", "a"}, {"model", "dall-e"}},
         "unknown image model \"dall-e\"; call list_models (options: nano-banana, "
         "nano-banana-pro, nano-banana-2, nano-banana-2-lite, gpt-image-1.5, gpt-image-2, "
         "mai-image-2.5)"},
        {false, Json{{"prompt", "a"}, {"model", "gpt-image-2"}, {"quality", "ultra"}},
         R"(gpt-image-2 quality must be one of ["low","medium","high"])"},
        {false, Json{{"prompt", "a"}, {"model", "nano-banana-2-lite"}, {"resolution", "2K"}},
         R"(nano-banana-2-lite resolution must be one of ["1K"])"},
        {false, Json{{"prompt", "a"}, {"aspect_ratio", "4:3"}},
         R"(nano-banana-pro aspect_ratio must be one of ["9:16","16:9","1:1"])"},
        {false, Json{{"prompt", "a"}, {"reference_images", {"", "nothing.png"}}},
         "reference image not found: nothing.png"},
        {false, Json{{"prompt", "a"}, {"reference_images", {"/etc/passwd"}}},
         "reference image not found: /etc/passwd"},
        {true, Json{{"prompt", "a"}, {"model", "sora"}},
         "unknown video model \"sora\"; call list_models (options: veo-3.1, veo-3.1-fast, "
         "veo-3.1-lite)"},
        {true, Json{{"prompt", "a"}, {"end_frame", "media/still.png"}},
         "end_frame requires start_frame (the clip interpolates start_frame -> end_frame)"},
        {true,
         Json{{"prompt", "a"},
              {"start_frame", "media/still.png"},
              {"reference_images", {"media/still.png"}}},
         "reference_images is a separate mode; don't combine it with start_frame/end_frame"},
        {true, Json{{"prompt", "a"}, {"resolution", "4K"}},
         R"(veo-3.1-fast resolution must be one of ["720p","1080p"])"},
        {true, Json{{"prompt", "a"}, {"aspect_ratio", "1:1"}},
         R"(veo-3.1-fast aspect_ratio must be one of ["9:16","16:9"])"},
        {true, Json{{"prompt", "a"}, {"start_frame", "gone.png"}}, "frame not found: gone.png"},
    };
    for (const Case& c : cases) {
        const Json result = c.isVideo ? video(c.args) : image(c.args);
        EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}})) << c.args.dump();
    }
    // Without a context the call still answers with an error in its result; it neither throws nor
    // touches the null pointer.
    EXPECT_EQ(runUntilDone(generateImageTool(Json{{"prompt", "a"}}, nullptr))["error"],
              "client tool runtime not ready");
    // Checked once after all the cases, so a single refusal that left a row, a job file or a
    // request behind would fail here.
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(memory->fileText(dir + "/internals/jobs.json"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GenerationTools, LeversReachTheProviderAsTheModelTakesThem) {
    memory->addFile(dir + "/media/still.png", "png");
    struct Case {
        bool isVideo;
        Json args;
        Json sent;  // the members of args expected in the call, null where absent
        // How many rows the call must add to the catalogue, one for each output after the count
        // has been adjusted.
        std::size_t placeholders;
    };
    // Out-of-range numbers are adjusted, not refused: a count of 9 becomes 4, 0 becomes 1 and 2.7
    // becomes 2. A duration of 4 becomes 8 when reference images are given, while 6 with a start
    // frame stays 6. A lever the model doesn't have is left out of the call, as quality is for
    // nano-banana-pro, and 1K is filled in for models that take a resolution.
    const Case cases[] = {
        {false, Json{{"prompt", "a"}, {"model", "nano-banana"}, {"count", 9}},
         Json{{"count", 4}, {"resolution", nullptr}, {"quality", nullptr}}, 4},
        {false, Json{{"prompt", "a"}, {"count", 0}, {"quality", "high"}},
         Json{{"count", 1}, {"resolution", "1K"}, {"quality", nullptr}}, 1},
        {false, Json{{"prompt", "a"}, {"model", "gpt-image-2"}, {"count", 2.7}},
         Json{{"count", 2}, {"resolution", "1K"}, {"backend_id", "gpt-image-2"}}, 2},
        {false, Json{{"prompt", "a"}, {"model", "mai-image-2.5"}, {"seed", 7}},
         Json{{"resolution", nullptr}, {"seed", 7}, {"provider", "mai"}}, 1},
        {true, Json{{"prompt", "a"}, {"reference_images", {"media/still.png"}}, {"duration", 4}},
         Json{{"duration", 8}, {"reference_images", {"vref0"}}, {"generate_audio", true}}, 1},
        {true,
         Json{{"prompt", "a"},
              {"start_frame", "media/still.png"},
              {"duration", 6},
              {"generate_audio", false}},
         Json{{"duration", 6},
              {"start_frame", "start_frame"},
              {"generate_audio", false},
              {"resolution", nullptr}},
         1},
    };
    for (const Case& c : cases) {
        // The cases share one project and their rows pile up, so only the growth in the number of
        // rows says what this call added.
        const std::size_t before = rows().size();
        const Json result = c.isVideo ? video(c.args) : image(c.args);
        ASSERT_EQ(result["ok"], true) << result.dump();
        const std::string route = c.isVideo ? "/ai/generate_video" : "/ai/generate_image";
        // The tool answers before its request is known to have gone out. Reading the body without
        // this wait could find nothing, or the request of the case before.
        ASSERT_TRUE(spinUntil([&] { return settled(); }));
        const Json body = sentArgs(route);
        // A null in the table means that the key must be missing from the call altogether; a key
        // sent with the value null would fail.
        for (const auto& [key, value] : c.sent.items()) {
            if (value.is_null())
                EXPECT_FALSE(body["args"].contains(key)) << c.args.dump() << " " << key;
            else
                EXPECT_EQ(body["args"][key], value) << c.args.dump() << " " << key;
        }
        EXPECT_EQ(rows().size() - before, c.placeholders) << c.args.dump();
    }
    // The reference travels as bytes under its key, and the result names the placeholders.
    const Json body = sentArgs("/ai/generate_video");
    // The last video case is the one with the start frame, so this is its request. The extension
    // sent is .jpg although the file in the project is named still.png.
    EXPECT_EQ(body["media"]["start_frame"]["ext"], ".jpg");
    const Json made = image(Json{{"prompt", "cat"}, {"count", 2}, {"name", "cat.png"}});
    ASSERT_EQ(made["assets"].size(), 2u);
    EXPECT_EQ(made["status"], "generating");
    EXPECT_EQ(made["model"], "nano-banana-pro");
    EXPECT_EQ(made["assets"][1]["kind"], "image");
    // The first asset's reference leads back to its catalogue row, which shows that the answer and
    // the catalogue use the same id. The row keeps the name that was given and records the model
    // chosen by default.
    const Json placeholder = row(made["assets"][0]["media_ref"]);
    EXPECT_EQ(placeholder["filename"], "cat.png");
    EXPECT_EQ(placeholder["source"],
              (Json{{"origin", "generated"}, {"model", "nano-banana-pro"}, {"prompt", "cat"}}));
}

TEST_F(GenerationTools, ListModelsReportsTheCatalogue) {
    // Keeps the order of the answer, since the checks below depend on positions as well as on the
    // ids.
    const auto ids = [](const Json& result) {
        std::vector<std::string> out;
        for (const Json& model : result["models"]) out.push_back(model["id"]);
        return out;
    };
    // An empty type lists everything: 7 image, 3 video and 6 audio models make 16.
    const Json all = runUntilDone(listModelsTool(Json{{"type", ""}}, nullptr));
    EXPECT_EQ(ids(all).size(), 16u);
    EXPECT_EQ(all["defaults"], (Json{{"image", "nano-banana-pro"},
                                     {"video", "veo-3.1-fast"},
                                     {"tts", "gemini-tts-flash"},
                                     {"music", "lyria"}}));
    const Json images = runUntilDone(listModelsTool(Json{{"type", "image"}}, nullptr));
    EXPECT_EQ(ids(images).front(), "nano-banana");
    // Comparing the text fixes the order of the members and shows that there are no others. Index
    // 5 is the sixth image model, in the same order as the options named in the unknown-model
    // error.
    EXPECT_EQ(toJsonText(images["models"][5], 0),
              R"({"id":"gpt-image-2","kind":"image","label":"GPT Image 2",)"
              R"("aspect_ratios":["9:16","16:9","1:1"],"resolutions":["1K","2K","4K"],)"
              R"("qualities":["low","medium","high"],"max_images":4,)"
              R"("supports_reference_images":true})");
    const Json videos = runUntilDone(listModelsTool(Json{{"type", "video"}}, nullptr));
    EXPECT_EQ(toJsonText(videos["models"][0], 0),
              R"({"id":"veo-3.1","kind":"video","label":"Veo 3.1","aspect_ratios":["9:16","16:9"],)"
              R"("durations":[4,6,8],"resolutions":["720p","1080p"],"supports_start_frame":true,)"
              R"("supports_end_frame":true,"supports_reference_images":true})");
    // The type is matched without regard to capitals or surrounding spaces, so " Audio " selects
    // the speech and music models together.
    const Json audio = runUntilDone(listModelsTool(Json{{"type", " Audio "}}, nullptr));
    EXPECT_EQ(ids(audio), (std::vector<std::string>{"gemini-tts-flash", "gemini-tts-flash-2.5",
                                                    "gemini-tts-pro-2.5", "lyria", "lyria-3-clip",
                                                    "lyria-3-pro"}));
    const Json tts = audio["models"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : tts.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "category", "label", "voicesSample",
                                              "voiceCount", "defaultVoice", "language_detection",
                                              "languages"}));
    // Only three voices are listed as a sample; the full number stands apart in voiceCount.
    EXPECT_EQ(tts["voicesSample"], (Json{"Achernar", "Achird", "Algenib"}));
    EXPECT_EQ(tts["voiceCount"], 30);
    EXPECT_EQ(tts["languages"].size(), 78u);
    // With 78 languages the last index is 77, so this checks the end of the list.
    EXPECT_EQ(tts["languages"][77], "ur");
    EXPECT_EQ(toJsonText(audio["models"][3], 0),
              R"({"id":"lyria","kind":"audio","category":"music","label":"Lyria",)"
              R"("supports_instrumental":true,"supports_lyrics":false,)"
              R"("supports_style_instructions":false})");
    // An unknown type gives an empty list and no error.
    EXPECT_TRUE(runUntilDone(listModelsTool(Json{{"type", "x"}}, nullptr))["models"].empty());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace reelmint::test
