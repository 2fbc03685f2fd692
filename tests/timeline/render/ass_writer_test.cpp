/*
 * Pins down the ASS subtitle text that buildBandAss writes, mostly by exact string comparison. The
 * caption helper supplies a known look, each table case changes a fresh copy of it, and
 * linesStartingWith picks the Style or Dialogue rows out of the generated file for comparison. The
 * helper tests at the end check escaping, colours, times and numbers on their own. The face test
 * ties the metrics table to the bundled font files; font sizes and vertical positions expected
 * elsewhere rest on those metrics, so changing a face changes these strings too. The tests share
 * only constants and can run in any order.
 */
#include "timeline/render/ass_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/source_tree.h"
#include "timeline/render/caption_faces.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

// U+200B, the zero-width space expected after every backslash of caption text, so that the
// backslash no longer forms a command with the letter behind it. It has a name because it would be
// invisible inside the expected strings.
const std::string ZW = "\u200B";
constexpr AssCanvas HD{1920, 1080};

// A bold white caption with a black outline, low in a 1920x1080 frame.
CaptionSpec caption(std::string text) {
    CaptionSpec c;
    c.text = std::move(text);
    c.font = "Poppins";
    c.sizePx = 92;
    c.color = "#ffffff";
    c.bold = true;
    c.outline = TextOutline{6, "#000000"};
    // With the width below, the box runs from 960 - 864 = 96 to 960 + 864 = 1824. The 96 pixel
    // margins and the left and right anchors expected in the Dialogue cases come from these
    // numbers.
    c.cxPx = 960;
    c.cyPx = 972;
    c.wPx = 1728;
    c.startSec = 1.5;
    c.endSec = 3.25;
    return c;
}

// A run with the caption's own look.
ResolvedRun baseRun(const CaptionSpec& c, std::string text) {
    // Every look field the writer compares has to be copied here; one left at its default could
    // make an otherwise plain run carry an override tag. Emphasis stays at its default, and a case
    // that wants a hero word sets it.
    ResolvedRun run;
    run.text = std::move(text);
    run.font = c.font;
    run.sizePx = c.sizePx;
    run.color = c.color;
    run.bold = c.bold;
    run.italic = c.italic;
    run.underline = c.underline;
    run.strike = c.strike;
    run.weight = c.weight;
    run.outline = c.outline;
    return run;
}

std::vector<std::string> linesStartingWith(const std::string& file, std::string_view prefix) {
    std::vector<std::string> found;
    // Splits on line feeds only, so a stray carriage return would stay in the returned line and
    // fail the comparison. File order is kept, which the style numbering checks rely on.
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

// A big-endian field of a font file's table, or -1 when the table is not there.
int fontField(const QByteArray& font, std::string_view table, int offset, bool isSigned) {
    // The bytes go through uint8_t because char may be signed; a byte such as 0xF0 would otherwise
    // become negative and spoil the upper half of the value.
    const auto u16 = [&](qsizetype at) {
        return (std::uint8_t(font[at]) << 8) | std::uint8_t(font[at + 1]);
    };
    // The high half is widened to unsigned before the shift, since shifting a large 16-bit value
    // up by 16 would not fit in an int.
    const auto u32 = [&](qsizetype at) { return (std::uint32_t(u16(at)) << 16) | u16(at + 2); };
    for (int i = 0, tables = u16(4); i < tables; ++i) {
        // The table directory starts at byte 12 with 16 bytes per entry: the four-letter tag
        // first, and the table's position in the file 8 bytes into the entry.
        const qsizetype entry = 12 + 16 * qsizetype(i);
        if (font.mid(entry, 4).toStdString() != table) continue;
        const int value = u16(qsizetype(u32(entry + 8)) + offset);
        // Signed fields are reinterpreted as 16-bit two's complement: raw 65024 (0xFE00) becomes
        // -512. Without this a descender below the baseline would read as a huge positive number.
        return isSigned ? int(std::int16_t(value)) : value;
    }
    return -1;
}

// The metrics the caption file is written with are the bundled faces' own.
TEST(CaptionFaces, MetricsAreTheBundledFacesOwn) {
    // Both tables are walked with one index below, so they must have the same length and list the
    // families in the same order.
    ASSERT_EQ(CAPTION_FACE_METRICS.size(), FONT_FILES.size());
    for (std::size_t i = 0; i < FONT_FILES.size(); ++i) {
        const auto& [family, file] = FONT_FILES[i];
        const CaptionFaceMetrics& face = CAPTION_FACE_METRICS[i];
        SCOPED_TRACE(std::string(family));
        EXPECT_EQ(face.family, family);
        QFile fontFile(test::sourceDir() + "/resources/fonts/" +
                       QString::fromUtf8(file.data(), qsizetype(file.size())));
        ASSERT_TRUE(fontFile.open(QIODevice::ReadOnly));
        const QByteArray font = fontFile.readAll();
        EXPECT_EQ(face.unitsPerEm, fontField(font, "head", 18, false));
        EXPECT_EQ(face.winAscent, fontField(font, "OS/2", 74, false));
        EXPECT_EQ(face.winDescent, fontField(font, "OS/2", 76, false));
        EXPECT_EQ(face.ascent, fontField(font, "hhea", 4, true));
        // The font file stores this descender as a negative number, while the metrics table holds
        // the distance below the baseline as a positive one, hence the minus sign.
        EXPECT_EQ(face.descent, -fontField(font, "hhea", 6, true));
    }
    // This factor turns a caption's pixel size into the Fontsize written to the file: 92 * 1.762 =
    // 162.104, the value in the Poppins style rows. A family without metrics gets the fallback
    // height and no baseline shift.
    EXPECT_DOUBLE_EQ(captionLineHeightEms("Poppins"), 1.762);
    EXPECT_DOUBLE_EQ(captionLineHeightEms("Comic Sans"), FALLBACK_LINE_HEIGHT_EMS);
    EXPECT_DOUBLE_EQ(captionBaselineShiftEms("Comic Sans"), 0);
}

TEST(BuildBandAss, WritesTheWholeFile) {
    // The canvas size goes into PlayResX and PlayResY, so positions are in frame pixels. The
    // margins are (1920 - 1728) / 2 = 96, and the y of 981 is the caption's centre 972 plus the
    // Poppins baseline shift, rounded.
    EXPECT_EQ(
        buildBandAss({caption("Hello")}, HD),
        "[Script Info]\n"
        "ScriptType: v4.00+\n"
        "PlayResX: 1920\n"
        "PlayResY: 1080\n"
        "WrapStyle: 0\n"
        "ScaledBorderAndShadow: yes\n"
        "Kerning: yes\n"
        "\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: "
        "S0,Poppins,162.104,&H00FFFFFF,&HFFFFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,6,"
        "0,5,0,0,0,1\n"
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.50,0:00:03.25,S0,,96,96,0,,{\\an5\\pos(960,981)}Hello\n");
}

TEST(BuildBandAss, IdenticalLooksShareAStyle) {
    CaptionSpec second = caption("Two");
    second.cxPx = 400;
    second.startSec = 9;
    second.endSec = 12;
    second.fadeInMs = 300;  // tags, not style
    CaptionSpec boxed = caption("Three");
    boxed.outline.reset();
    // A box turns BorderStyle from 1 to 3 and puts its padding, 16, in the Outline field. Opacity
    // 0.75 becomes alpha 40, because ASS alpha counts transparency: 255 * 0.25 rounds to 64, hex
    // 40.
    boxed.box = TextBox{"#000000", 0.75, 16};
    // The last caption returns to the first look after a different one, so the writer has to
    // search all styles so far and not just compare with the previous caption.
    const std::string file = buildBandAss({caption("One"), second, boxed, caption("Four")}, HD);

    EXPECT_EQ(linesStartingWith(file, "Style: "),
              (std::vector<std::string>{
                  "Style: S0,Poppins,162.104,&H00FFFFFF,&HFFFFFFFF,&H00000000,&H00000000,-1,0,0,0,"
                  "100,100,0,0,1,6,0,5,0,0,0,1",
                  "Style: S1,Poppins,162.104,&H00FFFFFF,&HFFFFFFFF,&H40000000,&H00000000,-1,0,0,0,"
                  "100,100,0,0,3,16,0,5,0,0,0,1"}));
    std::vector<std::string> styles;
    for (const std::string& line : linesStartingWith(file, "Dialogue: ")) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        // Splitting "Dialogue: 0,start,end,style" at commas puts the style name at index 3. Commas
        // in the caption text can't disturb this, as the text is the last field.
        styles.push_back(fields.at(3));
    }
    EXPECT_EQ(styles, (std::vector<std::string>{"S0", "S0", "S1", "S0"}));
}

// Colours other than greys are written as the caption renderer, which converts with BT.601,
// must draw them into the BT.709 picture: red (ff0000) as e90002, #ffd400 as #fade09.
TEST(BuildBandAss, WritesEachLookAsAStyleRow) {
    struct Case {
        const char* name;
        // Changes the base caption, so a case states only what differs from it. The row is the
        // expected line without its "Style: " prefix.
        std::function<void(CaptionSpec&)> look;
        std::string row;
    };
    const Case cases[] = {
        {"weight wins over bold; marks, spacing, shadow, left",
         [](CaptionSpec& c) {
             c.outline.reset();
             c.bold = false;
             // A numeric weight is written into the Bold field as it is, here 700, whereas plain
             // bold is written as -1. The other on/off marks are also -1 when set.
             c.weight = 700;
             c.italic = c.underline = c.strike = true;
             c.spacingPx = 2.5;
             c.shadow = TextShadow{3, "#102030"};
             c.align = TextAlign::Left;
         },
         "S0,Poppins,162.104,&H00FFFFFF,&HFFFFFFFF,&H00000000,&H002F2112,700,-1,-1,-1,100,100,2.5,"
         "0,1,"
         "0,3,4,0,0,0,1"},
        {"text with its own alpha, outline colour, right",
         [](CaptionSpec& c) {
             // The last two hex digits are CSS opacity and are inverted for ASS: 255 - 128 = 127,
             // hex 7F.
             c.color = "#ffffff80";
             c.outline = TextOutline{4.25, "red"};
             c.align = TextAlign::Right;
         },
         "S0,Poppins,162.104,&H7FFFFFFF,&HFFFFFFFF,&H000200E9,&H00000000,-1,0,0,0,100,100,0,0,1,4."
         "25,"
         "0,6,0,0,0,1"},
        {"a box is painted by the outline colour at the box opacity",
         [](CaptionSpec& c) {
             c.font = "Anton";
             c.sizePx = 110;
             c.bold = false;
             c.outline.reset();
             c.shadow = TextShadow{2, "black"};
             // Opacity 0.5 gives 127.5, which rounds up to 128, hex 80. The shadow keeps its own
             // depth, 2, next to the box padding of 12.
             c.box = TextBox{"yellow", 0.5, 12};
         },
         "S0,Anton,190.674,&H00FFFFFF,&HFFFFFFFF,&H800BFFFD,&H00000000,0,0,0,0,100,100,0,0,3,12,2,"
         "5,"
         "0,0,0,1"},
        {"an unreadable colour is white", [](CaptionSpec& c) { c.color = "nonsense"; },
         "S0,Poppins,162.104,&H00FFFFFF,&HFFFFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,6,"
         "0,5,"
         "0,0,0,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new caption for each case keeps one case's changes out of the next. Comparing the
        // whole list also fails if a second style row appears.
        CaptionSpec captionSpec = caption("x");
        c.look(captionSpec);
        EXPECT_EQ(linesStartingWith(buildBandAss({captionSpec}, HD), "Style: "),
                  std::vector<std::string>{"Style: " + c.row});
    }
}

TEST(BuildBandAss, WritesDialogueLines) {
    // The part shared by cases that leave times and box width alone. Cases that change either
    // spell out the full line.
    const std::string timed = "Dialogue: 0,0:00:01.50,0:00:03.25,S0,,96,96,0,,";
    struct Case {
        const char* name;
        std::function<void(CaptionSpec&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"plain", [](CaptionSpec&) {}, timed + "{\\an5\\pos(960,981)}Hello"},
        {"left anchors at the box's left edge", [](CaptionSpec& c) { c.align = TextAlign::Left; },
         timed + "{\\an4\\pos(96,981)}Hello"},
        {"right anchors at the box's right edge",
         [](CaptionSpec& c) { c.align = TextAlign::Right; }, timed + "{\\an6\\pos(1824,981)}Hello"},
        {"positions are rounded, halves up",
         [](CaptionSpec& c) {
             c.font = "Bebas Neue";  // a face whose baseline needs no shift
             c.cxPx = 960.5;
             c.cyPx = 971.5;
         },
         timed + "{\\an5\\pos(961,972)}Hello"},
        {"slide up",
         [](CaptionSpec& c) {
             // A slide replaces \pos with \move, which ends at the resting position (960,981). The
             // duration is rounded to whole milliseconds, 220.4 to 220.
             c.entranceMotion = EntranceMotion{EntranceKind::SlideUp, 220.4};
         },
         timed + "{\\an5\\move(960,1091,960,981,0,220)}Hello"},
        {"slide left",
         [](CaptionSpec& c) {
             // Starts 1392 - 960 = 432 pixels to the right of the resting place and keeps y
             // unchanged.
             c.entranceMotion = EntranceMotion{EntranceKind::SlideLeft, 300};
         },
         timed + "{\\an5\\move(1392,981,960,981,0,300)}Hello"},
        {"pop",
         [](CaptionSpec& c) {
             c.entranceMotion = EntranceMotion{EntranceKind::Pop, 180};
         },
         timed + "{\\an5\\pos(960,981)\\fscx60\\fscy60\\t(0,180,\\fscx100\\fscy100)}Hello"},
        {"scale, pop and fade in that order",
         [](CaptionSpec& c) {
             // The scale is rounded to 150. The baseline shift grows with the scaled text, so y
             // becomes 985 and not 981.
             c.scalePct = 150.4;
             // The pop's 60 percent comes after the caption's own scale and overrides it at the
             // start; the animation then ends at 150, not 100, so the caption keeps its scale.
             c.entranceMotion = EntranceMotion{EntranceKind::Pop, 180};
             c.fadeInMs = 300;
         },
         timed +
             "{\\an5\\pos(960,985)\\fscx150\\fscy150\\fscx60\\fscy60\\t(0,180,\\fscx150\\fscy150)"
             "\\fad(300,0)}Hello"},
        {"fade out only", [](CaptionSpec& c) { c.fadeOutMs = 250.6; },
         timed + "{\\an5\\pos(960,981)\\fad(0,251)}Hello"},
        {"text is drawn, never interpreted",
         [](CaptionSpec& c) { c.text = "{\\c&H0000FF&}a\\nb\nc"; },
         timed + "{\\an5\\pos(960,981)}\\{\\" + ZW + "c&H0000FF&\\}a\\" + ZW + "nb\\Nc"},
        {"negative times are zero",
         [](CaptionSpec& c) {
             // The start is raised to zero and the end is then raised to the start, so neither a
             // negative time nor a negative duration reaches the file.
             c.startSec = -2;
             c.endSec = -5;
         },
         "Dialogue: 0,0:00:00.00,0:00:00.00,S0,,96,96,0,,{\\an5\\pos(960,981)}Hello"},
        {"an end before the start is the start",
         [](CaptionSpec& c) {
             c.startSec = 5;
             c.endSec = 3;
         },
         "Dialogue: 0,0:00:05.00,0:00:05.00,S0,,96,96,0,,{\\an5\\pos(960,981)}Hello"},
        {"a box wider than the canvas has no margins", [](CaptionSpec& c) { c.wPx = 2000; },
         "Dialogue: 0,0:00:01.50,0:00:03.25,S0,,0,0,0,,{\\an5\\pos(960,981)}Hello"},
        {"raw override text keeps its tags and stays one line",
         [](CaptionSpec& c) {
             // Raw text replaces the writer's own position tags and gets zero margins. Its braces
             // and backslashes pass through, but CR LF, CR and LF each become one \N and the NUL
             // is dropped. The NUL is appended as a char because a literal would end there.
             c.rawAss = std::string("{\\pos(1,2)\\c&H00FF00&}ONE\r\nTWO\rTHREE\nFOUR") + '\0' + "!";
         },
         "Dialogue: 0,0:00:01.50,0:00:03.25,S0,,0,0,0,,{\\pos(1,2)\\c&H00FF00&}ONE\\NTWO\\NTHREE"
         "\\NFOUR!"},
        {"blank raw text is ignored", [](CaptionSpec& c) { c.rawAss = " \n\t"; },
         timed + "{\\an5\\pos(960,981)}Hello"},
        {"karaoke, unsung words dimmed",
         [](CaptionSpec& c) {
             // Durations are written as \k units, which are centiseconds, rounded: 40.4 to 40 and
             // 59.5 to 60. The highlight colour is the sung (primary) colour and the caption's
             // colour the unsung (secondary) one at alpha 80. Words are escaped like plain text.
             c.karaoke = {{"one", 40.4}, {"two{", 59.5}};
             c.highlightColor = "#ffd400";
         },
         timed + "{\\an5\\pos(960,981)\\1c&H09DEFA&\\1a&H00&\\2c&HFFFFFF&\\2a&H80&}{\\k40}one "
                 "{\\k60}two\\{"},
        {"karaoke reveal with a fade",
         [](CaptionSpec& c) {
             c.karaoke = {{"one", 50}};
             c.highlightColor = "yellow";
             // Reveal changes only the unsung alpha, from 80 to FF, which hides words until they
             // are sung.
             c.karaokeReveal = true;
             c.fadeInMs = 300;
         },
         timed + "{\\an5\\pos(960,981)\\1c&H0BFFFD&\\1a&H00&\\2c&HFFFFFF&\\2a&HFF&\\fad(300,0)}"
                 "{\\k50}one"},
        {"runs override only what differs from the caption",
         [](CaptionSpec& c) {
             c.emphasisSpec = EmphasisSpec{EmphasisKind::Color, "#00ff00", 120};
             ResolvedRun big = baseRun(c, "big");
             big.font = "Anton";
             // The size uses the run's own face: Anton's factor is 1.7334, so 138 * 1.7334 gives
             // 239.209. Using the caption's Poppins factor would give a different height.
             big.sizePx = 138;
             big.color = "red";
             big.bold = false;
             big.italic = true;
             ResolvedRun heavy = baseRun(c, "x\ny");
             // The weight alone is written, as \b900, and each styled run closes with {\r}, so its
             // tags don't leak into the blank or the run after it.
             heavy.weight = 900;
             heavy.underline = heavy.strike = true;
             heavy.outline = TextOutline{2, "blue"};
             ResolvedRun hero = baseRun(c, "hero");
             // The caption has an outline and this run has none, so it must be switched off with
             // \bord0; leaving the tag out would inherit the caption's 6 pixels.
             hero.outline.reset();
             hero.emphasis = true;
             c.runs = {baseRun(c, "plain"), big, heavy, hero};
             c.karaoke = {{"ignored", 10}};  // runs win
         },
         timed + "{\\an5\\pos(960,981)}plain "
                 "{\\fnAnton\\1c&H0200E9&\\fs239.209\\b0\\i1}big{\\r} "
                 "{\\b900\\u1\\s1\\bord2\\3c&HF40002&}x\\Ny{\\r} {\\bord0\\1c&H08FF14&}hero{\\r}"},
        {"a run's size is its own Fontsize; a run's bold differs",
         [](CaptionSpec& c) {
             c.bold = false;
             ResolvedRun run = baseRun(c, "a");
             run.sizePx = 100;
             run.bold = true;
             c.runs = {run};
         },
         timed + "{\\an5\\pos(960,981)}{\\fs176.2\\b1}a{\\r}"},
        {"a run's weight equal to the caption's adds nothing",
         [](CaptionSpec& c) {
             c.weight = 700;
             ResolvedRun same = baseRun(c, "same");
             ResolvedRun heavier = baseRun(c, "heavier");
             heavier.weight = 800;
             c.runs = {same, heavier};
         },
         timed + "{\\an5\\pos(960,981)}same {\\b800}heavier{\\r}"},
        {"a run keeps its size when the caption's is 0",
         [](CaptionSpec& c) {
             // The baseline shift scales with the caption's size, so at size 0 it vanishes and y
             // stays 972. The run still gets 40 * 1.762 = 70.48.
             c.sizePx = 0;
             ResolvedRun run = baseRun(c, "a");
             run.sizePx = 40;
             c.runs = {run};
         },
         timed + "{\\an5\\pos(960,972)}{\\fs70.48}a{\\r}"},
        {"under a box, outlines of runs are not compared; box-invert hero",
         [](CaptionSpec& c) {
             c.outline.reset();
             c.box = TextBox{"#000000", 0.75, 16};
             // The hero text takes the box colour and the box takes the highlight. With no
             // emphasis colour given, the box is expected in #ffd400, written as 09DEFA after the
             // colour conversion.
             c.emphasisSpec = EmphasisSpec{EmphasisKind::BoxInvert, "", 120};
             ResolvedRun hero = baseRun(c, "hero");
             // In a boxed style the outline fields draw the box, so a \bord3 here would alter the
             // box's padding. The expected line has none.
             hero.outline = TextOutline{3, "red"};
             hero.emphasis = true;
             c.runs = {hero};
         },
         timed + "{\\an5\\pos(960,981)}{\\1c&H000000&\\3c&H09DEFA&}hero{\\r}"},
        {"pop hero",
         [](CaptionSpec& c) {
             // The percentage is rounded, 131.6 to 132, and set as a fixed scale without
             // animation.
             c.emphasisSpec = EmphasisSpec{EmphasisKind::Pop, "", 131.6};
             ResolvedRun hero = baseRun(c, "hero");
             hero.emphasis = true;
             c.runs = {hero};
         },
         timed + "{\\an5\\pos(960,981)}{\\fscx132\\fscy132}hero{\\r}"},
        {"an uncoloured highlight hero adds nothing; one trailing blank goes",
         [](CaptionSpec& c) {
             c.emphasisSpec = EmphasisSpec{EmphasisKind::Highlight, "", 120};
             ResolvedRun hero = baseRun(c, "hero");
             hero.emphasis = true;
             // The empty run adds no text, but the blank that separates it from "hero" remains in
             // the expected line.
             c.runs = {hero, baseRun(c, "")};
         },
         timed + "{\\an5\\pos(960,981)}hero "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionSpec captionSpec = caption("Hello");
        c.change(captionSpec);
        EXPECT_EQ(linesStartingWith(buildBandAss({captionSpec}, HD), "Dialogue: "),
                  std::vector<std::string>{c.line});
    }
}

TEST(BuildBandAss, EveryCaptionIsOneDialogueLine) {
    std::vector<CaptionSpec> captions;
    for (const char* text : {"a\nDialogue: 0,0:00:00.00,0:00:09.00,S0,,0,0,0,,injected",
                             "b\r\n[Script Info]\rPlayResX: 10", "e\rf"}) {
        captions.push_back(caption(text));
        CaptionSpec raw = caption("");
        // The same text goes through the raw path too, with section and style headers added,
        // because raw text skips escaping and relies on its line breaks being replaced.
        raw.rawAss = std::string(text) + "\r\n[V4+ Styles]\nStyle: S9,x";
        captions.push_back(raw);
    }
    // The explicit length of 10 (3 + 1 + 6) keeps the NUL and the text after it, where a plain
    // literal would stop at "nul".
    captions.push_back(caption(std::string("nul\0inside", 10)));
    CaptionSpec karaoke = caption("");
    karaoke.karaoke = {{"x\ny", 10}};
    captions.push_back(karaoke);
    const std::string file = buildBandAss(captions, HD);

    EXPECT_EQ(file.find('\0'), std::string::npos);
    EXPECT_EQ(file.find('\r'), std::string::npos);
    const std::string events =
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
        "Text\n";
    // Searching for the header together with its Format line finds the real section, so everything
    // after it should be Dialogue rows.
    const std::size_t at = file.find(events);
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(file.substr(at + events.size()));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(line.starts_with("Dialogue: 0,")) << line;
    // The prefix check alone isn't enough: the first text holds a well-formed Dialogue line that
    // would pass it if split off. Only the count, one line per caption, shows that no text became
    // a row of its own.
    EXPECT_EQ(lines, captions.size());
    // All these captions share one look, so a second row would mean that the "Style: S9,x" in the
    // raw text had started a line.
    EXPECT_EQ(linesStartingWith(file, "Style: ").size(), 1u);
    EXPECT_NE(file.find("nulinside"), std::string::npos);
}

TEST(AssHelpers, EscapeCaptionText) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Each backslash is handled separately, so two in a row get two zero-width spaces. CR LF
    // counts as one break, and trailing breaks are kept.
    const Case cases[] = {
        {"{\\c&H0000FF&}", "\\{\\" + ZW + "c&H0000FF&\\}"},
        {"a\\nb", "a\\" + ZW + "nb"},
        {"\\\\", "\\" + ZW + "\\" + ZW},
        {"one\r\ntwo\rthree\nfour\n\n", "one\\Ntwo\\Nthree\\Nfour\\N\\N"},
        {std::string("a\0b\0", 4), "ab"},
        {"plain, text: 100%", "plain, text: 100%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(assEscape(c.text), c.escaped);
    }
}

TEST(AssHelpers, ConvertColours) {
    struct Inline {
        const char* css;
        const char* ass;
    };
    // The inline form is blue, green, red without alpha. Names ignore case and surrounding blanks,
    // and the hash is optional for hex but not allowed before a name. Whatever can't be read,
    // including eight digits, gives white. The BT.709 adjustment seen in the style rows isn't part
    // of this helper: red stays 0000FF.
    const Inline inlines[] = {
        {"#abc", "&HCCBBAA&"},      {"abc", "&HCCBBAA&"},       {"#FFAA00", "&H00AAFF&"},
        {"  Orange ", "&H00A5FF&"}, {"red", "&H0000FF&"},       {"Fuchsia", "&HFF00FF&"},
        {"#red", "&HFFFFFF&"},      {"nonsense", "&HFFFFFF&"},  {"", "&HFFFFFF&"},
        {"#12345", "&HFFFFFF&"},    {"#11223344", "&HFFFFFF&"}, {"#ggg", "&HFFFFFF&"},
    };
    for (const Inline& c : inlines) {
        SCOPED_TRACE(c.css);
        EXPECT_EQ(assColour(c.css), c.ass);
    }
    for (const auto& [name, hex] : NAMED_COLOURS) {
        SCOPED_TRACE(name);
        EXPECT_EQ(assColour(name), assColour("#" + std::string(hex)));
    }

    struct Full {
        const char* css;
        double opacity;
        const char* ass;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The colour's own alpha and the opacity multiply: 128/255 * 0.5 is about 0.251, leaving 191
    // of 255 transparent, hex BF. Opacity is clamped to 0..1, and NaN counts as fully opaque.
    // Eight digits are accepted here, four are not.
    const Full fulls[] = {
        {"black", 0.75, "&H40000000"},  {"#abc", 1, "&H00CCBBAA"},
        {"#ff000080", 1, "&H7F0000FF"}, {"#FF000080", 0.5, "&HBF0000FF"},
        {"white", 0, "&HFFFFFFFF"},     {"white", 2, "&H00FFFFFF"},
        {"white", -1, "&HFFFFFFFF"},    {"white", nan, "&H00FFFFFF"},
        {"bogus", 1, "&H00FFFFFF"},     {"#ff000", 1, "&H00FFFFFF"},
        {"#abcd", 1, "&H00FFFFFF"},
    };
    for (const Full& c : fulls) {
        SCOPED_TRACE(std::string(c.css) + " " + std::to_string(c.opacity));
        EXPECT_EQ(assColourFull(c.css, c.opacity), c.ass);
    }
}

TEST(AssHelpers, WriteTimesAndNumbers) {
    struct Time {
        double seconds;
        const char* text;
    };
    // Rounding to centiseconds has to happen before the split into fields: 59.999 becomes 6000
    // centiseconds and carries into 0:01:00.00, where rounding the seconds alone would print
    // 60.00. Halves go up, and negative or NaN times are zero.
    const Time times[] = {
        {3725.456, "1:02:05.46"},
        {0, "0:00:00.00"},
        {-3, "0:00:00.00"},
        {59.999, "0:01:00.00"},
        {36000, "10:00:00.00"},
        {0.125, "0:00:00.13"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00:00.00"},
    };
    for (const Time& c : times) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(assTime(c.seconds), c.text);
    }

    struct Num {
        double value;
        const char* text;
    };
    // At most three decimals, with trailing zeros removed. A small negative that rounds to zero,
    // and negative zero itself, must print "0" and not "-0".
    const Num nums[] = {
        {3, "3"},      {-7, "-7"},     {2.5, "2.5"}, {1.23456, "1.235"}, {0.1 + 0.2, "0.3"},
        {1.0004, "1"}, {-0.0004, "0"}, {-0.0, "0"},  {1e21, "1e+21"},    {108.69565, "108.696"},
    };
    for (const Num& c : nums) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(assNum(c.value), c.text);
    }
}

}  // namespace
}  // namespace reelmint
