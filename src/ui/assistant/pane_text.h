// The assistant pane's words and numbers, free of widgets: the starter prompts, the media
// kinds of attachments and mentions, the context window and the meter's figures, and the
// guard that drops a stale media listing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/library_tree.h"
#include "project/transcript_shaping.h"
#include "store/editor/upload.h"
#include "timeline/read/mention_options.h"

namespace reelmint {

struct StarterPrompt {
    std::string_view label;
    std::string_view text;
    // The tools that make the suggestion possible.
    std::span<const std::string_view> tools;
};

// What an empty conversation offers; each fills the composer, never sends.
extern const std::array<StarterPrompt, 8> STARTER_PROMPTS;

// The format table's kind of the name ("video", "image", "audio", "subtitle"); "image" when
// the table does not know it.
std::string mediaKindFromName(std::string_view name);
// The same, but nothing for a subtitle: it is imported, never attached (there is nothing to
// look at or listen to).
std::optional<std::string> attachmentKindFromName(std::string_view name);

// The attachments of the files an import landed, subtitles left out. The model only ever
// sees the project's own reference, never an absolute path.
std::vector<Attachment> attachmentsFrom(const std::vector<Uploaded>& files);

// The project's file tree flattened to the media the mention picker offers: files whose
// names are media names, in tree order.
std::vector<MentionMedia> mediaListFrom(const std::vector<FileNode>& tree);

// The playhead in whole frames at `fps` (30 when unknown or not positive), never negative.
double playheadFrame(double seconds, std::optional<double> fps);

// The model's context window in tokens, by its lower-cased name.
std::int64_t contextWindowFor(std::string_view model);

// The meter's count: "1.0M" from a million up, whole thousands and "K" from a thousand up,
// else the number.
std::string formatCount(double n);
// Whole number with comma thousands separators ("250,000"), rounded.
std::string withThousands(double n);

enum class MeterLevel { Normal, Warn, Critical };

struct ContextMeter {
    int percent = 0;  // 0..100
    MeterLevel level = MeterLevel::Normal;
    std::string text;     // "250K/400K · 63%"
    std::string tooltip;  // "250,000 / 400,000 context tokens"
};
ContextMeter contextMeter(double used, std::string_view model);

// "<remaining> cr left" (never below 0; "0" when over the limit) and its tooltip.
struct CreditLine {
    std::string text;
    std::string tooltip;
    bool over = false;
};
CreditLine creditLine(double used, double limit, double remaining, bool over);

// The composer's height for its text's height: one row (40 px) up to 160 px.
inline constexpr int COMPOSER_MIN_PX = 40;
inline constexpr int COMPOSER_MAX_PX = 160;
int composerHeight(double contentHeight);

// A media listing is taken only while it is the newest one started and the project is the
// one it listed: a listing that finishes after a project switch, or after a newer listing
// started, is dropped.
class ListingGuard {
public:
    struct Ticket {
        std::uint64_t generation = 0;
        std::optional<std::string> projectId;
    };
    Ticket begin(std::optional<std::string> projectId);
    bool current(const Ticket& ticket, const std::optional<std::string>& projectNow) const;

private:
    std::uint64_t generation_ = 0;
};

}  // namespace reelmint
