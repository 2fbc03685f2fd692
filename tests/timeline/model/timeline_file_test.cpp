/*
 * Checks that a timeline survives a trip from JSON text through the model and back without
 * changing a byte. Three raw-string fixtures feed the tests: a rich frames document, an older
 * seconds document and a malformed one. parseTimeline splits the text into Timeline, Track and
 * Clip nodes, and serializeTimeline or toJson puts them together again. The other tests look at
 * the nodes in between, at how values of the wrong shape are held, and at which texts are refused
 * outright.
 */
#include "timeline/model/timeline_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "timeline/model/timeline.h"

namespace reelmint {
namespace {

// Unknown keys at every depth (document, canvas, track, clip, nested objects, keyframes,
// transition, effect), the list keys away from the end, and values that a careless
// writer would change: floats, big and negative integers, escapes, non-ASCII text.
const std::string FRAMES_DOCUMENT = R"({
  "_schema_note": "Times are integer frames at canvas.fps.",
  "units": "frames",
  "canvas": {
    "width": 1080,
    "height": 1920,
    "fps": 30,
    "background": "#000"
  },
  "tracks": [
    {
      "id": "v1",
      "kind": "video",
      "z": 0,
      "clips": [
        {
          "id": "clip_3f9a1c2b",
          "kind": "video",
          "media_ref": "media_0123456789ab",
          "source_in": 0,
          "source_out": 90,
          "timeline_in": 0,
          "timeline_out": 90,
          "transform": {
            "position": {
              "x": [
                {
                  "t": 0,
                  "v": 0.25,
                  "ease": "ease-in",
                  "handle": {
                    "dx": -0.1
                  }
                },
                {
                  "t": 45,
                  "v": 0.75
                }
              ],
              "y": 0.5
            },
            "scale": 1.125,
            "anchor": "centre"
          },
          "opacity": 1,
          "transition_in": {
            "kind": "crossfade",
            "duration": 15,
            "curve": "s"
          },
          "effects": [
            {
              "type": "blur",
              "params": {
                "radius": 4
              },
              "preset_id": 9007199254740993
            }
          ],
          "tool_bookkeeping": {
            "by": "agent",
            "round": -3,
            "big": 1e+21
          }
        },
        {
          "id": "clip_00000001",
          "kind": "image",
          "media_ref": "library/still é.png",
          "timeline_in": 90,
          "timeline_out": 120,
          "disabled": true
        }
      ],
      "mute": false,
      "label": "Main"
    },
    {
      "id": "captions",
      "kind": "text",
      "clips": [
        {
          "id": "txt_a0b1c2d3",
          "kind": "text",
          "timeline_in": 12,
          "timeline_out": 40,
          "content": [
            {
              "text": "Say \"hi\"\n🎬 now",
              "bold": true
            }
          ],
          "style": {
            "font": "Inter",
            "size": 64
          },
          "caption_group": "cap_0badf00d"
        }
      ],
      "z": 2,
      "sync_locked": false
    },
    {
      "id": "music",
      "kind": "audio",
      "clips": []
    }
  ],
  "failures": [],
  "editor_extra": {
    "zoom": 0.5
  }
})";

// An older document: times in seconds under a legacy `units`, a legacy text clip, tracks
// without `z` or `clips`, and a schema note.
const std::string LEGACY_DOCUMENT = R"({
  "units": "seconds",
  "canvas": {
    "width": 1920,
    "height": 1080,
    "fps": 29.97
  },
  "_schema_note": "Legacy. Only VIDEO sources go on the timeline.",
  "tracks": [
    {
      "id": "v1",
      "kind": "video",
      "clips": [
        {
          "media_ref": "footage/a.mov",
          "source_in": 1.5,
          "source_out": 4.25,
          "timeline_in": 0,
          "timeline_out": 2.75
        }
      ]
    },
    {
      "id": "t1",
      "kind": "text",
      "clips": [
        {
          "timeline_in": "00:01.5",
          "timeline_out": "00:03",
          "text": "legacy words"
        }
      ]
    },
    {
      "id": "empty",
      "kind": "audio"
    }
  ],
  "failures": [
    {
      "reason": "kept as read"
    }
  ]
})";

// Shapes only validation may judge: they must load and save untouched.
const std::string MALFORMED_DOCUMENT = R"({
  "units": "frames",
  "tracks": [
    7,
    {
      "id": "v1",
      "clips": {
        "not": "a list"
      }
    },
    {
      "id": "v2",
      "clips": [
        "not a clip",
        null,
        {
          "timeline_in": true
        }
      ]
    }
  ]
})";

// Loading must not normalize, reorder, convert or drop anything, even in a document that
// validation would reject. The legacy fixture therefore keeps its seconds and time codes, and the
// malformed one keeps its non-object tracks and clips.
TEST(TimelineFile, LoadsAndSavesByteIdentical) {
    for (const std::string* text : {&FRAMES_DOCUMENT, &LEGACY_DOCUMENT, &MALFORMED_DOCUMENT}) {
        // The fixtures already differ within their first 60 characters, so this prefix is enough
        // to tell which one failed.
        SCOPED_TRACE(text->substr(0, 60));
        // The fixture itself is in the written layout.
        ASSERT_EQ(toJsonText(*parseJson(*text)), *text);

        const TimelinePtr timeline = parseTimeline(*text);
        // Byte equality also covers number handling. For example, 9007199254740993 is one more
        // than 2^53, so a detour through a double would save it as 9007199254740992 and fail here.
        EXPECT_EQ(serializeTimeline(*timeline), *text);
        // The second way out rebuilds one JSON value from the nodes and then prints it. It has to
        // agree with serializeTimeline, or callers would get different documents depending on the
        // route they take.
        EXPECT_EQ(toJsonText(timeline->toJson()), *text);
    }
}

// A node's fields() keeps an empty array under the key of the list that was taken out, while the
// real children live in tracks() or clips(). The placeholder marks where the list belongs, which
// matters for v1, where "clips" is followed by "mute" and "label".
TEST(TimelineFile, SplitsTracksAndClipsOutOfTheirPlaceholders) {
    const TimelinePtr timeline = parseTimeline(FRAMES_DOCUMENT);
    // A fatal check, because the lines below index up to tracks()[2].
    ASSERT_EQ(timeline->tracks().size(), 3u);
    EXPECT_EQ(timeline->fields().at("tracks"), Json::array());

    const Track& v1 = *timeline->tracks()[0];
    EXPECT_EQ(v1.id(), "v1");
    EXPECT_EQ(v1.kind(), "video");
    ASSERT_EQ(v1.clips().size(), 2u);
    EXPECT_EQ(v1.fields().at("clips"), Json::array());
    EXPECT_EQ(v1.clips()[1]->id(), "clip_00000001");
    // An empty list still counts as a list. Only the pair of checks tells "clips": [] apart from a
    // value that is no list, since clips() is empty in both cases.
    EXPECT_TRUE(timeline->tracks()[2]->hasClipList());
    EXPECT_TRUE(timeline->tracks()[2]->clips().empty());

    // Frames are read as integers, never as doubles.
    EXPECT_TRUE(v1.clips()[0]->json().at("timeline_out").is_number_integer());
}

// A value of the wrong type stays in its node instead of raising an error, so validation can
// report it later and saving can write it back. Accessors on such nodes must cope: id() on the
// clip that is a plain string gives an empty string.
TEST(TimelineFile, KeepsShapesThatAreNotListsAsRead) {
    const TimelinePtr timeline = parseTimeline(MALFORMED_DOCUMENT);
    ASSERT_EQ(timeline->tracks().size(), 3u);
    EXPECT_FALSE(timeline->tracks()[0]->isObject());
    EXPECT_FALSE(timeline->tracks()[1]->hasClipList());
    // With no list to split out, fields() holds the original object here and not the empty-array
    // placeholder.
    EXPECT_TRUE(timeline->tracks()[1]->fields().at("clips").is_object());
    const auto& clips = timeline->tracks()[2]->clips();
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_FALSE(clips[0]->isObject());
    EXPECT_EQ(clips[0]->id(), "");
    EXPECT_FALSE(clips[2]->timelineIn().has_value());  // a boolean is not a time

    // The same rule one level up: "tracks" is a string, so there are no track nodes, and the
    // string itself is what gets saved.
    const TimelinePtr noList = parseTimeline(R"({"tracks": "v1", "units": "frames"})");
    EXPECT_FALSE(noList->hasTrackList());
    EXPECT_TRUE(noList->tracks().empty());
    EXPECT_EQ(serializeTimeline(*noList), "{\n  \"tracks\": \"v1\",\n  \"units\": \"frames\"\n}");
}

// Covers broken JSON (no text, a cut-off object) and well-formed JSON whose top level is not an
// object. Both must end in the same exception type, so a caller needs only one handler; a JSON
// library exception that does not derive from std::runtime_error would fail this test.
TEST(TimelineFile, RefusesTextThatIsNotATimelineObject) {
    for (const char* text : {"", "{\"units\": ", "[]", "\"frames\"", "null", "42"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseTimeline(text), std::runtime_error);
    }
    // The JSON entry point signals the same refusal with a null pointer instead of an exception,
    // so its callers have to test the result.
    EXPECT_EQ(Timeline::fromJson(Json::array()), nullptr);
}

}  // namespace
}  // namespace reelmint
