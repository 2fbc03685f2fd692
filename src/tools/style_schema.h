// What a style document is: Markdown whose level-two sections are editorial dimensions
// (pacing, density, composition, ...). The schema names the dimensions in order, the
// headings that count for each, and which a document must have; parseStyleMarkdown reads a
// document against it. Plain text in and out, no I/O.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelmint {

struct StyleDimension {
    std::string_view id;
    std::string_view display;
    bool required = false;
    // Normalised headings (normalizeStyleHeading) that name this dimension.
    std::span<const std::string_view> headings;
};

// Required dimensions first, then the optional ones, each group in its display order.
std::span<const StyleDimension> styleDimensions();

// Trimmed and lower-cased; "&", "/" and the whole word "and" become spaces, every run of
// characters other than a-z, 0-9 and space becomes a space, spaces collapse and the ends are
// trimmed: "Pacing & Rhythm" and "pacing/rhythm" both give "pacing rhythm".
std::string normalizeStyleHeading(std::string_view heading);

// The dimension a heading names, compared after normalisation; nullptr for none.
const StyleDimension* styleDimensionOf(std::string_view heading);

struct ParsedStyle {
    std::string name;
    // Dimension id and its trimmed text, in the order the document gives them.
    std::vector<std::pair<std::string, std::string>> sections;
    // Dimension ids in schema order.
    std::vector<std::string> presentRequired;
    std::vector<std::string> missingRequired;
    std::vector<std::string> presentOptional;
    // Heading (trimmed) and text of sections that name no dimension or repeat one.
    std::vector<std::pair<std::string, std::string>> extraSections;

    // The text of a dimension's section, if the document has one.
    std::optional<std::string> section(std::string_view id) const;
};

// Lines (LF or CRLF) are split at "## <heading>" lines; the text before the first is the
// preamble, without a leading "# " title line, and stands for the identity when no section
// names it.
ParsedStyle parseStyleMarkdown(std::string_view name, std::string_view body);

// 2 to 64 characters of a-z, 0-9, "-" and "_", the first a letter or digit.
bool isValidStyleName(std::string_view name);

}  // namespace reelmint
