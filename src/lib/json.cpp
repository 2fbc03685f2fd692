/*
 * Converts between Json values and text. Writing is one recursive walk that appends to the
 * caller's string and passes the depth down for both indentation and the nesting ceiling. Reading
 * takes two passes: a bracket scan that refuses deep text, then the library's event parser, which
 * drives a builder holding a stack of open containers until the root value is complete. Writer and
 * scan share one ceiling, so text written from depth 0 is not refused on reading for its nesting.
 */
#include "lib/json.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// Copies plain bytes in runs and breaks a run at a byte that needs an escape. For a"b the quote at
// index 1 flushes "a", adds \" and sets run to 2; the append after the loop then adds "b". Bytes
// from 0x80 up pass through unchanged, so the caller must supply valid UTF-8.
void writeEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Where char is signed, a UTF-8 byte would be negative and pass for a control character
        // below 0x20.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
}

bool isAsciiOnly(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void writeString(std::string& out, const std::string& raw) {
    out.push_back('"');
    // Most stored text is ASCII; only text with other bytes needs the UTF-8 check.
    if (isAsciiOnly(raw))
        writeEscaped(out, raw);
    else
        writeEscaped(out, toValidUtf8(raw));
    out.push_back('"');
}

template <class Int>
void writeInteger(std::string& out, Int value) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
    // run out of room and its error code can be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void newline(std::string& out, int indent, int depth) {
    // Compact output has no line breaks, so the walk can call this unconditionally.
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// Recursion is one level per nesting level, bounded by the ceiling.
void write(std::string& out, const Json& v, int indent, int depth) {
    // depth counts the containers around v. With a start at 0, the 512th nested container has
    // depth 511 and is written, while the 513th has depth 512 and throws. A scalar at depth 512 is
    // still fine.
    if (v.is_structured() && depth >= MAX_JSON_DEPTH)
        throw std::length_error("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                                " levels");
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            writeInteger(out, v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            writeInteger(out, v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // formatNumber would spell these NaN or Infinity, which are not JSON.
            out += std::isfinite(d) ? formatNumber(d) : "null";
            return;
        }
        case Json::value_t::string:
            writeString(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::binary:
            out += "null";
            return;
        case Json::value_t::array: {
            // Returning early keeps an empty array as [] in indented output too, instead of
            // brackets on two lines.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                newline(out, indent, depth + 1);
                write(out, item, indent, depth + 1);
            }
            // Items sit one level deeper than the array; the closing bracket returns to the
            // array's own level.
            newline(out, indent, depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(out, indent, depth + 1);
                writeString(out, it.key());
                out += indent > 0 ? ": " : ":";
                write(out, it.value(), indent, depth + 1);
            }
            newline(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

// Whether arrays and objects nest deeper than the ceiling, brackets inside strings aside.
// Checked before parsing, so a hostile text never builds a value too deep to copy, write
// or compare.
bool nestsTooDeep(std::string_view text) {
    // Stray closers can take this below zero, but the parser stops with an error at the first of
    // them, so brackets after it build nothing.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Builds a parsed value with each object's members gathered first and moved into a map
// reserved to size when the object ends. An ordered object grown member by member copies
// its members on every reallocation (its entries hold a const key, so they cannot be
// moved), which copied a catalogue's whole clip list when a key followed it. A repeated
// key keeps its first place and its last value.
class DomBuilder {
public:
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        frames_.emplace_back();
        frames_.back().isObject = true;
        return true;
    }
    bool key(std::string& name) {
        // The null is a placeholder: the value's event comes next, and add() overwrites it. A
        // nested container fills it when it ends.
        frames_.back().members.emplace_back(std::move(name), Json());
        return true;
    }
    bool end_object() {
        // The frame must leave the stack before add() runs, since add() stores into whatever frame
        // is on top, which then has to be the parent.
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        Json object(Json::value_t::object);
        auto& map = object.get_ref<Json::object_t&>();
        map.reserve(frame.members.size());
        for (auto& [name, value] : frame.members) {
            auto [at, fresh] = map.emplace(std::move(name), std::move(value));
            // When the key exists, emplace leaves the value unmoved, so it can still be assigned
            // here. {"a":1,"b":2,"a":3} ends as a:3, b:2.
            if (!fresh) at->second = std::move(value);
        }
        return add(std::move(object));
    }
    bool start_array(std::size_t) {
        frames_.emplace_back();
        return true;
    }
    bool end_array() {
        Json array(Json::value_t::array);
        array.get_ref<Json::array_t&>() = std::move(frames_.back().items);
        frames_.pop_back();
        return add(std::move(array));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The text is copied because the exception belongs to the parser; returning false then
        // ends the parse and makes sax_parse return false.
        error_ = e.what();
        return false;
    }

    // Moves the root out, so it is good for one call, after a successful parse.
    Json take() { return std::move(root_); }

    // The reader's message without its exception tag, the place moved to the end:
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>" reads
    // "<what> at line 1, column 2".
    std::string error() const {
        std::string_view text = error_;
        if (text.starts_with('[')) {
            const auto tagEnd = text.find("] ");
            if (tagEnd != std::string_view::npos) text.remove_prefix(tagEnd + 2);
        }
        constexpr std::string_view PREFIX = "parse error ";
        // The first ": " ends the position; a later one, as in "last read: 'a'", stays part of the
        // message. Text without the prefix, such as a number overflow, loses just its tag.
        const auto colon = text.find(": ");
        if (text.starts_with(PREFIX) && colon != std::string_view::npos)
            return std::string(text.substr(colon + 2)) + " " +
                   std::string(text.substr(PREFIX.size(), colon - PREFIX.size()));
        return std::string(text);
    }

private:
    // One container still being read; isObject decides which of the two lists is filled.
    struct Frame {
        bool isObject = false;
        std::vector<std::pair<std::string, Json>> members;  // object
        Json::array_t items;                                // array
    };

    // Puts a finished value where it belongs: the root when no container is open, the latest key
    // of an open object, or the end of an open array. For {"a":[1]}, 1 joins the array's items,
    // the ended array replaces the placeholder of "a", and the ended object becomes the root.
    bool add(Json value) {
        if (frames_.empty())
            root_ = std::move(value);
        else if (frames_.back().isObject)
            frames_.back().members.back().second = std::move(value);
        else
            frames_.back().items.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> frames_;
    Json root_;
    std::string error_;
};

}  // namespace

std::string toJsonText(const Json& value, int indent) {
    std::string out;
    write(out, value, indent, 0);
    return out;
}

// The starting depth counts toward the ceiling: at depth 510 a value may add two levels of
// containers. If the write throws, `out` keeps the part already appended.
void appendJsonText(std::string& out, const Json& value, int indent, int depth) {
    write(out, value, indent, depth);
}

std::optional<Json> parseJson(std::string_view text, std::string* error) {
    if (nestsTooDeep(text)) {
        if (error) *error = "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return std::nullopt;
    }
    DomBuilder builder;
    // The parse is strict, so text after the first complete value is an error: "[1] x" gives
    // nullopt.
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = builder.error();
        return std::nullopt;
    }
    return builder.take();
}

Json jsonNumber(double value) {
    constexpr double kMaxExact = 9007199254740992.0;  // 2^53
    // The range test also keeps the cast within int64_t. 30.0 becomes 30 and -0.0 becomes 0; 0.5,
    // NaN and infinities stay doubles, and the last two are written as null.
    if (std::isfinite(value) && std::floor(value) == value && std::abs(value) <= kMaxExact)
        return static_cast<std::int64_t>(value);
    return value;
}

// The pointer leads into `object` itself. Adding or removing a member may move the others, so use
// it before changing the object.
const Json* givenMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An empty string still gives a pointer, so nullptr means absent or of another type. The pointer
// has the same lifetime as givenMember's.
const std::string* stringMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace reelmint
