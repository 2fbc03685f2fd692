/*
 * Boils a video's full JSON description down to a small document with fixed keys, then to a still
 * smaller one. curateInfoJson reads the raw document through field, which folds a missing key, a
 * null and a parent that is no object into one null pointer, so the helpers test once before they
 * look at the type. slimMetadata reads what curateInfoJson wrote, not the raw document, so a key
 * renamed in one has to be renamed in the other. The cache is a plain map handed out by reference;
 * the two readings neither look into it nor fill it.
 */
#include "tools/net/video_metadata.h"

#include <algorithm>
#include <vector>

#include "lib/text.h"

namespace reelmint {

namespace {

// The pointer leads into `object`, so it is good only while that value lives unchanged.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Gives a copy, so the result may outlive `object`. Writing an explicit null for a missing key
// keeps the set of output keys the same for every video.
Json valueOrNull(const Json& object, const char* key) {
    const Json* value = field(object, key);
    return value ? *value : Json(nullptr);
}

// Takes the null pointer that field may give, so a lookup can be passed straight in.
bool isNumber(const Json* value) {
    return value && value->is_number();
}

// The first of `keys` that is there and not an empty text.
Json firstPresent(const Json& object, std::initializer_list<const char*> keys) {
    // The order of the keys is the preference: an empty `channel` gives way to `uploader`. A 0, a
    // false or an empty array is not skipped and ends the search.
    for (const char* key : keys) {
        const Json* value = field(object, key);
        if (value && !(value->is_string() && value->get_ref<const std::string&>().empty()))
            return *value;
    }
    return nullptr;
}

// A text under `thumbnail` wins outright; the list is searched for its largest picture only
// without one.
Json thumbnailUrl(const Json& info) {
    if (const Json* thumbnail = field(info, "thumbnail"); thumbnail && thumbnail->is_string())
        return *thumbnail;
    const Json* thumbnails = field(info, "thumbnails");
    if (!thumbnails || !thumbnails->is_array()) return nullptr;
    Json best = nullptr;
    // Starts below 0 so that an entry without a usable size, whose area is 0, can still be taken
    // when nothing better follows.
    double bestArea = -1;
    for (const Json& entry : *thumbnails) {
        const Json* url = field(entry, "url");
        if (!url || !url->is_string()) continue;
        const Json* width = field(entry, "width");
        const Json* height = field(entry, "height");
        const double area =
            isNumber(width) && isNumber(height) ? width->get<double>() * height->get<double>() : 0;
        // Strictly greater, so the first of equal areas stays: 640x480 (307200) replaces an entry
        // without a size, and a later 480x640 does not replace it.
        if (area > bestArea) {
            bestArea = area;
            best = *url;
        }
    }
    return best;
}

// A chapter needs a numeric start to be kept; a missing end or title only becomes null. The result
// is an array in every case, empty when there is no list.
Json chapters(const Json& info) {
    Json out = Json::array();
    const Json* list = field(info, "chapters");
    if (!list || !list->is_array()) return out;
    for (const Json& entry : *list) {
        const Json* start = field(entry, "start_time");
        if (!isNumber(start)) continue;
        out.push_back(Json{{"start_s", *start},
                           {"end_s", valueOrNull(entry, "end_time")},
                           {"title", valueOrNull(entry, "title")}});
    }
    return out;
}

// `total` counts the usable buckets before the cut, so a total above the length of `buckets` tells
// the reader that some were left out.
struct Heatmap {
    Json buckets = Json::array();
    std::size_t total = 0;
};

// Keeps the highest buckets but gives them in time order. With 100 usable entries, `total` is 100
// and `buckets` holds the 10 strongest, sorted by start.
Heatmap heatmap(const Json& info) {
    Heatmap out;
    const Json* list = field(info, "heatmap");
    if (!list || !list->is_array()) return out;
    std::vector<Json> buckets;
    for (const Json& entry : *list) {
        const Json* start = field(entry, "start_time");
        const Json* value = field(entry, "value");
        if (!isNumber(start) || !isNumber(value)) continue;
        buckets.push_back(Json{
            {"start_s", *start}, {"end_s", valueOrNull(entry, "end_time")}, {"value", *value}});
    }
    out.total = buckets.size();
    if (buckets.size() > MAX_HEATMAP_BUCKETS) {
        // Highest value first, so the resize drops the weakest. The sort is stable, so of equal
        // values the one listed earlier survives. Both sorts read their numbers without a check
        // because the loop above let only numeric starts and values in.
        std::stable_sort(buckets.begin(), buckets.end(), [](const Json& a, const Json& b) {
            return a["value"].get<double>() > b["value"].get<double>();
        });
        buckets.resize(MAX_HEATMAP_BUCKETS);
        std::stable_sort(buckets.begin(), buckets.end(), [](const Json& a, const Json& b) {
            return a["start_s"].get<double>() < b["start_s"].get<double>();
        });
    }
    for (Json& bucket : buckets) out.buckets.push_back(std::move(bucket));
    return out;
}

bool hasStoryboards(const Json& info) {
    // One matching format is enough, by its id or by its protocol; a format that lacks one of the
    // two is still tested by the other.
    const Json* formats = field(info, "formats");
    if (!formats || !formats->is_array()) return false;
    for (const Json& format : *formats) {
        const Json* id = field(format, "format_id");
        if (id && id->is_string()) {
            const std::string& text = id->get_ref<const std::string&>();
            // The prefix test catches short ids such as "sb0", which do not contain the whole
            // word.
            if (text.find("storyboard") != std::string::npos || text.starts_with("sb")) return true;
        }
        const Json* protocol = field(format, "protocol");
        if (protocol && *protocol == "mhtml") return true;
    }
    return false;
}

// Present and not null, false or an empty text; an empty object counts as present.
bool present(const Json& info, const char* key) {
    const Json* value = field(info, key);
    if (!value || *value == false) return false;
    return !(value->is_string() && value->get_ref<const std::string&>().empty());
}

}  // namespace

Json curateInfoJson(const Json& info, const std::string& url) {
    Json description = nullptr;
    bool truncated = false;
    if (const Json* text = field(info, "description"); text && text->is_string()) {
        const std::string& whole = text->get_ref<const std::string&>();
        // The length is measured in UTF-16 units, not bytes, by both the test and the cut. A text
        // of exactly 2000 units is kept whole and not marked as truncated.
        truncated = utf16Length(whole) > MAX_DESCRIPTION_CHARS;
        description = truncated ? std::string(utf16Prefix(whole, MAX_DESCRIPTION_CHARS)) : whole;
    }
    // Computed ahead of the result because its two parts go under separate keys; moving the
    // buckets out leaves the total readable.
    Heatmap heat = heatmap(info);
    return Json{
        {"url", url},
        {"extractor", firstPresent(info, {"extractor_key", "extractor"})},
        {"title", valueOrNull(info, "title")},
        {"duration_s", valueOrNull(info, "duration")},
        {"uploader", valueOrNull(info, "uploader")},
        {"upload_date", valueOrNull(info, "upload_date")},
        {"view_count", valueOrNull(info, "view_count")},
        {"like_count", valueOrNull(info, "like_count")},
        {"is_live", valueOrNull(info, "is_live")},
        {"was_live", valueOrNull(info, "was_live")},
        {"channel", firstPresent(info, {"channel", "uploader"})},
        {"description", std::move(description)},
        {"description_truncated", truncated},
        {"thumbnail_url", thumbnailUrl(info)},
        {"chapters", chapters(info)},
        {"heatmap", std::move(heat.buckets)},
        {"heatmap_total_buckets", heat.total},
        {"has_storyboards", hasStoryboards(info)},
        {"captions_available", present(info, "subtitles") || present(info, "automatic_captions")}};
}

// Long parts shrink to a count or a beginning: the chapters to their number, the description to
// 300 UTF-16 units. `n_heatmap_buckets` takes the total from before the cut, so it can say 100
// where the curated form lists 10.
Json slimMetadata(const Json& curated) {
    const Json* chapterList = field(curated, "chapters");
    const Json* description = field(curated, "description");
    return Json{
        {"duration_s", valueOrNull(curated, "duration_s")},
        {"channel", valueOrNull(curated, "channel")},
        {"upload_date", valueOrNull(curated, "upload_date")},
        {"view_count", valueOrNull(curated, "view_count")},
        {"like_count", valueOrNull(curated, "like_count")},
        {"thumbnail_url", valueOrNull(curated, "thumbnail_url")},
        {"n_chapters", chapterList && chapterList->is_array() ? chapterList->size() : 0},
        {"n_heatmap_buckets", valueOrNull(curated, "heatmap_total_buckets")},
        {"has_storyboards", valueOrNull(curated, "has_storyboards")},
        {"captions_available", valueOrNull(curated, "captions_available")},
        {"is_live", valueOrNull(curated, "is_live")},
        {"was_live", valueOrNull(curated, "was_live")},
        {"description_first_300",
         description && description->is_string()
             ? Json(std::string(utf16Prefix(description->get_ref<const std::string&>(), 300)))
             : Json(nullptr)}};
}

// Built on the first call and kept until the process ends. Callers get the map itself, not a copy,
// and no lock guards it.
std::map<std::string, Json>& videoMetadataCache() {
    static std::map<std::string, Json> cache;
    return cache;
}

}  // namespace reelmint
