// The chat composer's mention picker: what the user can point at, in a fixed order,
// filtered by the word typed after the at sign.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/read/editor_context.h"
#include "timeline/read/mention.h"

namespace reelmint {

// The picker shows at most this many options.
inline constexpr std::size_t MAX_MENTION_OPTIONS = 20;

// One row of the picker; `group` is the mention's kind.
struct MentionOption {
    std::string key;
    std::string label;
    std::string group;
    Mention mention;
};

// A library item the user can mention.
struct MentionMedia {
    std::string ref;
    std::string name;
    std::string kind;  // empty when unknown
};

// What the picker offers options from.
struct MentionSource {
    TimelinePtr timeline;  // none before a timeline is loaded
    std::optional<double> playheadFrame;
    std::optional<FrameRange> selectedRange;
    std::optional<GapPoint> selectedGap;
    std::vector<MentionMedia> media;
};

// In this order: the playhead, the selected range, the selected gap (while it still
// resolves), every gap of every unlocked track not listed yet, every clip with an id
// (track by track), every media item. Timecodes use the timeline's rate, else 30. A query
// (trimmed, lower-cased) keeps the options whose label or key contains it. At most the
// first MAX_MENTION_OPTIONS.
std::vector<MentionOption> buildMentionOptions(const MentionSource& source,
                                               std::string_view query = {});

}  // namespace reelmint
