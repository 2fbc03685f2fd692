// The pane's words and figures: kinds of attached and mentioned media, the meter's numbers,
// the media the mention picker offers, and the guard against stale listings.
#include "ui/assistant/pane_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace reelmint {
namespace {

// The type stays at FileNode's default, so a test that wants a folder sets Dir and the children
// itself.
FileNode fileNode(std::string name, std::string path, bool offline = false) {
    FileNode node;
    node.name = std::move(name);
    node.path = std::move(path);
    node.offline = offline;
    return node;
}

TEST(PaneText, MediaKindsOfNames) {
    struct Case {
        std::string name;
        std::string media;
        std::optional<std::string> attachment;
    };
    // The extension is matched whatever its case (MP4, VTT). An unknown or missing extension falls
    // back to image in both functions, and a subtitle has a media kind but no attachment kind.
    const Case cases[] = {
        {"clip.MP4", "video", "video"},
        {"song.flac", "audio", "audio"},
        {"shot.heic", "image", "image"},
        {"talk.srt", "subtitle", std::nullopt},
        {"captions.VTT", "subtitle", std::nullopt},
        {"notes.txt", "image", "image"},
        {"noextension", "image", "image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mediaKindFromName(c.name), c.media);
        EXPECT_EQ(attachmentKindFromName(c.name), c.attachment);
    }
}

TEST(PaneText, ImportedFilesBecomeAttachmentsWithoutSubtitles) {
    // The second upload is a subtitle, so three uploads give two attachments and out[1] is b.wav,
    // the third upload.
    const std::vector<Uploaded> files{
        {"/home/u/a.mp4", "a.mp4", "library/a.mp4", "m1"},
        {"/home/u/talk.srt", "talk.srt", "library/talk.srt", "m2"},
        {"/elsewhere/b.wav", "b.wav", "/elsewhere/b.wav", "m3"},
    };
    const auto out = attachmentsFrom(files);
    ASSERT_EQ(out.size(), 2u);
    // The attachment takes the third field, the library path, rather than the first.
    EXPECT_EQ(out[0].path, "library/a.mp4");
    EXPECT_EQ(out[0].kind, "video");
    EXPECT_EQ(out[0].caption, "a.mp4");
    EXPECT_EQ(out[1].kind, "audio");
}

TEST(PaneText, MediaListKeepsMediaFilesOfEveryFolder) {
    FileNode folder = fileNode("b-roll", "library/b-roll");
    folder.type = FileNodeType::Dir;
    // By name alone a .txt counts as an image, as the cases above show, so the list needs a
    // stricter test than mediaKindFromName to leave readme.txt out.
    folder.children = {fileNode("sea.mov", "library/b-roll/sea.mov"),
                       fileNode("readme.txt", "library/b-roll/readme.txt")};
    const std::vector<FileNode> tree{
        folder,
        fileNode("intro.png", "library/intro.png"),
        fileNode("talk.srt", "library/talk.srt"),
        fileNode("linked.mp3", "med_42", true),
    };
    const auto media = mediaListFrom(tree);
    ASSERT_EQ(media.size(), 4u);
    // Entries come out in tree order with a folder's files in the folder's place, so sea.mov
    // precedes intro.png.
    EXPECT_EQ(media[0].ref, "library/b-roll/sea.mov");
    EXPECT_EQ(media[0].kind, "video");
    EXPECT_EQ(media[1].name, "intro.png");
    EXPECT_EQ(media[2].kind, "subtitle");
    // The ref is the node's path as it stands, even when that isn't a file path, and an offline
    // node is still listed.
    EXPECT_EQ(media[3].ref, "med_42");
}

TEST(PaneText, PlayheadFrame) {
    EXPECT_EQ(playheadFrame(1.5, 24.0), 36);
    EXPECT_EQ(playheadFrame(0.05, std::nullopt), 2);  // 1.5 rounds up at 30 fps
    // A time before the start is held at frame 0.
    EXPECT_EQ(playheadFrame(-0.2, 30.0), 0);
    // A rate of zero is treated like a missing one: 2.0 s at the fallback of 30 fps is frame 60.
    EXPECT_EQ(playheadFrame(2.0, 0.0), 60);
}

TEST(PaneText, ContextMeter) {
    struct Case {
        double used;
        std::string model;
        std::string text;
        int percent;
        MeterLevel level;
    };
    // The model name picks the window whatever its case: 1M for gemini, 400K for gpt, 200K for the
    // others here. Percentages round to the nearest whole: 250000 / 400000 is 62.5, shown as 63.
    // Exactly 70 is still Normal and 71 is Warn. Usage beyond the window is capped at 100 %,
    // though the text keeps the real amount, 1.3M.
    const Case cases[] = {
        {0, "gemini-2.5-pro", "0/1.0M · 0%", 0, MeterLevel::Normal},
        // The accent fill (an amber tone) up to 70 %.
        {250000, "gpt-5.4", "250K/400K · 63%", 63, MeterLevel::Normal},
        {284000, "gpt-5.4", "284K/400K · 71%", 71, MeterLevel::Warn},
        {280000, "GPT-5.4-mini", "280K/400K · 70%", 70, MeterLevel::Normal},
        {362000, "gpt-5.4", "362K/400K · 91%", 91, MeterLevel::Critical},
        {999, "claude", "999/200K · 0%", 0, MeterLevel::Normal},
        {1250000, "other", "1.3M/200K · 100%", 100, MeterLevel::Critical},
        {1499, "gpt", "1K/400K · 0%", 0, MeterLevel::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ContextMeter meter = contextMeter(c.used, c.model);
        EXPECT_EQ(meter.text, c.text);
        EXPECT_EQ(meter.percent, c.percent);
        EXPECT_EQ(meter.level, c.level);
    }
    // The tooltip gives ungrouped precision back: the full count with thousands separators, where
    // the text shortens it to K or M.
    EXPECT_EQ(contextMeter(250000, "gpt-5.4").tooltip, "250,000 / 400,000 context tokens");
    EXPECT_EQ(contextMeter(12, "gemini").tooltip, "12 / 1,000,000 context tokens");
}

TEST(PaneText, CreditLine) {
    // The text rounds what is left to whole thousands, so 3499.6 reads 3K.
    EXPECT_EQ(creditLine(1500.4, 5000, 3499.6, false).text, "3K cr left");
    EXPECT_EQ(creditLine(1500.4, 5000, 3499.6, false).tooltip,
              "1,500 / 5,000 credits used this window");
    // A negative remainder is shown as zero.
    EXPECT_EQ(creditLine(10, 5000, -20, false).text, "0 cr left");
    const CreditLine over = creditLine(5200, 5000, 0, true);
    EXPECT_EQ(over.text, "0 cr left");
    EXPECT_TRUE(over.over);
}

TEST(PaneText, ComposerGrowsFromOneRowToItsCeiling) {
    // Heights are held between 40 and 160, and a fraction in between rounds up so that the last
    // row isn't cut: 88.2 gives 89.
    EXPECT_EQ(composerHeight(18), 40);
    EXPECT_EQ(composerHeight(88.2), 89);
    EXPECT_EQ(composerHeight(900), 160);
}

TEST(PaneText, StarterPromptsNameShippedTools) {
    // A set drops repeats, so the size check at the end asks for eight distinct labels.
    std::set<std::string_view> labels;
    for (const StarterPrompt& prompt : STARTER_PROMPTS) {
        labels.insert(prompt.label);
        EXPECT_FALSE(prompt.tools.empty()) << prompt.label;
        EXPECT_FALSE(prompt.text.empty());
    }
    EXPECT_EQ(labels.size(), 8u);
}

TEST(PaneText, StaleListingsAreDropped) {
    ListingGuard guard;
    const auto first = guard.begin("a");
    EXPECT_TRUE(guard.current(first, "a"));
    // The project changed while it listed.
    EXPECT_FALSE(guard.current(first, "b"));
    // Having no project open counts as a change of project too.
    EXPECT_FALSE(guard.current(first, std::nullopt));
    // A newer listing started: the older one is dropped, even for the same project.
    const auto second = guard.begin("a");
    EXPECT_FALSE(guard.current(first, "a"));
    EXPECT_TRUE(guard.current(second, "a"));
    // A listing started without a project never lands.
    EXPECT_FALSE(guard.current(guard.begin(std::nullopt), std::nullopt));
}

}  // namespace
}  // namespace reelmint
