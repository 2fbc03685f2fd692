/*
 * Cuts one clip into two that together cover the same span and play the same source. cutClip works
 * on two JSON copies of the clip and adjusts each side's edges, source window, curves, fades and
 * links without touching a draft. The split functions put the halves on the track, the left one in
 * the old slot and the right one directly after it, and return the right half.
 */
#include "timeline/edit/split_clip.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "lib/numbers.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

using Path = std::initializer_list<std::string_view>;

// The animatable properties, as key paths from the clip.
const std::array<Path, 8> CURVE_PATHS{{{"opacity"},
                                       {"rotate"},
                                       {"volume"},
                                       {"transform", "position", "x"},
                                       {"transform", "position", "y"},
                                       {"transform", "scale"},
                                       {"transform", "scale_x"},
                                       {"transform", "scale_y"}}};

// The object holding the path's last key, or nullptr when the path is not there.
Json* parentOf(Json& clip, const Path& path) {
    // Stops one key short of the end, so the caller can replace or erase the last key itself. For
    // transform, position, x it returns the position object; for a single-key path it returns the
    // clip.
    Json* node = &clip;
    const auto last = path.end() - 1;
    for (auto key = path.begin(); key != last; ++key) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(*key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node->is_object() ? node : nullptr;
}

bool hasNumericT(const Json& key) {
    if (!key.is_object()) return false;
    const auto t = key.find("t");
    return t != key.end() && isNum(*t);
}

// Keeps the keys on this side of the cut; the right side re-times them from the cut.
void partitionCurves(Json& clip, double rel, bool rightSide) {
    for (const Path& path : CURVE_PATHS) {
        Json* parent = parentOf(clip, path);
        if (parent == nullptr) continue;
        const std::string leaf(*(path.end() - 1));
        const auto it = parent->find(leaf);
        // Only arrays are keyframe curves. A plain value holds for the whole clip and stays on
        // both halves unchanged.
        if (it == parent->end() || !it->is_array()) continue;
        Json kept = Json::array();
        for (const Json& key : *it) {
            // A key without a usable time cannot be placed on either side of the cut; it
            // stays where it was, with the left half.
            if (!hasNumericT(key)) {
                if (!rightSide) kept.push_back(key);
                continue;
            }
            const double t = key["t"].get<double>();
            // A key exactly on the cut goes to the right half. With keys at 0, 10 and 30 and a cut
            // at 10, the left keeps 0 and the right gets 0 and 20.
            if (rightSide && t >= rel) {
                Json moved = key;
                moved["t"] = jsonNumber(t - rel);
                kept.push_back(std::move(moved));
            } else if (!rightSide && t < rel) {
                kept.push_back(key);
            }
        }
        if (kept.empty())
            parent->erase(leaf);
        else
            *it = std::move(kept);
    }
}

void dropFadeSide(Json& clip, const char* side) {
    const auto fade = clip.find("fade");
    if (fade == clip.end() || !fade->is_object()) return;
    fade->erase(side);
    // Removes the whole fade once its last side is gone, so no empty object stays behind.
    if (fade->empty()) clip.erase("fade");
}

}  // namespace

// `at` is a timeline frame and is expected to lie inside the clip; it is not checked here.
ClipHalves cutClip(const Clip& clip, double at, const std::string& rightId,
                   const std::optional<std::string>& newGroup) {
    Json left = clip.json();
    Json right = clip.json();
    right["id"] = rightId;

    left["timeline_out"] = jsonNumber(at);
    right["timeline_in"] = jsonNumber(at);
    const Json* sourceIn = clip.find("source_in");
    const Json* sourceOut = clip.find("source_out");
    if (sourceIn != nullptr && sourceOut != nullptr && isNum(*sourceIn)) {
        // Timeline distance times speed gives source distance. For a clip starting at 100 with
        // source_in 40 and speed 2, a cut at 110 falls on source frame 60, which ends the left
        // window and starts the right one.
        const double cut =
            sourceIn->get<double>() + jsRound((at - clipStart(clip)) * clipSpeed(clip));
        left["source_out"] = jsonNumber(cut);
        right["source_in"] = jsonNumber(cut);
    }

    // Curve keys are timed from the clip's start, so the cut is converted to that scale first.
    const double rel = at - clipStart(clip);
    partitionCurves(left, rel, false);
    partitionCurves(right, rel, true);

    // A fade or a transition belongs to the clip's outer edges, never to the cut.
    dropFadeSide(left, "out");
    dropFadeSide(right, "in");
    right.erase("transition_in");

    // Without a new group the right half keeps the copied one and stays linked as before. A clip
    // that had no group does not gain one.
    if (newGroup && clipLinkGroup(clip) != nullptr) right["link_group"] = *newGroup;
    return {Clip::make(std::move(left)), Clip::make(std::move(right))};
}

namespace detail {

ClipPtr splitClipWithIds(TimelineDraft& draft, std::size_t track, std::size_t index, double at,
                         const std::optional<std::string>& newGroup, IdPool& ids) {
    // Holds its own pointer to the original, which is replaced in the list further down.
    const ClipPtr clip = draft.track(track).clips().at(index);
    ClipHalves halves = cutClip(*clip, at, ids.next("clip"), newGroup);
    std::vector<ClipPtr>& clips = changeClips(draft, track);
    clips[index] = std::move(halves.left);
    // Clips behind the cut move up by one index, so indices a caller saved for this track beyond
    // `index` are out of date afterwards.
    clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(index) + 1, halves.right);
    return halves.right;
}

}  // namespace detail

ClipPtr splitClipAt(TimelineDraft& draft, std::size_t track, std::size_t index, double at,
                    const std::optional<std::string>& newGroup) {
    // The pool serves this one split; a caller making several can share one pool through
    // splitClipWithIds.
    detail::IdPool ids(draft);
    return detail::splitClipWithIds(draft, track, index, at, newGroup, ids);
}

}  // namespace reelmint
