// The speech of an inspected file as the model reads it: segment (and word) rows inside the
// window asked for, in source seconds for a library file or in project frames for a placed
// clip, capped so a long recording cannot flood the result. Pure.
#pragma once

#include <cstddef>
#include <optional>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "tools/transcribe/transcript_format.h"

namespace reelmint {

inline constexpr std::size_t MAX_TRANSCRIPT_SEGMENT_ROWS = 400;
inline constexpr std::size_t MAX_TRANSCRIPT_WORD_ROWS = 10000;

// Source seconds; an absent bound does not limit.
struct TranscriptWindow {
    std::optional<double> start;
    std::optional<double> end;
};

// A placed clip the rows are mapped onto, at the canvas rate.
struct TranscriptClip {
    const Clip* clip = nullptr;
    double fps = 30;
};

// {format, language, segments, truncated, next_start_s | next_start_frame} and, with
// `words`, {words_format, words, words_truncated}. A row is [text, start, end]: seconds
// rounded to 3 decimals, or whole project frames. Rows outside the window are left out;
// for a clip, also rows not heard in it, the rest clamped to its span.
Json transcriptBlock(const ParsedTranscript& transcript, TranscriptWindow window,
                     std::optional<TranscriptClip> clip, bool words);

}  // namespace reelmint
