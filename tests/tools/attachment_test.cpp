/*
 * Pins the JSON shape of a tool attachment by pairing what each of the three builders returns with
 * the entry that attachmentJson must give for it, where a missing caption becomes an empty string
 * but a missing video rate leaves out the fps key.
 */
#include "tools/attachment.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(ToolAttachment, BuildersGiveTheEntryShapes) {
    struct Case {
        const char* name;
        ToolAttachment attachment;
        Json entry;
    };
    const Case cases[] = {
        {"an image without a caption",
         imageAttachment("/p/a.png"),
         {{"path", "/p/a.png"}, {"kind", "image"}, {"caption", ""}}},
        {"audio with a caption",
         audioAttachment("m.wav", "voice"),
         {{"path", "m.wav"}, {"kind", "audio"}, {"caption", "voice"}}},
        {"a video without a rate has no fps",
         videoAttachment("v.mp4", "clip"),
         {{"path", "v.mp4"}, {"kind", "video"}, {"caption", "clip"}}},
        {"a video at rate 1",
         videoAttachment("v.mp4", {}, 1),
         {{"path", "v.mp4"}, {"kind", "video"}, {"caption", ""}, {"fps", 1}}},
        {"a fractional rate stays as given",
         videoAttachment("v.mp4", {}, 0.5),
         {{"path", "v.mp4"}, {"kind", "video"}, {"caption", ""}, {"fps", 0.5}}},
    };
    for (const Case& c : cases) {
        // Value equality treats 1 and 1.0 as the same number, so the text comparison below is what
        // holds a rate of 1 to printing as 1.
        EXPECT_EQ(attachmentJson(c.attachment), c.entry) << c.name;
        EXPECT_EQ(attachmentJson(c.attachment).dump(), c.entry.dump()) << c.name;  // key order
    }
}

}  // namespace
}  // namespace reelmint
