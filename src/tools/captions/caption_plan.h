// Spoken words and subtitle cues turned into caption clips: which audio track is captioned,
// where each caption sits and what it says, and the one edit that places them. Pure: the
// tool gathers transcripts and files first, so this runs without an event loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/frame_span.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/render/captions.h"
#include "timeline/render/subtitles.h"
#include "tools/transcribe/transcript_format.h"

namespace reelmint {

// Where a caption sits unless the caller moves it: centred, low in the frame.
inline const Json CAPTION_DEFAULT_POSITION = Json{{"x", 0.5}, {"y", 0.9}};
// A silence up to this long holds the caption instead of blinking it off and on.
inline constexpr double DEFAULT_MAX_GAP_SECONDS = 0.5;

// An audio track's clips that carry media, by timeline_in.
struct AudioTrackClips {
    std::string trackId;
    std::vector<ClipPtr> clips;
};

// Every audio track holding a clip with a media_ref, in timeline order.
std::vector<AudioTrackClips> captionCandidates(const Timeline& timeline);

// One caption-to-be: its text and its frames.
struct CaptionCue {
    std::string text;
    CaptionSpan span;
};

struct SpokenOptions {
    ChunkOptions chunk;
    std::string caseMode;
};

// A transcript's phrases with the casing applied, made once and shared by every clip cut
// from its source. Words without finite times or with blank text are left out.
struct SpokenPhrases {
    std::vector<CaptionPhrase> phrases;
    // Starts and ends both in time order, as whisper-cli writes them: a clip's phrases are
    // then one run found by bisection instead of a scan of the whole talk.
    bool ordered = false;
};
SpokenPhrases spokenPhrases(const std::vector<TranscriptWord>& words, const SpokenOptions& options);

// The phrases of one placed clip, in project frames; phrases wholly outside the clip dropped.
std::vector<CaptionCue> clipCues(const SpokenPhrases& spoken, const Clip& clip, double fps);

// The index of the list with the most cues; a tie goes to the earlier one. Empty input or no
// cues anywhere gives nullopt.
std::optional<std::size_t> busiestTrack(const std::vector<std::vector<CaptionCue>>& cuesPerTrack);

// Cues (any order) fitted onto one track and paired with their texts: no overlaps, gaps up to
// `maxGapFrames` closed, the last held by the gap, nothing past `limit`.
std::vector<CaptionCue> placeCues(std::vector<CaptionCue> cues, double maxGapFrames, double limit);

// Subtitle cues at their authored times, placed back to back where they overlap.
std::vector<CaptionCue> subtitleCaptions(const std::vector<SubtitleCue>& cues, double fps);

// What every caption of one call shares.
struct CaptionLook {
    std::string group;
    Json transform;
    std::optional<Json> style;
    std::optional<Json> animation;
};

// The caller's transform merged field by field, at every depth, over the default position;
// anything but an object leaves the default.
Json captionTransform(const Json* given);

// The text clips of one call, made before the edit (off the main thread: they are plain
// data), each with a fresh id "txt_<8 hex>" that `used`, the ids of the timeline they were
// made against, does not hold.
struct CaptionBatch {
    std::string group;
    std::vector<FrameSpan> spans;
    std::vector<ClipPtr> clips;
};
CaptionBatch captionBatch(const std::vector<CaptionCue>& captions, const CaptionLook& look,
                          std::unordered_set<std::string> used);

// Appends the batch's clips on the track resolveCaptionTrack picks, sorting it once:
// {created: [{clip_id, track_id}], count, caption_group}. A clip whose id the draft has taken
// since the batch was made gets a fresh one.
Json appendCaptions(TimelineDraft& draft, const std::optional<std::string>& textTrackId,
                    const CaptionBatch& batch);

}  // namespace reelmint
