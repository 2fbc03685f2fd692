#include "timeline/read/caption_groups.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/text.h"
#include "timeline/commit/compact_clip.h"
#include "timeline/model/clip_fields.h"
#include "timeline/read/clip_text.h"

namespace reelmint {

namespace {

// One group's members as they are met.
struct GroupRow {
    std::size_t count = 0;
    double in = 0;
    double out = 0;
    // Built only until it is known to need the cut, so a huge group costs no more text.
    std::string text;
    std::size_t textUnits = 0;

    bool textFull() const { return textUnits > CAPTION_GROUP_TEXT_UNITS; }

    void add(const Clip& clip) {
        const double start = clipStart(clip);
        const double end = clipEnd(clip);
        if (count == 0) {
            in = start;
            out = end;
        } else {
            in = std::min(in, start);
            out = std::max(out, end);
        }
        ++count;
        if (textFull()) return;
        const std::string words = clipText(clip);
        if (words.empty()) return;
        if (!text.empty()) {
            text += ' ';
            ++textUnits;
        }
        // One unit past the limit is enough to know the text is cut.
        const std::string_view piece = utf16Prefix(words, CAPTION_GROUP_TEXT_UNITS + 1 - textUnits);
        text += piece;
        textUnits += utf16Length(piece);
        if (piece.size() < words.size()) textUnits = CAPTION_GROUP_TEXT_UNITS + 1;
    }

    Json row(const std::string& group) const {
        std::string shown = text;
        if (textFull()) shown = std::string(utf16Prefix(text, CAPTION_GROUP_TEXT_UNITS)) + "\u2026";
        return {{"kind", "caption_group"},
                {"caption_group", group},
                {"timeline_in", jsonNumber(in)},
                {"timeline_out", jsonNumber(out)},
                {"count", count},
                {"text", std::move(shown)},
                {"note", CAPTION_GROUP_NOTE}};
    }
};

const std::string* captionGroupOf(const Clip& clip) {
    const Json* group = clip.find("caption_group");
    if (group == nullptr || !group->is_string()) return nullptr;
    const auto& text = group->get_ref<const std::string&>();
    return text.empty() ? nullptr : &text;
}

}  // namespace

Json collapseCaptionGroups(std::span<const ClipPtr> clips) {
    // A row is a clip or, at its first member, a group; one pass finds every group's place.
    struct Row {
        const Clip* clip;
        const std::string* group;  // set for a group's first member
    };
    std::vector<Row> rows;
    rows.reserve(clips.size());
    std::unordered_map<std::string_view, GroupRow> groups;
    for (const ClipPtr& clip : clips) {
        const std::string* group = captionGroupOf(*clip);
        if (group == nullptr) {
            rows.push_back({clip.get(), nullptr});
            continue;
        }
        GroupRow& members = groups[*group];
        if (members.count == 0) rows.push_back({clip.get(), group});
        members.add(*clip);
    }

    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(rows.size());
    for (const Row& row : rows) {
        if (row.group != nullptr) {
            const GroupRow& members = groups.at(*row.group);
            if (members.count > 1) {
                out.push_back(members.row(*row.group));
                continue;
            }
        }
        out.push_back(compactClip(*row.clip));
    }
    return out;
}

}  // namespace reelmint
