/*
 * Checks how a media path or a stored clip is mapped to a kind, with video as the fallback when
 * nothing else matches. detectKind goes by the extension, placeableKind gives the same kinds but
 * throws for subtitles, and clipKind looks at the clip's stored kind before its media_ref.
 */
#include "timeline/edit/media_kind.h"

#include <gtest/gtest.h>

#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

TEST(DetectKind, ReadsTheTrailingExtension) {
    // Letter case is ignored, so .CAF and .Lottie match.
    const std::pair<const char*, const char*> cases[] = {
        {"library/photo.heic", "image"},
        {"voice.CAF", "audio"},
        {"subs/talk.srt", "subtitle"},
        {"Intro.Lottie", "lottie"},
        {"clip.mkv", "video"},
        {"clip.MP4", "video"},
        {"media_3f9a1c2b4d5e", "video"},    // a library id has no extension
        {"archive.xyz", "video"},           // unknown extensions are video
        {"my.song/take", "video"},          // a dot in a folder is no extension
        {"track.mp3?download=1", "video"},  // the extension must end the path
        {"", "video"},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(detectKind(path), kind) << path;
}

TEST(PlaceableKind, RefusesSubtitlesAndPassesEverythingElse) {
    EXPECT_EQ(placeableKind("a/b.png"), "image");
    EXPECT_EQ(placeableKind("intro.lottie"), "lottie");
    try {
        placeableKind("talk.vtt");
        // Reached only if nothing was thrown, so a missing refusal cannot pass unnoticed.
        FAIL() << "a subtitle was placed";
    } catch (const OpError& e) {
        // The whole text is compared, including the path as it was passed in and the hint to use
        // add_captions instead.
        EXPECT_STREQ(e.what(),
                     "'talk.vtt' is a subtitle file and can't be placed as a clip — use "
                     "add_captions with subtitle_media_ref to place its cues as captions");
    }
}

TEST(ClipKind, PrefersTheStoredKindThenTheMediaExtension) {
    // A stored kind counts only if it is a known one: bogus is not handed back and reads as video
    // here.
    const std::pair<Json, const char*> cases[] = {
        {{{"kind", "text"}}, "text"},
        {{{"kind", "audio"}, {"media_ref", "a.png"}}, "audio"},  // stored kind wins
        {{{"media_ref", "music/bed.mp3"}}, "audio"},             // legacy clip
        {{{"kind", "lottie"}, {"media_ref", "intro.lottie"}}, "lottie"},
        {{{"kind", "bogus"}}, "video"},
        {{{"media_ref", "media_0123456789ab"}}, "video"},
        {Json::object(), "video"},
    };
    for (const auto& [json, kind] : cases) EXPECT_EQ(clipKind(*Clip::make(json)), kind) << json;
}

}  // namespace
}  // namespace reelmint
