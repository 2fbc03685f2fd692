// The timeline document, held in memory as immutable snapshots that share structure.
//
// Every reader (undo history, change bus, preview, export) keeps a snapshot while edits go
// on landing, and a document of ten thousand clips must not be copied for each edit. So a
// document is a tree of shared_ptr<const ...> nodes: a one-clip edit builds one new Clip,
// one new Track (a copy of its list of pointers) and one new Timeline, and shares every
// other track and clip with the snapshot before it. A later diff finds the changed clips
// by pointer identity before it compares any content.
//
// Each node keeps its own JSON object, so keys this code does not know survive at every
// depth, keys keep the file's order and integers stay integers. A Clip is its whole JSON
// plus typed copies of the hot fields (id, kind, timeline_in, timeline_out), taken once
// when it is built. A Track's and a Timeline's JSON hold an empty array as a placeholder
// where the clip or track list sits; the list itself is the vector of pointers, and the
// placeholder keeps the list's place in key order through any edit of the other keys.
//
// Nothing mutates a published node. Edits derive new nodes (Clip::with, Track::withClips,
// Timeline::withTracks) or go through a TimelineDraft, which copies only what it touches.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace reelmint {

class Clip;
class Track;
class Timeline;
class TimelineDraft;
using ClipPtr = std::shared_ptr<const Clip>;
using TrackPtr = std::shared_ptr<const Track>;
using TimelinePtr = std::shared_ptr<const Timeline>;

// Canvas size in pixels and rate in frames per second; whole numbers in practice. The
// stored form is the document's `canvas` object.
struct Canvas {
    double width;
    double height;
    double fps;
};

inline constexpr Canvas DEFAULT_CANVAS{1080, 1920, 30};

// A constant number, or a curve: a list of keyframes {t, v, ease?}. Held as JSON so that
// keys a keyframe carries beyond those survive edits.
using Animatable = Json;

// One key of a curve. `t` is a frame relative to the clip's first frame.
struct Keyframe {
    double t = 0;
    double v = 0;
    std::string ease;  // empty when absent; anything unknown reads as linear
};

// A clip's inbound transition (`transition_in`); `duration` is in frames.
struct Transition {
    std::string kind;
    double duration = 0;
    std::optional<std::string> expr;  // only for kind "custom"
};

class Clip {
public:
    // Any JSON value is kept; only an object is a usable clip (validation reports others).
    explicit Clip(Json json);
    static ClipPtr make(Json json) { return std::make_shared<const Clip>(std::move(json)); }

    const Json& json() const { return json_; }
    bool isObject() const { return json_.is_object(); }
    // The value under `key`; nullptr when absent or when the clip is not an object.
    const Json* find(std::string_view key) const;

    // "" when absent or not a string.
    const std::string& id() const { return id_; }
    const std::string& kind() const { return kind_; }
    // `link_group` and `caption_group`; "" when absent or not a string. Kept with the clip
    // because whole-document scans for a group read them on every clip.
    const std::string& linkGroup() const { return linkGroup_; }
    const std::string& captionGroup() const { return captionGroup_; }
    // Set only when the stored value is a number (not a boolean).
    std::optional<double> timelineIn() const { return timelineIn_; }
    std::optional<double> timelineOut() const { return timelineOut_; }

    // A copy with one key set (in place when present, else appended) or removed.
    ClipPtr with(const std::string& key, Json value) const;
    ClipPtr without(const std::string& key) const;
    // A copy of the JSON, changed by `edit(Json&)`, as a new clip.
    template <class Edit>
    ClipPtr edited(Edit&& edit) const {
        Json copy = json_;
        std::forward<Edit>(edit)(copy);
        return make(std::move(copy));
    }

private:
    Json json_;
    std::string id_;
    std::string kind_;
    std::string linkGroup_;
    std::string captionGroup_;
    std::optional<double> timelineIn_;
    std::optional<double> timelineOut_;
};

class Track {
public:
    // Any JSON value; an object's `clips` array becomes the clip list. Anything else is
    // kept as read, with no clips, for validation to report.
    static TrackPtr fromJson(Json json);
    // A track with a clip list: `clips` goes where `fields` has a `clips` key (whatever it
    // held), else at the end. `fields` must be an object.
    static TrackPtr make(Json fields, std::vector<ClipPtr> clips);

    // The track's own keys, with an empty array where the clip list sits. A `clips` that
    // is not an array is kept as read and the track then has no clips.
    const Json& fields() const { return fields_; }
    bool isObject() const { return fields_.is_object(); }
    bool hasClipList() const;
    const std::vector<ClipPtr>& clips() const { return clips_; }
    const Json* find(std::string_view key) const;
    // "" when absent or not a string.
    const std::string& id() const;
    const std::string& kind() const;

    // The whole track as JSON (a deep copy).
    Json toJson() const;

    TrackPtr withClips(std::vector<ClipPtr> clips) const;
    // New own keys; the clip list stays (at the new `clips` key, else at the end).
    TrackPtr withFields(Json fields) const;
    // One own key set or replaced; not for `clips`.
    TrackPtr with(const std::string& key, Json value) const;

private:
    struct Private {
        explicit Private() = default;
    };

public:
    // Built only through the factories above, which keep the placeholder rule.
    Track(Private, Json fields, std::vector<ClipPtr> clips)
        : fields_(std::move(fields)), clips_(std::move(clips)) {}

private:
    friend class TimelineDraft;
    Json fields_;
    std::vector<ClipPtr> clips_;
};

class Timeline {
public:
    // nullptr when `json` is not an object. Its `tracks` array becomes the track list; a
    // `tracks` that is not an array is kept as read, with no tracks.
    static TimelinePtr fromJson(Json json);
    // A document with a track list: `tracks` goes where `fields` has a `tracks` key, else
    // at the end. `fields` must be an object.
    static TimelinePtr make(Json fields, std::vector<TrackPtr> tracks);

    // The document's own keys, with an empty array where the track list sits.
    const Json& fields() const { return fields_; }
    bool hasTrackList() const;
    const std::vector<TrackPtr>& tracks() const { return tracks_; }
    const Json* find(std::string_view key) const;
    // The `canvas` value; null JSON when absent.
    const Json& canvas() const;

    // The whole document as JSON (a deep copy).
    Json toJson() const;

    TimelinePtr withTracks(std::vector<TrackPtr> tracks) const;
    TimelinePtr withTrack(std::size_t index, TrackPtr track) const;
    // New own keys; the track list stays (at the new `tracks` key, else at the end).
    TimelinePtr withFields(Json fields) const;
    // One own key set or replaced; not for `tracks`.
    TimelinePtr with(const std::string& key, Json value) const;

private:
    struct Private {
        explicit Private() = default;
    };

public:
    // Built only through the factories above, which keep the placeholder rule.
    Timeline(Private, Json fields, std::vector<TrackPtr> tracks)
        : fields_(std::move(fields)), tracks_(std::move(tracks)) {}

private:
    friend class TimelineDraft;
    Json fields_;
    std::vector<TrackPtr> tracks_;
};

}  // namespace reelmint
