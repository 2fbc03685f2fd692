/*
 * Builds the prompts sent to the video model and turns its free-form answers back into numbers.
 * The two halves depend on each other: findMomentPrompt dictates a Markdown layout whose headings
 * and labels readMoment, readShots and fieldAfter then search for, and findTimestamps reads the
 * clock times that videoAskPrompt asks for. Parsing is lenient: sections and shots that do not fit
 * are skipped, not reported. Times are seconds rounded to thousandths, and no state is kept beyond
 * the patterns.
 */
#include "tools/video/video_text.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// These four caps are counted in UTF-16 units, since utf16Prefix does the cutting.
constexpr std::size_t WHY_MAX = 300;
constexpr std::size_t FRAME_MAX = 300;
constexpr std::size_t ON_SCREEN_MAX = 120;
constexpr std::size_t TONE_MAX = 60;
// How near a shot edge must be to the moment's edge to snap to it, and how far outside a
// shot may reach before it is dropped.
constexpr double SHOT_SNAP_S = 1.0;
// How far a shot may start before the end of the last kept shot and still be accepted.
constexpr double SHOT_OVERLAP_S = 0.25;
// Allowance for a model that rounds the end of the video up: with a duration of 60 s a range
// ending at 60.5 passes and one ending at 60.6 does not.
constexpr double RANGE_END_SLACK_S = 0.5;

constexpr const char* TIMESTAMP_RULE =
    "\n\n---\nTIMESTAMP FORMAT — STRICT: whenever you cite a moment in the video, write it as "
    "MM:SS.sss with THREE decimal digits of seconds (millisecond precision). Valid examples: "
    "'00:03.480', '01:24.567', '12:08.012'. For values >= 1 hour use H:MM:SS.sss (e.g. "
    "'1:02:04.250'). DO NOT write bare 'MM:SS' (e.g. '01:24'), single-digit fractions "
    "('01:24.5'), or vague phrases like 'around 1:24'. DO NOT round to quarter-seconds out of "
    "habit — if the moment is at 01:24.567, write 01:24.567, not 01:24.500.";

constexpr const char* VISUAL_ONLY_RULE =
    "\n\n---\nVISUAL-ONLY MODE — STRICT:\nBase your answer ONLY on what is visually rendered "
    "into the video frame (pixels you can actually see). IGNORE the audio track entirely: do "
    "not consider spoken narration, voice-over, music, sound effects, or any closed-caption / "
    "subtitle text that originates from the audio track (CC, auto-generated captions, "
    "transcript overlays added by the player). These are NOT on-screen text — they are audio "
    "metadata and must be disregarded.\nText counts as \"on-screen\" ONLY if it is burned into "
    "the video pixels themselves (lower-thirds, title cards, watermarks, logos, broadcast "
    "banners, mission patches, hard-coded subtitles that appear as part of the picture "
    "regardless of player settings).";

// Rounds to milliseconds, the precision the prompts ask for: 84.56749 becomes 84.567.
double thousandths(double value) {
    return jsRound(value * 1000) / 1000;
}

std::string str(const QString& text) {
    return text.toStdString();
}

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// M:SS or MM:SS with up to three decimals, in seconds.
double clockSeconds(const QString& text) {
    // The text must hold a colon, which RANGE_TIME guarantees for both callers. "01:24.567" gives
    // 1 * 60 + 24.567 = 84.567.
    const qsizetype colon = text.indexOf(':');
    return text.left(colon).toDouble() * 60 + text.mid(colon + 1).toDouble();
}

// Holds exactly one capture group, so in a pattern built as time, separator, time the captures 1
// and 2 are the start and the end. Adding a group here would shift them for leadingRange and
// readShots.
const QString RANGE_TIME = QStringLiteral(R"((\d{1,2}:\d{2}(?:\.\d{1,3})?))");
const QString RANGE_SEP = QStringLiteral(R"(\s*(?:–|-|‒|—|t|o)\s*)");

// A leading "<t> <sep> <t>" of the text.
std::optional<std::pair<double, double>> leadingRange(const QString& text) {
    static const QRegularExpression range("^\\s*" + RANGE_TIME + RANGE_SEP + RANGE_TIME);
    const QRegularExpressionMatch match = range.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return std::pair{clockSeconds(match.captured(1)), clockSeconds(match.captured(2))};
}

// The text after `label` up to the next line that begins with "*" (a bullet's bold label),
// bold marks and blanks trimmed; empty when the label is absent.
std::string fieldAfter(const QString& block, const QString& label) {
    // The label is escaped because it is plain text, and the stars after it are the closing bold
    // marks. The value is matched lazily across line breaks, so a wrapped sentence is kept whole
    // until a line starts with a star, with or without a bullet before it. From "- **Tone/mood:**
    // calm, wide" the value is "calm, wide".
    const QRegularExpression field(
        QRegularExpression::escape(label) + R"(\**[ \t]*(.*?)(?=\n[ \t]*(?:[-•][ \t]*)?\*|$))",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = field.match(block);
    if (!match.hasMatch()) return {};
    std::string value = str(match.captured(1));
    std::string_view trimmed = jsTrim(value);
    // Peels stars from both ends and trims again after each round, because blanks may sit between
    // the marks and the text: "** calm **" ends as "calm". Text made of stars alone ends empty.
    while (!trimmed.empty() && (trimmed.back() == '*' || trimmed.front() == '*')) {
        if (trimmed.back() == '*') trimmed.remove_suffix(1);
        if (!trimmed.empty() && trimmed.front() == '*') trimmed.remove_prefix(1);
        trimmed = jsTrim(trimmed);
    }
    return std::string(trimmed);
}

// Tells whether the model filled a field with a way of saying there is nothing. Quotes and full
// stops are stripped first, so "'None.'" counts as well as "none" and "N/A".
bool saysNothing(std::string_view value) {
    std::string lower = asciiLower(jsTrim(value));
    while (!lower.empty() && (lower.back() == '.' || lower.back() == '\'' || lower.back() == '"'))
        lower.pop_back();
    while (!lower.empty() && (lower.front() == '\'' || lower.front() == '"')) lower.erase(0, 1);
    return lower.empty() || lower == "none" || lower == "n/a";
}

// Joins the fields that are present with " | ", as in "rocket on the pad | on-screen: LIVE | tone:
// tense". Absent fields leave no empty part, and a block without any gives an empty string.
std::string shotDescription(const QString& block) {
    std::vector<std::string> parts;
    const std::string frame = fieldAfter(block, "What is in frame:");
    if (!frame.empty()) parts.emplace_back(utf16Prefix(frame, FRAME_MAX));
    const std::string onScreen = fieldAfter(block, "On-screen text:");
    if (!saysNothing(onScreen))
        parts.push_back("on-screen: " + std::string(utf16Prefix(onScreen, ON_SCREEN_MAX)));
    const std::string tone = fieldAfter(block, "Tone/mood:");
    if (!tone.empty()) parts.push_back("tone: " + std::string(utf16Prefix(tone, TONE_MAX)));
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " | ") + part;
    return out;
}

// Cuts the section into blocks at its "Shot <n>" headers and keeps those whose range fits the
// moment. Shots are taken in the order written, each compared with the last one kept, so a skipped
// shot has no effect on its successors. Expects start not to be after end, as std::clamp requires;
// readMoment checks this before calling.
std::vector<MomentShot> readShots(const QString& section, double start, double end) {
    static const QRegularExpression header(R"(\**\s*Shot\s+\d+\b\s*\**)",
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression stamp(
        "Timestamp:\\**\\s*" + RANGE_TIME + RANGE_SEP + RANGE_TIME,
        QRegularExpression::CaseInsensitiveOption);
    std::vector<qsizetype> starts;
    for (QRegularExpressionMatchIterator it = header.globalMatch(section); it.hasNext();)
        starts.push_back(it.next().capturedEnd());
    std::vector<MomentShot> shots;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A block runs from the end of its own header to the end of the next, so it also contains
        // that next header's text. fieldAfter stops before it when it stands on a line starting
        // with a star.
        const qsizetype stop = i + 1 < starts.size() ? starts[i + 1] : section.size();
        const QString block = section.mid(starts[i], stop - starts[i]);
        const QRegularExpressionMatch match = stamp.match(block);
        if (!match.hasMatch()) continue;
        double in = clockSeconds(match.captured(1));
        double out = clockSeconds(match.captured(2));
        if (out <= in) continue;
        // Closes small gaps at the moment's edges. In a moment of 10 to 20 s, a shot given as 10.6
        // to 19.2 becomes 10 to 20.
        if (std::abs(in - start) <= SHOT_SNAP_S) in = start;
        if (std::abs(out - end) <= SHOT_SNAP_S) out = end;
        // Tested after snapping, so an edge still outside here is more than a second away and the
        // shot is dropped instead of cut.
        if (in < start - SHOT_SNAP_S || out > end + SHOT_SNAP_S) continue;
        // After a kept shot ending at 14 s, one starting at 13.8 is accepted, while one starting
        // at 13.5 is taken as overlapping or nested and skipped.
        if (!shots.empty() && in < shots.back().outS - SHOT_OVERLAP_S) continue;
        in = thousandths(std::clamp(in, start, end));
        out = thousandths(std::clamp(out, start, end));
        shots.push_back({in, out, shotDescription(block)});
    }
    return shots;
}

}  // namespace

std::vector<FoundTimestamp> findTimestamps(std::string_view text) {
    // The form with hours is tried first. The other way round, "1:02:04" would already match as
    // "1:02", because the colon after it is not a digit.
    static const QRegularExpression stamp(
        R"((?<![\d.])(?:(\d+):(\d{2}):(\d{2}(?:\.\d+)?)|(\d{1,3}):(\d{2}(?:\.\d+)?))(?!\d))");
    std::vector<FoundTimestamp> found;
    for (QRegularExpressionMatchIterator it = stamp.globalMatch(qstr(text)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        double seconds = 0;
        // Group 1 takes part only in the form with hours, so its length tells which alternative
        // matched. "1:02:04.250" gives 3600 + 120 + 4.25 = 3724.25.
        if (match.capturedLength(1) > 0) {
            seconds = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
                      match.captured(3).toDouble();
        } else {
            seconds = match.captured(4).toDouble() * 60 + match.captured(5).toDouble();
        }
        found.push_back({str(match.captured(0)), thousandths(seconds)});
    }
    return found;
}

std::string videoAskPrompt(std::string_view prompt, bool visualOnly) {
    std::string out(prompt);
    out += TIMESTAMP_RULE;
    if (visualOnly) out += VISUAL_ONLY_RULE;
    return out;
}

std::string clockText(double seconds) {
    // Rounded before it is split into minutes and seconds: 59.9996 becomes 60 and prints as
    // "01:00.000", where rounding the seconds last would print "00:60.000". Negative input prints
    // as zero.
    const double total = std::max(0.0, thousandths(seconds));
    const double minutes = std::floor(total / 60);
    const double rest = total - minutes * 60;
    std::string secs = toFixed(rest, 3);
    if (rest < 10) secs = "0" + secs;
    std::string mins = toFixed(minutes, 0);
    if (minutes < 10) mins = "0" + mins;
    return mins + ":" + secs;
}

std::string findMomentPrompt(std::string_view query, std::optional<double> durationS,
                             bool visualOnly) {
    std::string out =
        "You are helping a video editor. Find the SINGLE BEST contiguous moment in this video "
        "that matches the editor's intent below, then describe shot by shot what is visually "
        "inside that moment.\n\nINTENT: ";
    out += query;
    out += "\n";
    // The duration is given both as seconds and as clock text, so the model has the limit in the
    // notation it must answer in. With no known duration the prompt sets no limit, and readMoment
    // likewise skips its check.
    if (durationS) {
        out += "\nThe video is exactly " + toFixed(*durationS, 2) +
               " seconds long (= " + clockText(*durationS) +
               "). All timestamps must lie within [00:00, " + clockText(*durationS) + "].\n";
    }
    if (visualOnly) {
        out +=
            "\nVISUAL-ONLY: judge only by the pixels in the frame. Ignore the audio track "
            "entirely (speech, music, sound effects, captions derived from audio). Count text "
            "as on-screen only when it is burned into the picture.\n";
    }
    // The parsers look for these very words: the "Moment <n>" heading followed by its range,
    // "Why:", "Shot <n>", "Timestamp:", "What is in frame:", "On-screen text:" and "Tone/mood:".
    // Rewording one here means changing its pattern in readMoment, readShots or shotDescription
    // too.
    out +=
        "\nRANKING: choose by editorial quality, not chronological order; never simply pick "
        "the first match. Prefer a clear, well-composed window free of broadcast graphics and "
        "overlays, with at least 2 s of continuous content, in which the target is clearly "
        "visible throughout.\n"
        "\nFORMAT — use exactly this Markdown:\n"
        "## Moment 1  MM:SS.sss – MM:SS.sss\n"
        "**Why:** <one sentence>\n\n"
        "**Shot 1**\n"
        "- **Timestamp:** MM:SS.sss – MM:SS.sss\n"
        "- **What is in frame:** <subject, motion, framing, location; only what is rendered>\n"
        "- **On-screen text:** <burned-in text, or 'none'>\n"
        "- **Tone/mood:** <2-3 words>\n\n"
        "**Shot 2**\n"
        "- ... (same bullets)\n"
        "\nSHOT RULES: shots are strictly chronological; the first shot starts at the moment's "
        "start and the last ends at its end; adjacent shots are back to back with no gaps, "
        "overlaps or nested ranges; start a new shot at every camera, angle or scene change; "
        "write every timestamp with three decimals.\n"
        "\nBegin your answer with \"## Moment 1\" at once and output only that block.";
    return out;
}

std::optional<Moment> readMoment(std::string_view text, std::optional<double> durationS) {
    static const QRegularExpression heading(R"(#+\s*Moment\s+\d+\s)",
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression why(
        R"(Why:\**\s*(.*?)(?=Shot|##|$))",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QString all = qstr(text);
    // Start and end of each heading match. A section's text lies between the end of its own
    // heading and the start of the next one, so shots of a later moment are not read into an
    // earlier one.
    std::vector<std::pair<qsizetype, qsizetype>> headings;
    for (QRegularExpressionMatchIterator it = heading.globalMatch(all); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        headings.emplace_back(match.capturedStart(), match.capturedEnd());
    }
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const qsizetype from = headings[i].second;
        const qsizetype stop = i + 1 < headings.size() ? headings[i + 1].first : all.size();
        const QString section = all.mid(from, stop - from);
        const std::optional<std::pair<double, double>> range = leadingRange(section);
        // A heading without a usable range does not end the search; the next section gets its
        // turn.
        if (!range) continue;
        const auto [start, end] = *range;
        if (start >= end) continue;
        if (durationS && (start < 0 || end > *durationS + RANGE_END_SLACK_S)) continue;
        Moment moment;
        moment.startS = thousandths(start);
        moment.endS = thousandths(end);
        // The answer format has no peak, so the midpoint stands in for it: 10 to 20 s gives 15.
        moment.peakS = thousandths((start + end) / 2);
        const QRegularExpressionMatch said = why.match(section);
        if (said.hasMatch()) {
            std::string reason = str(said.captured(1));
            std::string_view trimmed = jsTrim(reason);
            // The reason is matched up to the word "Shot", so the opening bold marks of "**Shot
            // 1**" are left at its end and are taken off here.
            while (!trimmed.empty() && trimmed.back() == '*')
                trimmed = jsTrim(trimmed.substr(0, trimmed.size() - 1));
            moment.why = std::string(utf16Prefix(trimmed, WHY_MAX));
        }
        // Passes the rounded bounds, so shots snapped to an edge carry exactly the same number as
        // the moment.
        moment.shots = readShots(section, moment.startS, moment.endS);
        return moment;
    }
    return std::nullopt;
}

}  // namespace reelmint
