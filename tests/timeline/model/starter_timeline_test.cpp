/*
 * Pins the exact text of a new project file, the canvas that emptyTimeline builds from its
 * arguments, and what an OpError reports when caught as its base type. emptyTimeline supplies the
 * document without tracks, and withTracks adds the starter pair.
 */
#include "timeline/model/starter_timeline.h"

#include <gtest/gtest.h>

#include "lib/tovel_error.h"
#include "timeline/model/op_error.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

TEST(EmptyTimeline, WritesTheStarterFile) {
    EXPECT_EQ(serializeTimeline(*emptyTimeline()->withTracks(starterTracks())), R"({
  "units": "frames",
  "canvas": {
    "width": 1080,
    "height": 1920,
    "fps": 30
  },
  "tracks": [
    {
      "id": "v1",
      "kind": "video",
      "z": 0,
      "clips": []
    },
    {
      "id": "a1",
      "kind": "audio",
      "z": 0,
      "clips": []
    }
  ],
  "failures": []
})");
}

TEST(EmptyTimeline, TruncatesTheCanvasToWholeNumbers) {
    // Fractions are cut off, not rounded: 29.97 becomes 29, where rounding would give 30. The
    // integer check below looks at the stored type, which the printed text alone may not reveal.
    const TimelinePtr timeline = emptyTimeline(1080.9, 1920.2, 29.97);
    EXPECT_EQ(toJsonText(timeline->canvas(), 0), R"({"width":1080,"height":1920,"fps":29})");
    EXPECT_TRUE(timeline->canvas().at("fps").is_number_integer());
    EXPECT_TRUE(timeline->hasTrackList());
    EXPECT_TRUE(timeline->tracks().empty());
}

TEST(OpErrorType, IsAnUnexpectedTovelErrorWithCodeOp) {
    try {
        throw OpError("clip 'clip_1' not found");
    } catch (const TovelError& e) {
        EXPECT_EQ(e.name(), "OpError");
        EXPECT_EQ(e.code(), "op");
        EXPECT_FALSE(e.expected());
        EXPECT_FALSE(isExpected(e));
        EXPECT_EQ(toUserMessage(e), "clip 'clip_1' not found");
    }
}

}  // namespace
}  // namespace reelmint
