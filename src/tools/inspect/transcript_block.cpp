/*
 * Builds the JSON speech block from a parsed transcript. Segments, and words on request, run
 * through the same collector, which filters each row by the window, maps it to seconds or project
 * frames, and stops at a cap.
 */
#include "tools/inspect/transcript_block.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "timeline/edit/frame_span.h"

namespace reelmint {

namespace {

// The text is borrowed from the transcript, so a row must not outlive it. The times are source
// seconds on the way into shownRow, and seconds or project frames on the way out.
struct Row {
    const std::string* text;
    double start;
    double end;
};

// The row as shown, or nothing when the window or the clip leaves it out.
std::optional<Row> shownRow(Row row, const TranscriptWindow& window,
                            const std::optional<TranscriptClip>& clip) {
    // The window is compared in source seconds, before any mapping to frames. Rows that only touch
    // a bound stay: for 10 to 20, both 8 to 10 and 20 to 22 are shown.
    if (window.end && row.start > *window.end) return std::nullopt;
    if (window.start && row.end < *window.start) return std::nullopt;
    if (!clip)
        return Row{row.text, jsRound(row.start * 1000) / 1000, jsRound(row.end * 1000) / 1000};
    const std::optional<FrameSpan> span =
        clipSpanToFrames(*clip->clip, row.start, row.end, clip->fps);
    // A row first heard on the clip's out point belongs to what follows the clip.
    if (!span || span->in >= clip->clip->timelineOut().value_or(0)) return std::nullopt;
    return Row{row.text, span->in, span->out};
}

struct Rows {
    Json rows = Json::array();
    bool truncated = false;
    Json nextStart;  // null unless truncated
};

// Source order is kept, and toRow hides the difference between segments and words.
template <class Source, class ToRow>
Rows collect(const std::vector<Source>& sources, ToRow toRow, const TranscriptWindow& window,
             const std::optional<TranscriptClip>& clip, std::size_t cap) {
    Rows out;
    for (const Source& source : sources) {
        const std::optional<Row> row = shownRow(toRow(source), window, clip);
        if (!row) continue;
        // Truncation is reported only when one more visible row turns up after the cap. With a cap
        // of 400, exactly 400 visible rows are complete, while a 401st sets the flag and its start
        // becomes nextStart, in the unit of the rows.
        if (out.rows.size() == cap) {
            out.truncated = true;
            out.nextStart = jsonNumber(row->start);
            break;
        }
        out.rows.push_back(Json::array({*row->text, jsonNumber(row->start), jsonNumber(row->end)}));
    }
    return out;
}

}  // namespace

Json transcriptBlock(const ParsedTranscript& transcript, TranscriptWindow window,
                     std::optional<TranscriptClip> clip, bool words) {
    const char* format = clip ? "[text, start_frame, end_frame]" : "[text, start_s, end_s]";
    Rows segments = collect(
        transcript.segments,
        [](const TranscriptSegment& s) {
            return Row{&s.text, s.startSeconds, s.endSeconds};
        },
        window, clip, MAX_TRANSCRIPT_SEGMENT_ROWS);
    Json block{{"format", format},
               {"language", transcript.language ? Json(*transcript.language) : Json()},
               {"segments", std::move(segments.rows)},
               {"truncated", segments.truncated},
               {clip ? "next_start_frame" : "next_start_s", std::move(segments.nextStart)}};
    // Words have their own cap and truncation flag, but no next start is reported for them.
    if (!words) return block;
    Rows wordRows = collect(
        transcript.words,
        [](const TranscriptWord& w) {
            return Row{&w.word, w.startSeconds, w.endSeconds};
        },
        window, clip, MAX_TRANSCRIPT_WORD_ROWS);
    block["words_format"] = format;
    block["words"] = std::move(wordRows.rows);
    block["words_truncated"] = wordRows.truncated;
    return block;
}

}  // namespace reelmint
