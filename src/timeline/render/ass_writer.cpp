/*
 * Writes captions as an ASS subtitle file. buildBandAss gives each caption a style row, shared
 * between captions whose rows are identical, and a Dialogue line naming that style. The style
 * carries the caption's basic look; the line's override tags carry position, motion, fades,
 * karaoke timing and the places where a run departs from that look. Colours in both go through
 * drawnOnBt709 before they are written in ASS byte order. Text goes through appendLineSafe, since
 * a raw line break would end the Dialogue line early.
 */
#include "timeline/render/ass_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/render/caption_faces.h"

namespace reelmint {

namespace {

// Put after a literal backslash so that it cannot join the next letter into a tag or a break: a
// typed "\N" is shown as text.
constexpr std::string_view ZERO_WIDTH_SPACE = "\xE2\x80\x8B";
// Black with alpha 00, which ASS reads as opaque. It fills the colour field of a missing outline
// or shadow; the zero width or depth beside it is what keeps that part from being drawn.
constexpr std::string_view OPAQUE_NONE = "&H00000000";

// Accepts lower case only, which colourDigits provides. An empty string passes, so callers test
// the length as well.
bool isHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string upperHex(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string hexByte(int value) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// The lower-case hex digits of a CSS colour: "#" dropped or a colour name looked up, three
// digits doubled. Anything else is returned as it stands for the caller to refuse.
std::string colourDigits(std::string_view css) {
    std::string value = toLower(jsTrim(css));
    if (value.starts_with('#')) {
        value.erase(0, 1);
    } else {
        for (const auto& [name, hex] : NAMED_COLOURS)
            if (value == name) {
                value = hex;
                break;
            }
    }
    // "f80" becomes "ff8800".
    if (value.size() == 3 && isHex(value))
        value = {value[0], value[0], value[1], value[1], value[2], value[2]};
    return value;
}

// "&H" + blue, green, red of six hex digits, upper case.
std::string bgr(std::string_view rgb) {
    // Needs at least six digits, which callers ensure: "ff8800" gives "0088FF".
    return upperHex(std::string(rgb.substr(4, 2)) + std::string(rgb.substr(2, 2)) +
                    std::string(rgb.substr(0, 2)));
}

// The caption renderer turns a colour into YUV with the BT.601 matrix, but the picture it
// draws on holds BT.709: it is given the colour whose BT.601 YUV is the wanted colour's
// BT.709 YUV, so that the export shows the wanted colour. Greys stay as they are; a colour
// beyond what BT.601 can carry is clipped to it. Anything unreadable passes unchanged.
std::string drawnOnBt709(std::string_view css) {
    const std::string digits = colourDigits(css);
    if ((digits.size() != 6 && digits.size() != 8) || !isHex(digits)) return std::string(css);
    double rgb[3];
    for (int i = 0; i < 3; ++i) rgb[i] = std::stoi(digits.substr(2 * i, 2), nullptr, 16) / 255.0;
    // BT.709 weights give luma and colour differences, and the BT.601 inverse turns them back into
    // RGB. For "#ff0000", y is 0.2126 and v is 0.5, so red comes out at 0.9136, green falls below
    // 0 and is clipped, and the result is "#E90002". A grey has u and v at 0, up to rounding, and
    // so keeps its value.
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double u = (rgb[2] - y) / 1.8556;
    const double v = (rgb[0] - y) / 1.5748;
    const double drawn[3] = {y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u};
    std::string out = "#";
    for (double channel : drawn) out += hexByte(int(jsRound(std::clamp(channel, 0.0, 1.0) * 255)));
    // The alpha digits of an eight-digit colour are carried over untouched for assColourFull to
    // read.
    return out + digits.substr(6);
}

std::string fillColour(std::string_view css) {
    return assColour(drawnOnBt709(css));
}

std::string styleColour(std::string_view css, double opacity = 1) {
    return assColourFull(drawnOnBt709(css), opacity);
}

// The line breaks of a text as ASS hard breaks, U+0000 dropped: one caption stays one
// Dialogue line, and the caption file reader stops at a NUL.
void appendLineSafe(std::string& out, std::string_view text, bool escape) {
    // With `escape` off, braces and backslashes pass through so that raw ASS keeps its tags;
    // breaks and NULs are handled either way. A CR LF pair counts as one break: "a\r\nb" becomes
    // "a\Nb".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') continue;
        if (c == '\r' || c == '\n') {
            out += "\\N";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (escape && c == '\\') {
            out += '\\';
            out += ZERO_WIDTH_SPACE;
        } else if (escape && (c == '{' || c == '}')) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
}

// The codes follow the numeric keypad. All three are from its middle row, so a line is centred
// vertically on its position.
int alignmentCode(TextAlign align) {
    switch (align) {
        case TextAlign::Left:
            return 4;
        case TextAlign::Right:
            return 6;
        case TextAlign::Center:
            break;
    }
    return 5;
}

// Style rows write true as -1, unlike override tags, which use 1.
std::string flag(bool on) {
    return on ? "-1" : "0";
}

// The renderer sizes a face by its Windows line height; this Fontsize draws the em at
// `sizePx`, the type size the preview draws.
double fontSizeField(std::string_view font, double sizePx) {
    return sizePx * captionLineHeightEms(font);
}

// Everything in a style row after its name. The name is left out so that buildBandAss can compare
// rows by look alone. The fields must stay in the order of the Format line written there.
std::string styleRow(const CaptionSpec& c) {
    std::string outlineColour, backColour, borderStyle, outline;
    // Border style 3 draws a filled box in the outline colour, with the outline width as its
    // padding. A boxed caption therefore has no room for an outline of its own, and `c.outline` is
    // ignored.
    if (c.box) {
        outlineColour = styleColour(c.box->color, c.box->opacity);
        backColour = OPAQUE_NONE;
        borderStyle = "3";
        outline = assNum(c.box->paddingPx);
    } else {
        borderStyle = "1";
        outline = c.outline ? assNum(c.outline->widthPx) : "0";
        outlineColour = c.outline ? styleColour(c.outline->color) : std::string(OPAQUE_NONE);
        backColour = c.shadow ? styleColour(c.shadow->color) : std::string(OPAQUE_NONE);
    }
    const std::string fields[] = {
        c.font,
        assNum(fontSizeField(c.font, c.sizePx)),
        styleColour(c.color),
        styleColour(c.color, 0),
        outlineColour,
        backColour,
        c.weight ? assNum(*c.weight) : flag(c.bold),
        flag(c.italic),
        flag(c.underline),
        flag(c.strike),
        "100",
        "100",
        assNum(c.spacingPx),
        "0",
        borderStyle,
        outline,
        c.shadow ? assNum(c.shadow->depthPx) : "0",
        std::to_string(alignmentCode(c.align)),
        "0",
        "0",
        "0",
        "1",
    };
    std::string row;
    for (const std::string& field : fields) {
        if (!row.empty()) row += ',';
        row += field;
    }
    return row;
}

std::string scaleTag(double pct) {
    const std::string p = assNum(jsRound(pct));
    return "\\fscx" + p + "\\fscy" + p;
}

// Position, scale, pop entrance and fade: the tags every built caption line opens with,
// after its alignment.
struct LineTags {
    std::string position, scale, pop, fade;
};

// Position and motion are worked out in canvas pixels, on the anchor the alignment code implies:
// with cxPx 540 and wPx 400, left alignment anchors at 340, right at 740 and centre at 540.
LineTags lineTags(const CaptionSpec& c) {
    LineTags tags;
    const double x = c.align == TextAlign::Left    ? jsRound(c.cxPx - c.wPx / 2)
                     : c.align == TextAlign::Right ? jsRound(c.cxPx + c.wPx / 2)
                                                   : jsRound(c.cxPx);
    // The line's baseline where the preview puts it, at the size the line shows.
    const double y =
        jsRound(c.cyPx + captionBaselineShiftEms(c.font) * c.sizePx * c.scalePct / 100);
    const auto& motion = c.entranceMotion;
    // A slide starts away from the final position and ends on it. SlideLeft at wPx 400 starts 100
    // px to the right; SlideUp at sizePx 50 starts 60 px below. Pop animates scale instead, so it
    // keeps a fixed position.
    if (motion && motion->kind != EntranceKind::Pop) {
        const double dx = motion->kind == EntranceKind::SlideLeft ? jsRound(c.wPx * 0.25) : 0;
        const double dy = motion->kind == EntranceKind::SlideUp ? jsRound(c.sizePx * 1.2) : 0;
        tags.position = "\\move(" + assNum(x + dx) + "," + assNum(y + dy) + "," + assNum(x) + "," +
                        assNum(y) + ",0," + assNum(jsRound(motion->ms)) + ")";
    } else {
        tags.position = "\\pos(" + assNum(x) + "," + assNum(y) + ")";
    }
    // Starts at 60% and grows to the caption's own scale. Callers write it after `scale`, because
    // the later scale tag wins.
    if (motion && motion->kind == EntranceKind::Pop)
        tags.pop = "\\fscx60\\fscy60\\t(0," + assNum(jsRound(motion->ms)) + "," +
                   scaleTag(c.scalePct) + ")";
    if (c.scalePct != 100) tags.scale = scaleTag(c.scalePct);
    if (c.fadeInMs != 0 || c.fadeOutMs != 0)
        tags.fade =
            "\\fad(" + assNum(jsRound(c.fadeInMs)) + "," + assNum(jsRound(c.fadeOutMs)) + ")";
    return tags;
}

// A run's differences from the caption's own look, then its hero marking.
std::string runOverride(const ResolvedRun& run, const CaptionSpec& base) {
    // Empty when the run looks like the caption, and the caller then writes no braces. Hero tags
    // come last so that their colour overrides the run's own.
    std::string tags;
    if (run.font != base.font) tags += "\\fn" + run.font;
    if (run.color != base.color) tags += "\\1c" + fillColour(run.color);
    // A face of its own has a line height of its own; the size as a Fontsize, so that a
    // hero's scale tags cannot replace it.
    const double size = fontSizeField(run.font, run.sizePx);
    if (size != fontSizeField(base.font, base.sizePx)) tags += "\\fs" + assNum(size);
    // \b takes a numeric weight as well as 0 or 1, so a weight that differs from the caption's
    // goes before the bold flag.
    if (run.weight && run.weight != base.weight)
        tags += "\\b" + assNum(*run.weight);
    else if (run.bold != base.bold)
        tags += run.bold ? "\\b1" : "\\b0";
    if (run.italic != base.italic) tags += run.italic ? "\\i1" : "\\i0";
    if (run.underline != base.underline) tags += run.underline ? "\\u1" : "\\u0";
    if (run.strike != base.strike) tags += run.strike ? "\\s1" : "\\s0";
    // Under a box the outline width and colour belong to the box, so a run's own outline must not
    // change them.
    if (!base.box) {
        const double runWidth = run.outline ? run.outline->widthPx : 0;
        const double baseWidth = base.outline ? base.outline->widthPx : 0;
        if (runWidth != baseWidth) tags += "\\bord" + assNum(runWidth);
        if (run.outline && (!base.outline || run.outline->color != base.outline->color))
            tags += "\\3c" + fillColour(run.outline->color);
    }
    if (run.emphasis && base.emphasisSpec) {
        const EmphasisSpec& hero = *base.emphasisSpec;
        switch (hero.kind) {
            case EmphasisKind::Pop:
                tags += scaleTag(hero.scalePct);
                break;
            case EmphasisKind::Color:
            case EmphasisKind::Highlight:
                if (!hero.color.empty()) tags += "\\1c" + fillColour(hero.color);
                break;
            // Black letters, with the outline colour changed to the hero colour, or to yellow when
            // none is given. On a boxed caption that colour is the box's.
            case EmphasisKind::BoxInvert:
                tags += "\\1c&H000000&\\3c" +
                        fillColour(hero.color.empty() ? std::string_view("#ffd400") : hero.color);
                break;
        }
    }
    return tags;
}

// Runs win over karaoke words, and those win over plain text. The first tag block is left open
// here because each branch adds its own tags before closing it.
std::string dialogueText(const CaptionSpec& c) {
    const LineTags tags = lineTags(c);
    std::string text = "{\\an" + std::to_string(alignmentCode(c.align)) + tags.position;
    if (!c.runs.empty()) {
        text += tags.scale + tags.pop + tags.fade + "}";
        for (const ResolvedRun& run : c.runs) {
            const std::string overrides = runOverride(run, c);
            if (!overrides.empty()) text += "{" + overrides + "}";
            appendLineSafe(text, run.text, true);
            // \r goes back to the line's style, so one run's look does not leak into the next,
            // whose tags are worked out against the caption.
            if (!overrides.empty()) text += "{\\r}";
            text += ' ';
        }
        // Drops the space added after the last run; there is at least one run here.
        text.pop_back();
        return text;
    }
    if (!c.karaoke.empty()) {
        // \k shows a word in the secondary colour until its turn, then in the primary. The
        // highlight is therefore primary and the caption's colour secondary, with alpha FF hiding
        // words still to come in reveal mode and 80 showing them half transparent. The alpha must
        // be set here because the style row makes the secondary colour fully transparent.
        text += "\\1c" + fillColour(c.highlightColor) + "\\1a&H00&\\2c" + fillColour(c.color) +
                "\\2a" + (c.karaokeReveal ? "&HFF&" : "&H80&") + tags.scale + tags.pop + tags.fade +
                "}";
        bool first = true;
        for (const KaraokeWord& word : c.karaoke) {
            if (!first) text += ' ';
            first = false;
            // \k counts in centiseconds, the unit of `durCs`.
            text += "{\\k" + assNum(jsRound(word.durCs)) + "}";
            appendLineSafe(text, word.word, true);
        }
        return text;
    }
    text += tags.scale + tags.pop + tags.fade + "}";
    appendLineSafe(text, c.text, true);
    return text;
}

std::string dialogue(const CaptionSpec& c, const std::string& style, AssCanvas canvas) {
    // An end before the start gives a line of zero length instead of a negative one.
    const double end = c.endSec > c.startSec ? c.endSec : c.startSec;
    std::string line = "Dialogue: 0," + assTime(c.startSec) + "," + assTime(end) + "," + style;
    // Raw ASS brings its own tags, so it gets zero margins and none of the position, motion or run
    // tags. Text made only of white space counts as absent.
    if (!jsTrim(c.rawAss).empty()) {
        line += ",,0,0,0,,";
        appendLineSafe(line, c.rawAss, false);
        return line;
    }
    // Equal side margins leave the caption's width for wrapping: a canvas 1080 wide and wPx 800
    // give 140 on each side. A caption wider than the canvas gets 0.
    const std::string margin = assNum(std::max(0.0, jsRound((canvas.w - c.wPx) / 2)));
    line += ",," + margin + "," + margin + ",0,," + dialogueText(c);
    return line;
}

}  // namespace

// The inline form, without alpha: "#ff8800" gives "&H0088FF&". Digits that cannot be used become
// white.
std::string assColour(std::string_view css) {
    std::string digits = colourDigits(css);
    if (digits.size() != 6 || !isHex(digits)) digits = "ffffff";
    return "&H" + bgr(digits) + "&";
}

std::string assColourFull(std::string_view css, double opacity) {
    std::string digits = colourDigits(css);
    double alpha = 1;
    if (digits.size() == 8 && isHex(digits)) {
        alpha = std::stoi(digits.substr(6), nullptr, 16) / 255.0;
        digits.resize(6);
    }
    if (digits.size() != 6 || !isHex(digits)) digits = "ffffff";
    // NaN opacity reads as opaque rather than writing "NaN" into a colour.
    const double shown = std::isnan(opacity) ? alpha : std::clamp(alpha * opacity, 0.0, 1.0);
    return "&H" + hexByte(static_cast<int>(jsRound((1 - shown) * 255))) + bgr(digits);
}

std::string assTime(double seconds) {
    // Rounding comes before the split so that carries reach the larger units: 59.999 seconds is
    // 6000 centiseconds and prints "0:01:00.00".
    double cs = jsRound(seconds * 100);
    // Written as a negation so that NaN becomes 0 along with negative times.
    if (!(cs > 0)) cs = 0;
    // Beyond 2^53 centiseconds (285,000 years) a count is not exact anyway.
    const auto total = static_cast<std::int64_t>(std::min(cs, 9007199254740992.0));
    const std::int64_t hours = total / 360000;
    const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(hours) + ":" + two(total / 6000 % 60) + ":" + two(total / 100 % 60) +
           "." + two(total % 100);
}

std::string assEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLineSafe(out, text, true);
    return out;
}

std::string assNum(double value) {
    if (std::isfinite(value) && value == std::trunc(value)) return formatNumber(value);
    std::string text = toFixed(value, 3);
    // Zeros are trimmed only after a decimal point, as in "1.500" to "1.5"; without one they would
    // be part of the number itself.
    if (text.find('.') == std::string::npos) return text;
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

std::string buildBandAss(const std::vector<CaptionSpec>& captions, AssCanvas canvas) {
    std::unordered_map<std::string, std::string> styleNames;  // row body -> name
    std::vector<std::string> styleRows;                       // "Style: <name>,<body>"
    std::vector<std::string> dialogues;
    dialogues.reserve(captions.size());
    for (const CaptionSpec& caption : captions) {
        std::string body = styleRow(caption);
        // Captions with the same look share one style, named S0, S1 and so on in order of first
        // use. The row is copied into `styleRows` before `body` is moved into the map.
        auto found = styleNames.find(body);
        if (found == styleNames.end()) {
            std::string name = "S" + std::to_string(styleRows.size());
            styleRows.push_back("Style: " + name + "," + body);
            found = styleNames.emplace(std::move(body), std::move(name)).first;
        }
        dialogues.push_back(dialogue(caption, found->second, canvas));
    }
    // The play resolution equals the canvas, so the pixel sizes and positions computed above are
    // written without scaling.
    std::string out =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(canvas.w) +
        "\nPlayResY: " + std::to_string(canvas.h) +
        "\nWrapStyle: 0\nScaledBorderAndShadow: yes\nKerning: yes\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
    for (const std::string& row : styleRows) out += row + "\n";
    out +=
        "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
        "Effect, Text\n";
    for (const std::string& line : dialogues) out += line + "\n";
    return out;
}

}  // namespace reelmint
