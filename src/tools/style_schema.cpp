/*
 * Reads a style document against one fixed table of dimensions. The parser cuts the body into
 * lines, finds the level-two headings, normalises each and looks it up in the table, then files
 * the text under the dimension or among the extras. A final walk over the table reports what is
 * present or missing, which is why those lists follow the table's order and not the document's.
 * Lines and headings are views into the caller's body during parsing; the result owns its strings.
 */
#include "tools/style_schema.h"

#include <algorithm>
#include <array>

#include "lib/text.h"

namespace reelmint {

namespace {

using namespace std::string_view_literals;

// Entries in these lists must already be in normalised form, because a normalised heading is
// compared with them whole: an entry written "Pacing & Rhythm" would match nothing.
constexpr std::array IDENTITY{"identity"sv, "editorial summary"sv, "summary"sv};
constexpr std::array PACING{"pacing"sv, "pacing rhythm"sv, "rhythm"sv, "when to cut"sv};
constexpr std::array DENSITY{"density"sv, "density restraint"sv, "restraint"sv, "intensity"sv};
constexpr std::array COMPOSITION{"composition"sv, "framing"sv, "layout"sv};
constexpr std::array CAPTIONS{"captions"sv, "captions text"sv, "text"sv};
// "B-Roll Sources" normalises to "b roll sources" because the hyphen becomes a space, while "Broll
// Sources" stays one word, so both spellings are listed.
constexpr std::array SOURCING{"sourcing"sv, "sources"sv, "b roll sources"sv, "broll sources"sv};
constexpr std::array FOOTAGE_MOTION{"footage motion"sv, "motion"sv,          "motion intensity"sv,
                                    "movement"sv,       "internal motion"sv, "energy"sv};
constexpr std::array COLOR{"color grade"sv, "color grading"sv, "color"sv,      "colour"sv,
                           "grade"sv,       "look"sv,          "look color"sv, "visual identity"sv};
constexpr std::array EFFECTS{"effects"sv,     "effect"sv,         "stylization"sv,
                             "stylisation"sv, "visual effects"sv, "vfx"sv};
constexpr std::array TRANSITIONS{"transitions"sv, "transition"sv};
constexpr std::array TRANSFORM{"transform animation"sv, "transform"sv, "animation"sv,
                               "clip animation"sv};
constexpr std::array AUDIO{"audio"sv, "sound"sv, "music"sv, "sound design"sv};
constexpr std::array NARRATIVE{"narrative"sv, "narrative structure"sv, "structure"sv, "story"sv,
                               "story structure"sv};

// Each display name, once normalised, is among its own headings, so a document written with the
// display names is recognised; keep that when adding a row. If two rows shared a heading, the
// earlier would win. The id "identity" is also written out in parseStyleMarkdown.
constexpr std::array DIMENSIONS{
    StyleDimension{"identity", "Identity", true, IDENTITY},
    StyleDimension{"pacing", "Pacing", true, PACING},
    StyleDimension{"density", "Density", true, DENSITY},
    StyleDimension{"composition", "Composition", true, COMPOSITION},
    StyleDimension{"captions", "Text", true, CAPTIONS},
    StyleDimension{"sourcing", "Sourcing", true, SOURCING},
    StyleDimension{"footage_motion", "Footage Motion", false, FOOTAGE_MOTION},
    StyleDimension{"color", "Color Grade", false, COLOR},
    StyleDimension{"effects", "Effects", false, EFFECTS},
    StyleDimension{"transitions", "Transitions", false, TRANSITIONS},
    StyleDimension{"transform", "Transform & Animation", false, TRANSFORM},
    StyleDimension{"audio", "Audio", false, AUDIO},
    StyleDimension{"narrative", "Narrative", false, NARRATIVE},
};

// A word character of a regular expression: ASCII letters, digits and "_".
bool isWordChar(char c) {
    return isAsciiAlnum(c) || c == '_';
}

// Expects lower-cased text: a capital would count as a character to replace.
bool isKeptChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

// The heading of a "## <heading>" line; nothing for any other line ("### Sub" included).
std::optional<std::string_view> headingOf(std::string_view line) {
    if (!line.starts_with("## ")) return std::nullopt;
    const std::string_view heading = jsTrim(line.substr(3));
    // A "## " with only blanks after it is no heading, so it stays as text of the section it
    // stands in.
    if (heading.empty()) return std::nullopt;
    return heading;
}

std::vector<std::string_view> splitLines(std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The piece after the last newline is a line too, even when empty: "a\n" gives "a" and "", and
    // an empty body gives one empty line.
    while (true) {
        const std::size_t end = body.find('\n', start);
        std::string_view line =
            body.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    // Only the outer ends are trimmed, so blank lines between paragraphs survive. The copy is
    // needed because the trimmed view points into the local `out`.
    return std::string(jsTrim(out));
}

// The preamble without a leading "# " title line.
std::string preambleText(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> kept = lines;
    // Only the first non-blank line can be the title; a "# " line further down is kept as text.
    const auto first = std::find_if(kept.begin(), kept.end(),
                                    [](std::string_view line) { return !jsTrim(line).empty(); });
    if (first != kept.end() && jsTrim(*first).starts_with("# ")) kept.erase(first);
    return joinLines(kept);
}

}  // namespace

std::span<const StyleDimension> styleDimensions() {
    return DIMENSIONS;
}

std::string normalizeStyleHeading(std::string_view heading) {
    std::string lower = toLower(jsTrim(heading));
    for (char& c : lower) {
        if (c == '&' || c == '/') c = ' ';
    }
    // Only the whole word goes: "color and grade" loses it, "brand" does not. This has to run
    // before other characters become spaces, while "_" still counts as part of a word:
    // "rock_and_roll" ends as "rock and roll", with its "and" kept.
    for (std::size_t at = lower.find("and"); at != std::string::npos;
         at = lower.find("and", at + 1)) {
        const bool startsWord = at == 0 || !isWordChar(lower[at - 1]);
        const bool endsWord = at + 3 == lower.size() || !isWordChar(lower[at + 3]);
        if (startsWord && endsWord) lower.replace(at, 3, " ");
    }
    std::string out;
    for (char c : lower) {
        const char kept = isKeptChar(c) ? c : ' ';
        // A space is skipped at the start or after another space, so at most one can be left at
        // the end for the pop below. A heading with no a-z or 0-9 in it comes out empty and names
        // no dimension.
        if (kept == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += kept;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

const StyleDimension* styleDimensionOf(std::string_view heading) {
    const std::string normalized = normalizeStyleHeading(heading);
    // The match is on the whole heading, so "Pacing notes" finds nothing. The pointer leads into
    // the constant table and stays valid for the life of the program.
    for (const StyleDimension& dimension : DIMENSIONS) {
        if (std::find(dimension.headings.begin(), dimension.headings.end(), normalized) !=
            dimension.headings.end())
            return &dimension;
    }
    return nullptr;
}

std::optional<std::string> ParsedStyle::section(std::string_view id) const {
    for (const auto& [dimension, text] : sections) {
        if (dimension == id) return text;
    }
    return std::nullopt;
}

ParsedStyle parseStyleMarkdown(std::string_view name, std::string_view body) {
    ParsedStyle parsed;
    parsed.name = std::string(name);
    const std::vector<std::string_view> lines = splitLines(body);
    // With no heading at all, `next` is the end and the whole document is preamble, which can then
    // become the identity.
    auto next = std::find_if(lines.begin(), lines.end(),
                             [](std::string_view line) { return headingOf(line).has_value(); });
    const std::string preamble = preambleText({lines.begin(), next});
    while (next != lines.end()) {
        const std::string_view heading = *headingOf(*next);
        const auto end = std::find_if(next + 1, lines.end(), [](std::string_view line) {
            return headingOf(line).has_value();
        });
        std::string text = joinLines({next + 1, end});
        const StyleDimension* dimension = styleDimensionOf(heading);
        // The first section of a dimension wins: "## Rhythm" after "## Pacing" names pacing again
        // and goes to the extras under its own heading. A heading with nothing below it still
        // counts as present, with empty text.
        if (dimension && !parsed.section(dimension->id)) {
            parsed.sections.emplace_back(std::string(dimension->id), std::move(text));
        } else {
            parsed.extraSections.emplace_back(std::string(heading), std::move(text));
        }
        next = end;
    }
    // Must come before the walk below, so that an identity taken from the preamble counts as
    // present. It is appended after the other sections, although its text stood first.
    if (!parsed.section("identity") && !preamble.empty())
        parsed.sections.emplace_back("identity", preamble);
    for (const StyleDimension& dimension : DIMENSIONS) {
        const bool present = parsed.section(dimension.id).has_value();
        if (dimension.required) {
            (present ? parsed.presentRequired : parsed.missingRequired).emplace_back(dimension.id);
        } else if (present) {
            parsed.presentOptional.emplace_back(dimension.id);
        }
    }
    return parsed;
}

bool isValidStyleName(std::string_view name) {
    // The size test comes first because front() needs a non-empty name. A capital first letter
    // passes this line but fails the character test below.
    if (name.size() < 2 || name.size() > 64 || !isAsciiAlnum(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace reelmint
