/*
 * Turns project files, model names and raw counts into the values and wording that the assistant
 * pane displays. File names go through the format table to become mention entries or attachments,
 * and token and credit figures go through shared rounding and formatting helpers into meter and
 * credit lines. These functions keep no state between calls. ListingGuard is the exception: it
 * counts listings, so begin must be called when one starts and current asked before its result is
 * used.
 */
#include "ui/assistant/pane_text.h"

#include <algorithm>
#include <cmath>

#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// The starter prompts hold spans over these arrays and do not copy them, so the arrays must live
// as long as the program.
constexpr std::string_view CAPTION_TOOLS[] = {"get_transcript", "add_text_clips"};
constexpr std::string_view DEAD_AIR_TOOLS[] = {"get_transcript", "split_clips", "ripple_delete"};
constexpr std::string_view SHORT_TOOLS[] = {"set_project_settings", "video_find_moment",
                                            "set_clip_properties"};
constexpr std::string_view VOICEOVER_TOOLS[] = {"generate_voiceover", "add_clips"};
constexpr std::string_view SCORE_TOOLS[] = {"generate_music", "add_clips", "set_clip_properties"};
constexpr std::string_view BROLL_TOOLS[] = {"find_content", "youtube_search", "download_video",
                                            "insert_clips"};
constexpr std::string_view GRADE_TOOLS[] = {"inspect_color", "apply_color"};
constexpr std::string_view TITLE_TOOLS[] = {"generate_image", "add_text_clips"};

// Walks depth first and appends to one shared vector, so a folder's files come out at the folder's
// own place among its siblings.
void flatten(const std::vector<FileNode>& nodes, std::vector<MentionMedia>& out) {
    for (const FileNode& node : nodes) {
        if (node.type == FileNodeType::Dir) {
            flatten(node.children, out);
            continue;
        }
        // The name is filtered first because mediaKindFromName calls an unknown name an image,
        // which would let in every other file of the project.
        if (!MEDIA_RE.match(QString::fromStdString(node.name)).hasMatch()) continue;
        out.push_back({node.path, node.name, mediaKindFromName(node.name)});
    }
}

}  // namespace

const std::array<StarterPrompt, 8> STARTER_PROMPTS{{
    {"Add captions", "Add captions from the audio, and style them to suit the video.",
     CAPTION_TOOLS},
    {"Cut the dead air", "Cut the silences and filler words, and close the gaps.", DEAD_AIR_TOOLS},
    {"Make a vertical short",
     "Turn this into a 9:16 vertical short built from the strongest moments.", SHORT_TOOLS},
    {"Add a voiceover", "Write a voiceover for this and lay it under the video.", VOICEOVER_TOOLS},
    {"Score my timeline", "Add background music that fits the pacing, ducked under the speech.",
     SCORE_TOOLS},
    {"Find B-roll", "Find B-roll that matches what is on screen and cut it in.", BROLL_TOOLS},
    {"Grade the footage", "Give this a consistent colour grade across every shot.", GRADE_TOOLS},
    {"Build a title card", "Make an opening title card for this video.", TITLE_TOOLS},
}};

std::string mediaKindFromName(std::string_view name) {
    const auto kind = kindOf(name);
    return std::string(mediaKindName(kind.value_or(MediaKind::Image)));
}

std::optional<std::string> attachmentKindFromName(std::string_view name) {
    // An unknown name gives an empty optional, which does not equal Subtitle, so it passes on and
    // becomes "image".
    if (kindOf(name) == MediaKind::Subtitle) return std::nullopt;
    return mediaKindFromName(name);
}

std::vector<Attachment> attachmentsFrom(const std::vector<Uploaded>& files) {
    std::vector<Attachment> out;
    for (const Uploaded& file : files) {
        auto kind = attachmentKindFromName(file.name);
        // Skipped files leave no gap, so positions in the result need not match those in the
        // input.
        if (!kind) continue;
        out.push_back({file.rel, std::move(kind), file.name});
    }
    return out;
}

std::vector<MentionMedia> mediaListFrom(const std::vector<FileNode>& tree) {
    std::vector<MentionMedia> out;
    flatten(tree, out);
    return out;
}

// At 29.97 fps, 2 seconds is 59.94 and gives frame 60. With no rate, 1.5 seconds is 45 at the
// fallback of 30. A negative time gives 0.
double playheadFrame(double seconds, std::optional<double> fps) {
    const double rate = fps && *fps > 0 ? *fps : 30.0;
    return std::max(0.0, jsRound(seconds * rate));
}

// Only the start of the name is matched, so one with something in front of "gpt" or "gemini" gets
// the 200000 used for all other models.
std::int64_t contextWindowFor(std::string_view model) {
    const std::string name = toLower(model);
    if (name.starts_with("gemini")) return 1000000;
    if (name.starts_with("gpt")) return 400000;
    return 200000;
}

std::string formatCount(double n) {
    if (n >= 1000000) return toFixed(n / 1000000, 1) + "M";
    // Rounds to the nearest thousand: 249500 becomes 249.5 and then "250K".
    if (n >= 1000) return formatNumber(jsRound(n / 1000)) + "K";
    return formatNumber(n);
}

std::string withThousands(double n) {
    const double whole = jsRound(n);
    // The sign is taken off first, as it would count as a digit: -123456 would come out as
    // "-,123,456".
    std::string digits = formatNumber(std::fabs(whole));
    std::string out;
    const std::size_t len = digits.size();
    for (std::size_t i = 0; i < len; ++i) {
        // A comma goes in wherever the digits left are a multiple of three. For 1234567 that is
        // before the 2, with six left, and before the 5, with three left.
        if (i > 0 && (len - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return whole < 0 ? "-" + out : out;
}

ContextMeter contextMeter(double used, std::string_view model) {
    const auto max = static_cast<double>(contextWindowFor(model));
    ContextMeter meter;
    // 250000 of 400000 is 62.5 and rounds to 63. A count past the window stops at 100 percent
    // here, while the text and tooltip still show the real count.
    meter.percent = static_cast<int>(std::clamp(jsRound(used / max * 100), 0.0, 100.0));
    // The level goes by the rounded percent, so it agrees with the figure shown: 70.4 shows 70 and
    // is Normal, 70.5 shows 71 and is Warn.
    meter.level = meter.percent > 90   ? MeterLevel::Critical
                  : meter.percent > 70 ? MeterLevel::Warn
                                       : MeterLevel::Normal;
    meter.text =
        formatCount(used) + "/" + formatCount(max) + " · " + std::to_string(meter.percent) + "%";
    meter.tooltip = withThousands(used) + " / " + withThousands(max) + " context tokens";
    return meter;
}

CreditLine creditLine(double used, double limit, double remaining, bool over) {
    CreditLine line;
    line.over = over;
    // The over flag wins over the remaining figure, so the line reads "0 cr left" even if that
    // figure is positive.
    line.text = (over ? std::string("0") : formatCount(std::max(0.0, remaining))) + " cr left";
    line.tooltip = withThousands(used) + " / " + withThousands(limit) + " credits used this window";
    return line;
}

int composerHeight(double contentHeight) {
    // Rounding up keeps a fractional last pixel row in view: 40.2 gives 41.
    const double h = std::ceil(contentHeight);
    return static_cast<int>(
        std::clamp(h, static_cast<double>(COMPOSER_MIN_PX), static_cast<double>(COMPOSER_MAX_PX)));
}

ListingGuard::Ticket ListingGuard::begin(std::optional<std::string> projectId) {
    // Counting up first makes every earlier ticket stale at once, whether or not its listing has
    // finished.
    return {++generation_, std::move(projectId)};
}

bool ListingGuard::current(const Ticket& ticket,
                           const std::optional<std::string>& projectNow) const {
    // A ticket without a project is refused explicitly, because two empty optionals compare equal
    // and it would otherwise pass while no project is open.
    return ticket.generation == generation_ && ticket.projectId && ticket.projectId == projectNow;
}

}  // namespace reelmint
