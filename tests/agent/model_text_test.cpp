// The model-facing text of a user message, and the media a tool result hands the next round.
#include "agent/model_text.h"

#include <gtest/gtest.h>

#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// The composed text is compared whole, so a change of wording in the composer, down to one space,
// has to be repeated in these two constants.
const std::string CONTEXT =
    "Editor context the user attached to THIS message - treat these refs as the subject of the "
    "request (FRAMES; ranges are half-open, end exclusive):";
const std::string FILES =
    "Attached file(s), already saved as project library assets. Reference each by its ref in "
    "tools (add_clips source, inspect_media, get_transcript, ...) - never a filesystem path - "
    "and don't ask the user to re-provide them. To SEE or analyze one, call `inspect_media` "
    "with its ref:";

// The timecodes agree with the frames at 30 frames per second: frame 45 is one second and 15
// frames, written 00:00:01:15, and the gap from 30 to 90 runs from second one to second three.
TEST(ComposeModelText, SpellsOutMentionsAndAttachments) {
    GapMention gap;
    gap.trackId = "a1";
    gap.startFrame = 30;
    gap.endFrame = 90;
    gap.durationFrames = 60;
    gap.startTimecode = "00:00:01:00";
    gap.endTimecode = "00:00:03:00";
    RangeMention range;
    range.startFrame = 0;
    range.endFrame = 45;
    range.durationFrames = 45;
    range.startTimecode = "00:00:00:00";
    range.endTimecode = "00:00:01:15";
    const std::vector<Mention> mentions = {
        PlayheadMention{60, 30, "00:00:02:00"},
        range,
        ClipMention{"clip_1", std::string("v1"), 0, 90, std::string("media_talk"), std::nullopt},
        ClipMention{"clip_2", std::nullopt, 10, 20.5, std::nullopt, std::nullopt},
        MediaMention{"media_logo", std::string("logo.png"), std::nullopt},
        MediaMention{"media_x", std::nullopt, std::nullopt},
        gap,
    };
    // The lines follow the order of the mentions. Absent fields take their words with them: clip_2
    // has neither track nor source, so both phrases vanish, and its end prints as 20.5 without
    // rounding.
    const std::string context =
        CONTEXT +
        "\n  - playhead: frame 60 (00:00:02:00)"
        "\n  - range: frames [0, 45) = 00:00:00:00–00:00:01:15 (45 frames)"
        "\n  - clip clip_1 on track v1: frames [0, 90), source media_talk"
        "\n  - clip clip_2: frames [10, 20.5)"
        "\n  - media asset media_logo (logo.png) - call inspect_media on the ref to view it"
        "\n  - media asset media_x - call inspect_media on the ref to view it"
        "\n  - gap on track a1: empty frames [30, 90) = 00:00:01:00–00:00:03:00 (60 frames, no "
        "clip there)";
    // The three entries lose one field after another. Without a kind the line says \"file\",
    // without a path it repeats the name, and with nothing at all it still reads \"file: file\".
    const std::vector<MessageAttachment> files = {
        {std::string("image"), std::string("logo"), std::string("library/logo.png")},
        {std::nullopt, std::string("notes"), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    const std::string attached = FILES +
                                 "\n  - image (logo): library/logo.png"
                                 "\n  - file (notes): notes"
                                 "\n  - file: file";
    // Blocks are joined by one blank line, with the user's text first, then the context, then the
    // files. When the text is empty the result starts directly with the block, without leading
    // line breaks.
    const struct {
        const char* name;
        std::string text;
        std::vector<MessageAttachment> attachments;
        std::vector<Mention> mentions;
        std::string out;
    } cases[] = {
        {"text alone", "cut it", {}, {}, "cut it"},
        {"an attachment without text",
         "",
         {files[0]},
         {},
         FILES + "\n  - image (logo): library/logo.png"},
        {"both blocks", "tighten this", files, mentions,
         "tighten this\n\n" + context + "\n\n" + attached},
        {"a playhead without timecode",
         "",
         {},
         {PlayheadMention{5, 30, ""}},
         CONTEXT + "\n  - playhead: frame 5 ()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composeModelText(c.text, c.attachments, c.mentions), c.out) << c.name;
}

// Six entries go in and two come out, in their original order. The missing file, the empty path,
// the bare string and the entry without a path are each passed over without failing the rest.
TEST(CollectInferenceAttachments, ReadsWhatResolvesAndSkipsTheRest) {
    auto fs = std::make_shared<test::MemoryFs>();
    fs->addFile("/p/library/frame.png", "PNG!");
    fs->addFile("/p/library/clip.mp4", "MP4");
    const ProjectStorePtr store = ProjectStoreAccess::create("/p", fs);
    const Json raw = Json::parse(R"([
        {"path": "library/frame.png", "caption": "at 2s"},
        {"path": "library/clip.mp4", "kind": "video", "fps": 2},
        {"path": "library/missing.png"},
        {"path": ""},
        "library/frame.png",
        {"kind": "image"}
    ])");
    const std::vector<InferenceAttachment> found =
        test::runUntilDone(collectInferenceAttachments(raw, store));
    ASSERT_EQ(found.size(), 2u);
    // The first entry names no kind and still comes back as an image.
    EXPECT_EQ(found[0].kind, "image");
    // The content is base64 of the file's bytes: \"PNG!\" has four, so three fill the first four
    // characters and the last one needs two more plus two padding signs.
    EXPECT_EQ(found[0].b64, "UE5HIQ==");
    EXPECT_EQ(found[0].caption, "at 2s");
    EXPECT_EQ(found[0].ext, ".png");
    EXPECT_FALSE(found[0].fps);
    EXPECT_EQ(found[1].kind, "video");
    EXPECT_EQ(found[1].fps, 2);
    EXPECT_EQ(found[1].ext, ".mp4");

    // Without a store there is nothing to read from, and an object in place of the array holds no
    // entries; both give an empty list.
    EXPECT_TRUE(test::runUntilDone(collectInferenceAttachments(raw, nullptr)).empty());
    EXPECT_TRUE(test::runUntilDone(collectInferenceAttachments(Json::object(), store)).empty());
}

}  // namespace
}  // namespace reelmint
