#include "agent/tool_result_cleaning.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "lib/paths_in_text.h"
#include "lib/text.h"

namespace reelmint {

namespace {

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Where a web address ends: the next white space or quote.
std::size_t addressEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && !jsSpaceAt(s, i) && !isQuote(s[i])) ++i;
    return i;
}

// "http://" or "https://" in any case starts at `i`.
bool startsWebAddress(std::string_view s, std::size_t i) {
    const std::string head = asciiLower(s.substr(i, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string_view lastComponent(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && isSeparator(rest.back())) rest.remove_suffix(1);
    std::size_t start = rest.size();
    while (start > 0 && !isSeparator(rest[start - 1])) --start;
    const std::string_view piece = rest.substr(start);
    return piece.empty() ? path : piece;
}

// Rewrites `text` where it stands: what replaces a match is never longer than the match, so
// the write position never passes the read position and nothing is allocated.
void scrubPathsInPlace(std::string& text) {
    const std::string_view s = text;  // reads see the bytes not yet overwritten
    // Only a separator, an "h" of a web address or a drive letter before ":" can start
    // something; the runs between them are copied whole.
    const auto mayStart = [&](std::size_t k) {
        const char c = s[k];
        return isSeparator(c) || c == 'h' || c == 'H' || (k + 1 < s.size() && s[k + 1] == ':');
    };
    std::size_t write = 0;
    const auto keep = [&](std::size_t from, std::size_t to) {
        if (write != from) std::memmove(text.data() + write, text.data() + from, to - from);
        write += to - from;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t plain = i;
        while (plain < s.size() && !mayStart(plain)) ++plain;
        keep(i, plain);
        i = plain;
        if (i == s.size()) break;
        if (startsWebAddress(s, i)) {
            const std::size_t end = addressEnd(s, i);
            keep(i, end);
            i = end;
            continue;
        }
        if (const std::size_t end = absolutePathEnd(s, i)) {
            const std::string_view last = lastComponent(s.substr(i, end - i));
            const auto from = static_cast<std::size_t>(last.data() - s.data());
            keep(from, from + last.size());
            i = end;
            continue;
        }
        keep(i, i + 1);
        ++i;
    }
    text.resize(write);
}

void scrubInPlace(Json& value) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (text.find_first_of("/\\") != std::string::npos) scrubPathsInPlace(text);
    } else if (value.is_array()) {
        for (Json& item : value) scrubInPlace(item);
    } else if (value.is_object()) {
        for (auto& [key, item] : value.items()) scrubInPlace(item);
    }
}

// What compact JSON writes for a byte of a text beyond the byte itself: a backslash before
// a quote, a backslash or a control character with a short escape, "\u00XX" for the other
// control characters.
constexpr std::array<std::uint8_t, 256> ESCAPE_EXTRA = [] {
    std::array<std::uint8_t, 256> extra{};
    for (std::size_t c = 0; c < 0x20; ++c) extra[c] = 5;
    for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
    return extra;
}();

// One pass over a text: the units its escapes and quotes add in compact JSON, and whether it
// is all ASCII (its bytes are then its UTF-16 units).
struct EscapeScan {
    std::size_t extra;
    bool ascii;
};

EscapeScan scanEscapes(std::string_view text) {
    std::size_t extra = 2;  // the quotes
    unsigned char seen = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        seen |= c;
        extra += ESCAPE_EXTRA[c];
    }
    return {extra, seen < 0x80};
}

// The UTF-16 units of a text's compact JSON form, as toJsonText writes it (invalid UTF-8
// as U+FFFD, control characters escaped), from its scan.
std::size_t jsonUnits(const EscapeScan& scan, std::string_view text) {
    return scan.extra + (scan.ascii ? text.size() : utf16Length(toValidUtf8(text)));
}

// The same without writing the text, for a text not scanned yet.
std::size_t jsonTextUnits(std::string_view text) {
    return jsonUnits(scanEscapes(text), text);
}

// A top-level text of a result being capped: its UTF-16 units and those of its JSON form.
// Held by address: a lookup by key is a linear search in an ordered object.
struct TopText {
    std::size_t units;
    std::size_t jsonUnits;
    Json* field;
};

TopText measureTopText(Json& field) {
    const std::string& text = field.get_ref<const std::string&>();
    const EscapeScan scan = scanEscapes(text);
    return {scan.ascii ? text.size() : utf16Length(text), jsonUnits(scan, text), &field};
}

// The UTF-16 units of the value's compact JSON form, as toJsonText would write it (it throws
// where toJsonText throws). Texts are counted where they stand and other scalars written
// one at a time into `scratch`: a result of megabytes is never written out just to be
// measured. Counting stops once it passes `limit`; the answer is then some figure above it.
std::size_t compactUnits(const Json& value, std::string& scratch, std::size_t limit,
                         int depth = 0) {
    if (value.is_structured() && depth >= MAX_JSON_DEPTH)
        throw std::length_error("JSON nested too deep");
    if (value.is_string()) return jsonTextUnits(value.get_ref<const std::string&>());
    if (value.is_array()) {
        std::size_t units = value.empty() ? 2 : 1 + value.size();  // brackets and commas
        for (const Json& item : value) {
            units += compactUnits(item, scratch, limit, depth + 1);
            if (units > limit) return units;
        }
        return units;
    }
    if (value.is_object()) {
        std::size_t units = value.empty() ? 2 : 1 + value.size();
        for (auto it = value.begin(); it != value.end(); ++it) {
            units +=
                jsonTextUnits(it.key()) + 1 + compactUnits(it.value(), scratch, limit, depth + 1);
            if (units > limit) return units;
        }
        return units;
    }
    scratch.clear();
    appendJsonText(scratch, value, 0, depth);
    return scratch.size();
}

// The start of the value's compact JSON form, at least `bytes` long when the whole is:
// members are written one by one until that much is there.
void appendCompactPrefix(std::string& out, const Json& value, std::size_t bytes, int depth = 0) {
    if (value.empty() || !value.is_structured()) {
        appendJsonText(out, value, 0, depth);
        return;
    }
    const bool object = value.is_object();
    out.push_back(object ? '{' : '[');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (out.size() >= bytes) return;
        if (!first) out.push_back(',');
        first = false;
        if (object) {
            appendJsonText(out, Json(it.key()), 0, depth + 1);
            out.push_back(':');
        }
        appendCompactPrefix(out, it.value(), bytes, depth + 1);
    }
    out.push_back(object ? '}' : ']');
}

// compactUnits, with a value toJsonText cannot write counted as empty.
std::size_t serialisedLength(const Json& value,
                             std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    try {
        std::string scratch;
        return compactUnits(value, scratch, limit);
    } catch (const std::exception&) {
        return 0;
    }
}

// The object's compact length with its members other than texts counted only up to
// `maxChars`: `over` is set when they alone pass it (no cut of the texts can then bring the
// object under, and the figure is not exact). A value toJsonText cannot write counts 0.
// `texts` gets the object's texts as measured, in member order.
std::size_t objectLength(Json& object, std::size_t maxChars, bool& over,
                         std::vector<TopText>& texts) {
    std::string scratch;
    std::size_t untexted = 0;
    std::size_t texted = 0;
    try {
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::size_t member = jsonTextUnits(it.key()) + 1;
            if (it.value().is_string()) {
                texts.push_back(measureTopText(it.value()));
                texted += member + texts.back().jsonUnits;
                continue;
            }
            const std::size_t room = maxChars - std::min(untexted, maxChars);
            untexted += member + compactUnits(it.value(), scratch, room, 1);
            if (untexted > maxChars) {
                over = true;
                return untexted;
            }
        }
    } catch (const std::exception&) {
        return 0;
    }
    return (object.empty() ? 2 : 1 + object.size()) + untexted + texted;
}

}  // namespace

std::size_t parseMaxToolResultChars(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return DEFAULT_MAX_TOOL_RESULT_CHARS;
    return value;
}

std::size_t maxToolResultChars() {
    static const std::size_t cap = parseMaxToolResultChars(MAX_TOOL_RESULT_CHARS_TEXT);
    return cap;
}

std::string scrubPathsInText(std::string_view text) {
    std::string out(text);
    scrubPathsInPlace(out);
    return out;
}

Json scrubAbsolutePaths(const Json& value) {
    Json copy = value;
    scrubInPlace(copy);
    return copy;
}

void scrubAbsolutePathsInPlace(Json& value) {
    scrubInPlace(value);
}

Json capToolResult(Json result, std::size_t maxChars) {
    // Past `maxChars` nothing is measured that no cut could change.
    bool over = false;
    std::vector<TopText> texts;
    const std::size_t length = result.is_object() ? objectLength(result, maxChars, over, texts)
                                                  : serialisedLength(result, maxChars);
    if (length <= maxChars) return result;
    // The preview's text, taken before any cut: a UTF-16 unit is at most three bytes.
    const std::size_t previewUnits = std::min<std::size_t>(maxChars, 4000);
    std::string text;
    appendCompactPrefix(text, result, 3 * previewUnits);

    const std::string note = "result exceeded " + std::to_string(maxChars) +
                             " chars and was truncated — narrow your request (smaller range / "
                             "fewer items) or ask for a summary.";
    const std::size_t noteLength = utf16Length(note);
    const std::size_t budget = maxChars > noteLength + 64 ? maxChars - noteLength - 64 : 0;

    // The result is ours, so its texts are cut in place; the preview below reads only `text`
    // and `ok`, which no cut changes.
    if (result.is_object() && !over) {
        // The top-level texts, longest first, as measured above; each cut is made where the
        // text stands and updates the running length by what it removed instead of
        // serialising the whole result again.
        std::stable_sort(texts.begin(), texts.end(),
                         [](const TopText& a, const TopText& b) { return a.units > b.units; });
        std::size_t current = length;
        for (const TopText& top : texts) {
            if (current <= budget) break;
            std::string& cut = top.field->get_ref<std::string&>();
            const std::size_t excess = current - budget;
            const std::size_t keep = top.units > excess + 64 ? top.units - excess - 64 : 0;
            // A cut never splits a character, so it may keep one unit less than asked.
            const std::string_view kept = utf16Prefix(cut, keep);
            const std::size_t removed = top.units - utf16Length(kept);
            cut.resize(kept.size());
            cut += "…[truncated ";
            cut += std::to_string(removed);
            cut += " chars]";
            current = current - top.jsonUnits + jsonTextUnits(cut);
        }
        const bool hadMarks = result.contains("_truncated") || result.contains("_note");
        result["_truncated"] = true;
        result["_note"] = note;
        const std::size_t marked = hadMarks
                                       ? serialisedLength(result)
                                       : current + utf16Length(",\"_truncated\":true,\"_note\":") +
                                             serialisedLength(Json(note));
        if (marked <= maxChars) return result;
    }
    Json preview = Json::object();
    preview["ok"] = result.is_object() && result.contains("ok") ? result["ok"] : Json(true);
    preview["_truncated"] = true;
    preview["_note"] = note;
    preview["_preview"] = std::string(utf16Prefix(text, previewUnits));
    return preview;
}

Json cleanToolResultNow(Json result, std::size_t maxChars) {
    scrubAbsolutePathsInPlace(result);
    return capToolResult(std::move(result), maxChars);
}

QCoro::Task<Json> cleanToolResult(Json result, std::size_t maxChars) {
    auto work = [result = std::move(result), maxChars]() mutable {
        return cleanToolResultNow(std::move(result), maxChars);
    };
    auto cleaning = runInPool(std::move(work));
    Json cleaned = co_await std::move(cleaning);
    co_return cleaned;
}

}  // namespace reelmint
