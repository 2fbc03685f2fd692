/*
 * Fills the picker by passing candidates through one OptionList, which filters them, caps their
 * number and keeps the order in which they arrive. The playhead and the selection go first, then
 * the tracks are walked once for gaps and once for clips, then the library is read. The loops ask
 * full() before building the next mention, so work stops at the cap. The selected gap's key
 * travels into the gap walk, which uses it to avoid a second row for the same gap.
 */
#include "timeline/read/mention_options.h"

#include <utility>

#include "lib/text.h"
#include "timeline/model/gaps.h"
#include "timeline/model/time_units.h"
#include "timeline/model/track_flags.h"

namespace reelmint {

namespace {

// Lower-cased for matching; ASCII text (ids, timecodes, most names) skips the Unicode path.
std::string lowered(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return toLower(text);
    return asciiLower(text);
}

// Keeps options in offer order until the picker is full, so a long timeline stops being
// read once twenty options matched.
class OptionList {
public:
    explicit OptionList(std::string_view query) : query_(lowered(jsTrim(query))) {}

    bool full() const { return options_.size() >= MAX_MENTION_OPTIONS; }

    void offer(Mention mention) {
        if (full()) return;
        std::string key = mentionKey(mention);
        std::string label = mentionLabel(mention);
        // An empty query matches everything. The key is searched as well as the label, so "clip:"
        // narrows the list to clips and a named library item can still be found by its ref.
        if (!query_.empty() && lowered(label).find(query_) == std::string::npos &&
            lowered(key).find(query_) == std::string::npos)
            return;
        std::string group(mentionKind(mention));
        options_.push_back(
            {std::move(key), std::move(label), std::move(group), std::move(mention)});
    }

    // Moves the rows out, so call it last.
    std::vector<MentionOption> take() { return std::move(options_); }

private:
    std::string query_;
    std::vector<MentionOption> options_;
};

void offerTrackGaps(OptionList& list, const Timeline& timeline, double fps,
                    const std::optional<std::string>& selectedGapKey) {
    for (const TrackPtr& track : timeline.tracks()) {
        // The lock hides a track's gaps only; offerClips makes no such test.
        if (trackFlag(*track, "locked")) continue;
        for (const Gap& gap : gapsOn(*track)) {
            if (list.full()) return;
            GapMention mention = buildGapMention(track->id(), gap, fps);
            if (selectedGapKey && mentionKey(mention) == *selectedGapKey) continue;
            list.offer(std::move(mention));
        }
    }
}

void offerClips(OptionList& list, const Timeline& timeline) {
    for (const TrackPtr& track : timeline.tracks()) {
        std::optional<std::string> trackId;
        if (!track->id().empty()) trackId = track->id();
        for (const ClipPtr& clip : track->clips()) {
            if (list.full()) return;
            if (!clip->id().empty()) list.offer(buildClipMention(*clip, trackId));
        }
    }
}

}  // namespace

std::vector<MentionOption> buildMentionOptions(const MentionSource& source,
                                               std::string_view query) {
    OptionList list(query);
    const Timeline* timeline = source.timeline.get();
    const double fps = timeline != nullptr ? canvasFps(*timeline) : 30;

    if (source.playheadFrame) list.offer(buildPlayheadMention(*source.playheadFrame, fps));
    if (const auto& range = source.selectedRange)
        list.offer(buildRangeMention(range->startFrame, range->endFrame, fps));

    // The selected gap comes first and is not offered again among its track's gaps.
    std::optional<std::string> selectedGapKey;
    if (const auto& point = source.selectedGap) {
        // The stored point is resolved again to the gap's current ends. If no gap is found there,
        // nothing is offered and the key stays unset, so the walk below skips nothing. A selected
        // gap on a locked track is still offered here.
        if (const auto gap = gapAt(timeline, point->trackId, point->atFrame)) {
            GapMention mention = buildGapMention(point->trackId, Gap{gap->start, gap->end}, fps);
            selectedGapKey = mentionKey(mention);
            list.offer(std::move(mention));
        }
    }
    if (timeline != nullptr) {
        offerTrackGaps(list, *timeline, fps, selectedGapKey);
        offerClips(list, *timeline);
    }
    for (const MentionMedia& item : source.media) {
        if (list.full()) break;
        list.offer(buildMediaMention(item.ref, item.name, item.kind));
    }
    return list.take();
}

}  // namespace reelmint
