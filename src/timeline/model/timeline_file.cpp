#include "timeline/model/timeline_file.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace reelmint {

namespace {

constexpr int INDENT = 2;

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(INDENT * depth), ' ');
}

// Clips sit at this depth: document, track list, track, clip list.
constexpr int CLIP_DEPTH = 4;

// Text from toJsonText written at `depth`: every line after the first is indented to the
// depth. Strings never hold a raw newline (it is escaped), so each newline in the text is
// a line break of the layout.
void writeIndented(std::string& out, const std::string& text, int depth) {
    const std::size_t pad = static_cast<std::size_t>(INDENT * depth);
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.append(text, from, nl + 1 - from);
        out.append(pad, ' ');
        from = nl + 1;
    }
    out.append(text, from, std::string::npos);
}

void writeValue(std::string& out, const Json& value, int depth) {
    writeIndented(out, toJsonText(value, INDENT), depth);
}

// A node's own keys, with its list of children written where the placeholder sits.
template <class WriteList>
void writeNode(std::string& out, const Json& fields, const std::string& listKey, int depth,
               WriteList&& writeList) {
    if (!fields.is_object() || fields.empty()) {
        writeValue(out, fields, depth);
        return;
    }
    out.push_back('{');
    bool first = true;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        out += toJsonText(Json(it.key()), 0);
        out += ": ";
        if (it.key() == listKey && it->is_array())
            writeList(depth + 1);
        else
            writeValue(out, *it, depth + 1);
    }
    newline(out, depth);
    out.push_back('}');
}

template <class Items, class WriteItem>
void writeList(std::string& out, const Items& items, int depth, WriteItem&& writeItem) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        writeItem(*item, depth + 1);
    }
    newline(out, depth);
    out.push_back(']');
}

// `clipTexts` holds every clip's text in document order; `next` walks it.
void writeTrack(std::string& out, const Track& track, int depth,
                std::vector<std::string>::const_iterator& next) {
    writeNode(out, track.fields(), "clips", depth, [&](int listDepth) {
        writeList(out, track.clips(), listDepth,
                  [&](const Clip&, int d) { writeIndented(out, *next++, d); });
    });
}

}  // namespace

TimelinePtr parseTimeline(std::string_view text) {
    std::optional<Json> parsed = parseJson(text);
    if (!parsed) throw std::runtime_error("timeline.json is not valid JSON");
    TimelinePtr timeline = Timeline::fromJson(std::move(*parsed));
    if (!timeline) throw std::runtime_error("timeline.json is not a timeline object");
    return timeline;
}

std::string serializeTimeline(const Timeline& timeline, int depth) {
    // The clips are written first, so that the output of several megabytes is allocated
    // once instead of being regrown (and copied) step by step.
    std::vector<std::string> clipTexts;
    std::size_t bytes = 4096;
    for (const TrackPtr& track : timeline.tracks()) {
        bytes += 256;
        for (const ClipPtr& clip : track->clips()) {
            std::string& text = clipTexts.emplace_back(toJsonText(clip->json(), INDENT));
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            bytes += text.size() + 2 + (lines + 1) * INDENT * (depth + CLIP_DEPTH);
        }
    }
    std::string out;
    out.reserve(bytes);
    auto next = std::as_const(clipTexts).begin();
    writeNode(out, timeline.fields(), "tracks", depth, [&](int listDepth) {
        writeList(out, timeline.tracks(), listDepth,
                  [&](const Track& track, int d) { writeTrack(out, track, d, next); });
    });
    return out;
}

}  // namespace reelmint
