/*
 * Checks which style names are accepted, how a heading is reduced to a lookup key, what the
 * dimension table holds and how a markdown body is split into sections. The later tests build on
 * the earlier ones: a heading has to normalise before it names a dimension, and has to name one
 * before its text lands in a known section. Expected values are written out, so a new alias or a
 * reordered dimension needs a matching change here.
 */
#include "tools/style_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelmint {
namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(StyleSchema, StyleNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Length runs from 2 to 64: "a" fails and "ab" passes, 64 letters pass and 65 fail. The first
    // character must be a lowercase letter or a digit, so "9_-" passes while "-x" and "_x" do not.
    const Case cases[] = {
        {"a", false},
        {"My-Style", false},
        {"-x", false},
        {"_x", false},
        {std::string(65, 'a'), false},
        {"my style", false},
        {"café", false},
        {"", false},
        {"my-style_2", true},
        {"ab", true},
        {"9_-", true},
        {std::string(64, 'z'), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidStyleName(c.name), c.valid) << c.name;
    }
}

TEST(StyleSchema, HeadingsNormaliseBeforeLookup) {
    struct Case {
        std::string heading;
        std::string normalized;
        std::string dimension;  // empty: none
    };
    // Besides lowercasing, a run of separators becomes one space, the ends are trimmed and the
    // word "and" is dropped. "Pacing & Rhythm" and "Pacing and Rhythm" thus meet at "pacing
    // rhythm", while "And" alone shrinks to nothing and finds no dimension.
    const Case cases[] = {
        {"Pacing & Rhythm", "pacing rhythm", "pacing"},
        {"pacing/rhythm", "pacing rhythm", "pacing"},
        {"Pacing and Rhythm", "pacing rhythm", "pacing"},
        {"  Look / Color  ", "look color", "color"},
        {"Transform & Animation", "transform animation", "transform"},
        {"B-Roll Sources", "b roll sources", "sourcing"},
        {"Captions/Text:", "captions text", "captions"},
        {"Density — Restraint!!", "density restraint", "density"},
        {"WHEN\tTO  CUT", "when to cut", "pacing"},
        {"COLOUR", "colour", "color"},
        // Only the whole word goes: "and" inside a word stays.
        {"Brand", "brand", ""},
        {"Sandbox and Band", "sandbox band", ""},
        {"And", "", ""},
        // A letter outside a-z splits the word it sits in.
        {"Stylisation", "stylisation", "effects"},
        {"Stylísation", "styl sation", ""},
        {"Narrative_Structure", "narrative structure", "narrative"},
        {"Story", "story", "narrative"},
        {"Unknown Section", "unknown section", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(normalizeStyleHeading(c.heading), c.normalized);
        const StyleDimension* dimension = styleDimensionOf(c.heading);
        EXPECT_EQ(dimension ? std::string(dimension->id) : std::string(), c.dimension);
    }
}

TEST(StyleSchema, DimensionsInSchemaOrder) {
    Strings required;
    Strings optional;
    std::size_t headings = 0;
    for (const StyleDimension& dimension : styleDimensions()) {
        (dimension.required ? required : optional).emplace_back(dimension.display);
        headings += dimension.headings.size();
        // Every heading of the table is already in its normal form and names its own
        // dimension.
        for (std::string_view heading : dimension.headings) {
            EXPECT_EQ(normalizeStyleHeading(heading), heading);
            // Addresses are compared, so the lookup has to return an element of the very table
            // that styleDimensions() walks, not a copy. It also fails if two dimensions claim the
            // same heading.
            EXPECT_EQ(styleDimensionOf(heading), &dimension) << heading;
        }
    }
    EXPECT_EQ(required,
              (Strings{"Identity", "Pacing", "Density", "Composition", "Text", "Sourcing"}));
    EXPECT_EQ(optional, (Strings{"Footage Motion", "Color Grade", "Effects", "Transitions",
                                 "Transform & Animation", "Audio", "Narrative"}));
    EXPECT_EQ(headings, 56u);
}

TEST(StyleSchema, ParsesTheHeadingDocument) {
    const std::string lf =
        "# Title\n"
        "A calm, observational cut.\n"
        "\n"
        "## Pacing & Rhythm\n"
        "Long holds.\n"
        "### Sub\n"
        "Cuts on breath.\n"
        "\n"
        "## Text\n"
        "Lower thirds only.\n"
        "## Look / Color\n"
        "Warm.\n"
        "## Pacing\n"
        "Second take.\n"
        "##Nospace\n"
        "## Odd: Heading!\n"
        "Stray.\n";
    std::string crlf;
    // The same text with CRLF line ends must parse to the same result, with no carriage return
    // left in headings or bodies.
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (const std::string& body : {lf, crlf}) {
        SCOPED_TRACE(body.size());
        const ParsedStyle parsed = parseStyleMarkdown("calm", body);
        EXPECT_EQ(parsed.name, "calm");
        // Sections keep document order, and identity, taken here from the preamble under the
        // title, comes last. The second pacing heading neither extends nor replaces the first; it
        // goes to the extras under its own wording.
        EXPECT_EQ(parsed.sections, (Pairs{{"pacing", "Long holds.\n### Sub\nCuts on breath."},
                                          {"captions", "Lower thirds only."},
                                          {"color", "Warm."},
                                          {"identity", "A calm, observational cut."}}));
        // These lists follow the schema's order instead, so identity leads.
        EXPECT_EQ(parsed.presentRequired, (Strings{"identity", "pacing", "captions"}));
        EXPECT_EQ(parsed.missingRequired, (Strings{"density", "composition", "sourcing"}));
        EXPECT_EQ(parsed.presentOptional, (Strings{"color"}));
        // "##Nospace" has no blank after the marks, so it stays body text of the section it stands
        // in.
        EXPECT_EQ(parsed.extraSections,
                  (Pairs{{"Pacing", "Second take.\n##Nospace"}, {"Odd: Heading!", "Stray."}}));
    }
}

TEST(StyleSchema, IdentityComesFromItsSectionBeforeThePreamble) {
    struct Case {
        const char* body;
        Pairs sections;
        Strings missing;
    };
    // A section of its own wins over the preamble, and "Intro words." is then dropped rather than
    // kept as an extra. An empty body is accepted and leaves all six required dimensions missing.
    const Case cases[] = {
        {"Intro words.\n## Editorial Summary\nThe summary.\n",
         {{"identity", "The summary."}},
         {"pacing", "density", "composition", "captions", "sourcing"}},
        // A title line alone leaves no preamble.
        {"# Only a title\n\n## Framing\nCentered.",
         {{"composition", "Centered."}},
         {"identity", "pacing", "density", "captions", "sourcing"}},
        {"", {}, {"identity", "pacing", "density", "composition", "captions", "sourcing"}},
        {"Just prose, no headings.",
         {{"identity", "Just prose, no headings."}},
         {"pacing", "density", "composition", "captions", "sourcing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ParsedStyle parsed = parseStyleMarkdown("x", c.body);
        EXPECT_EQ(parsed.sections, c.sections);
        EXPECT_EQ(parsed.missingRequired, c.missing);
        EXPECT_TRUE(parsed.extraSections.empty());
    }
}

}  // namespace
}  // namespace reelmint
