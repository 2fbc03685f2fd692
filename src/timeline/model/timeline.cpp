/*
 * Builds the immutable document nodes and turns them back into JSON. Reading goes top down: the
 * timeline takes its track array out, each track takes its clip array out, and each clip copies
 * out its hot fields; toJson puts the levels together again. In a node's fields an array stands
 * where the list belongs, and hasTrackList and hasClipList look for it to tell whether the node
 * has a list at all. The deriving methods leave their node as it is and return a new one that
 * shares the pointers to unchanged children.
 */
#include "timeline/model/timeline.h"

#include <stdexcept>

#include "timeline/model/list_placeholder.h"

namespace reelmint {

namespace {

// A function-local static lives until the program ends, so stringAt can return a reference even
// when there is no string to refer to.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

const std::string& stringAt(const Json* value) {
    return value != nullptr && value->is_string() ? value->get_ref<const std::string&>()
                                                  : emptyString();
}

std::optional<double> numberAt(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace

namespace detail {

const Json* findKey(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool holdsList(const Json& fields, const std::string& key) {
    const Json* value = findKey(fields, key);
    return value != nullptr && value->is_array();
}

void placeList(Json& fields, const std::string& key) {
    if (!fields.is_object())
        throw std::invalid_argument("a list of " + key + " needs an object to sit in");
    // A key already present is overwritten where it stands, so it keeps its position; a missing
    // one is appended. A value of another type, such as null, is replaced as well, and only an
    // array with entries throws.
    const auto it = fields.find(key);
    if (it == fields.end()) {
        fields[key] = Json::array();
        return;
    }
    // The placeholder only marks the list's place; the entries live in the pointer list.
    if (it->is_array() && !it->empty())
        throw std::invalid_argument("'" + key + "' entries belong in the node's list");
    *it = Json::array();
}

}  // namespace detail

using detail::findKey;
using detail::holdsList;
using detail::placeList;

// --- Clip ---

Clip::Clip(Json json) : json_(std::move(json)) {
    // find reads json_, which is set before this body runs. A value that is not an object leaves
    // the strings empty and the times unset.
    if (!json_.is_object()) return;
    id_ = stringAt(find("id"));
    kind_ = stringAt(find("kind"));
    linkGroup_ = stringAt(find("link_group"));
    captionGroup_ = stringAt(find("caption_group"));
    timelineIn_ = numberAt(find("timeline_in"));
    timelineOut_ = numberAt(find("timeline_out"));
}

const Json* Clip::find(std::string_view key) const {
    return findKey(json_, key);
}

// Going through make reads the hot fields again, so setting "timeline_in" here also changes what
// timelineIn() returns on the new clip.
ClipPtr Clip::with(const std::string& key, Json value) const {
    Json copy = json_;
    copy[key] = std::move(value);
    return make(std::move(copy));
}

ClipPtr Clip::without(const std::string& key) const {
    Json copy = json_;
    if (copy.is_object()) copy.erase(key);
    return make(std::move(copy));
}

// --- Track ---

TrackPtr Track::fromJson(Json json) {
    std::vector<ClipPtr> clips;
    if (json.is_object()) {
        const auto it = json.find("clips");
        if (it != json.end() && it->is_array()) {
            // The entries are moved out before the placeholder goes in, so no clip JSON is copied
            // and the key stays at its place in the object.
            Json list = std::move(*it);
            *it = Json::array();
            clips.reserve(list.size());
            for (Json& clip : list) clips.push_back(Clip::make(std::move(clip)));
        }
    }
    // This skips make, which would add a clips key to a track that has none and overwrite a value
    // that is not an array, hiding from validation what was read.
    return std::make_shared<const Track>(Private{}, std::move(json), std::move(clips));
}

TrackPtr Track::make(Json fields, std::vector<ClipPtr> clips) {
    placeList(fields, "clips");
    return std::make_shared<const Track>(Private{}, std::move(fields), std::move(clips));
}

bool Track::hasClipList() const {
    return holdsList(fields_, "clips");
}

const Json* Track::find(std::string_view key) const {
    return findKey(fields_, key);
}

const std::string& Track::id() const {
    return stringAt(find("id"));
}

const std::string& Track::kind() const {
    return stringAt(find("kind"));
}

Json Track::toJson() const {
    Json out = fields_;
    // Without a list, a missing or malformed clips value is written back just as it was read.
    if (!hasClipList()) return out;
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(clips_.size());
    for (const ClipPtr& clip : clips_) list.push_back(clip->json());
    out["clips"] = std::move(list);
    return out;
}

TrackPtr Track::withClips(std::vector<ClipPtr> clips) const {
    return make(fields_, std::move(clips));
}

TrackPtr Track::withFields(Json fields) const {
    // With a list, the current clips stay, and clip entries inside the new fields make placeList
    // throw. Without one, the fields are read afresh, so a clips array in them becomes the list.
    if (hasClipList()) return make(std::move(fields), clips_);
    return fromJson(std::move(fields));
}

TrackPtr Track::with(const std::string& key, Json value) const {
    if (key == "clips") throw std::invalid_argument("a track's clips change through withClips");
    Json fields = fields_;
    fields[key] = std::move(value);
    // Built directly, because make would give a clips key to a track that had none.
    return std::make_shared<const Track>(Private{}, std::move(fields), clips_);
}

// --- Timeline ---

TimelinePtr Timeline::fromJson(Json json) {
    if (!json.is_object()) return nullptr;
    std::vector<TrackPtr> tracks;
    const auto it = json.find("tracks");
    if (it != json.end() && it->is_array()) {
        Json list = std::move(*it);
        *it = Json::array();
        tracks.reserve(list.size());
        for (Json& track : list) tracks.push_back(Track::fromJson(std::move(track)));
    }
    return std::make_shared<const Timeline>(Private{}, std::move(json), std::move(tracks));
}

TimelinePtr Timeline::make(Json fields, std::vector<TrackPtr> tracks) {
    placeList(fields, "tracks");
    return std::make_shared<const Timeline>(Private{}, std::move(fields), std::move(tracks));
}

bool Timeline::hasTrackList() const {
    return holdsList(fields_, "tracks");
}

const Json* Timeline::find(std::string_view key) const {
    return findKey(fields_, key);
}

const Json& Timeline::canvas() const {
    static const Json absent;
    const Json* value = find("canvas");
    return value != nullptr ? *value : absent;
}

Json Timeline::toJson() const {
    Json out = fields_;
    if (!hasTrackList()) return out;
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(tracks_.size());
    for (const TrackPtr& track : tracks_) list.push_back(track->toJson());
    out["tracks"] = std::move(list);
    return out;
}

TimelinePtr Timeline::withTracks(std::vector<TrackPtr> tracks) const {
    return make(fields_, std::move(tracks));
}

TimelinePtr Timeline::withTrack(std::size_t index, TrackPtr track) const {
    std::vector<TrackPtr> tracks = tracks_;
    // at() throws std::out_of_range for a bad index. The fields are copied unchanged, so the
    // placeholder needs no new check.
    tracks.at(index) = std::move(track);
    return std::make_shared<const Timeline>(Private{}, fields_, std::move(tracks));
}

TimelinePtr Timeline::withFields(Json fields) const {
    if (hasTrackList()) return make(std::move(fields), tracks_);
    // fromJson would answer a non-object with nullptr; throwing keeps this method from returning
    // null.
    if (!fields.is_object()) throw std::invalid_argument("a timeline must be an object");
    return fromJson(std::move(fields));
}

TimelinePtr Timeline::with(const std::string& key, Json value) const {
    if (key == "tracks")
        throw std::invalid_argument("a timeline's tracks change through withTracks");
    Json fields = fields_;
    fields[key] = std::move(value);
    return std::make_shared<const Timeline>(Private{}, std::move(fields), tracks_);
}

}  // namespace reelmint
