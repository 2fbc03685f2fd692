/*
 * Treats paths purely as text: some functions build them, others take them apart or judge whether
 * a reference may be used. The builders turn backslashes into "/", and parentOf counts on that by
 * splitting at "/" alone, while lastPathSegment and the reference check accept both separators.
 * clipAbs joins the pieces: a linked row's own path is only normalised, any other is joined to the
 * project folder.
 */
#include "lib/paths.h"

#include <algorithm>

#include "lib/text.h"

namespace reelmint {

namespace {

bool isSlash(char c) {
    return c == '/' || c == '\\';
}

std::string_view stripTrailingSlashes(std::string_view s) {
    while (!s.empty() && isSlash(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view stripLeadingSlashes(std::string_view s) {
    while (!s.empty() && isSlash(s.front())) s.remove_prefix(1);
    return s;
}

// "name:" as a URL scheme; ffmpeg also reads "subfile,<options>:<url>" as a protocol.
bool startsWithScheme(std::string_view ref) {
    // The loop below would refuse this form, as a comma is not a scheme character.
    if (ref.starts_with("subfile,")) return true;
    if (ref.empty() || !isAsciiAlpha(ref.front())) return false;
    // A single letter before the colon is enough, so "C:clip.mov", which isAbsolutePath passes
    // over for lack of a separator, is caught here.
    for (std::size_t i = 1; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c == ':') return true;
        const bool schemeChar =
            isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // A "/" before the colon settles it: "a/b:c" is a plain path.
        if (!schemeChar) return false;
    }
    return false;
}

}  // namespace

std::string normalizeSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string collapsePath(std::string_view path) {
    const std::string in = normalizeSeparators(path);
    const bool absolute = in.starts_with('/');
    std::string out = absolute ? "/" : "";
    std::size_t start = 0;
    // The last segment sets start to size + 1, which ends the loop. "//a/./b/" splits into "", "",
    // "a", ".", "b", "", of which only "a" and "b" are kept.
    while (start <= in.size()) {
        std::size_t end = in.find('/', start);
        if (end == std::string::npos) end = in.size();
        const std::string_view segment(in.data() + start, end - start);
        if (!segment.empty() && segment != ".") {
            // A lone root already ends in "/", so no second one is added after it.
            if (!out.empty() && out.back() != '/') out += '/';
            out += segment;
        }
        start = end + 1;
    }
    // Input made of "." segments only, such as "./", becomes "."; empty input stays empty.
    if (out.empty() && !in.empty()) out = ".";
    return out;
}

std::string joinPathParts(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts) {
        if (first) {
            first = false;
            // The first part is used up even when empty, so the next one still loses its leading
            // slashes: "" and "/a" join to the relative "a".
            if (part.empty()) continue;
            const std::string_view kept = stripTrailingSlashes(part);
            // A first part of slashes only is the root: keep its "/".
            out = kept.empty() ? std::string("/") : normalizeSeparators(kept);
            continue;
        }
        const std::string_view kept = stripLeadingSlashes(stripTrailingSlashes(part));
        if (kept.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += normalizeSeparators(kept);
    }
    return out;
}

std::string_view lastPathSegment(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return std::string(path.substr(0, 1));
    return std::string(path.substr(0, slash));
}

std::string finalExtension(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && isAsciiAlnum(path[start - 1])) --start;
    // The test for start == 0 must come before path[start - 1] is read. For "a.b-c" the walk back
    // stops at "-", so there is no extension.
    if (start == path.size() || start == 0 || path[start - 1] != '.') return {};
    return asciiLower(path.substr(start - 1));
}

bool isAbsolutePath(std::string_view path) {
    if (path.size() >= 3 && isAsciiAlpha(path[0]) && path[1] == ':' && isSlash(path[2]))
        return true;
    if (!path.empty() && path[0] == '/') return true;
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

bool isUnsafeAgentRef(std::string_view ref) {
    // Trimming first keeps leading white space from hiding a "/", "-" or scheme from the checks
    // below.
    const std::string_view trimmed = jsTrim(ref);
    if (isAbsolutePath(trimmed)) return true;
    if (trimmed.find('\0') != std::string_view::npos) return true;
    if (!trimmed.empty() && trimmed.front() == '-') return true;
    if (startsWithScheme(trimmed)) return true;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t end = start;
        while (end < trimmed.size() && !isSlash(trimmed[end])) ++end;
        // Whole segments are compared, so "a..b" passes while "a/.." and "..\b" do not. The test
        // runs before the break, which covers the last segment too.
        if (trimmed.substr(start, end - start) == "..") return true;
        if (end >= trimmed.size()) break;
        start = end + 1;
    }
    return false;
}

// The length 3 is given because the literal holds a NUL, at which a view built without it would
// end.
bool isSafePathSegment(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool isLinkedClip(const Json& clip) {
    if (!clip.is_object()) return false;
    const auto it = clip.find("external");
    if (it == clip.end()) return false;
    // Any truthy value counts, as JavaScript reads the field.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    // Arrays and objects count as true even when empty; only null is left to refuse.
    return !it->is_null();
}

std::string clipAbs(std::string_view projectDir, const Json& clip) {
    std::string path;
    if (clip.is_object()) {
        // A missing or non-string path stays empty, and an unlinked row then gives the project
        // folder itself.
        if (auto it = clip.find("path"); it != clip.end() && it->is_string())
            path = it->get<std::string>();
    }
    if (isLinkedClip(clip)) return normalizeSeparators(path);
    return joinPath(projectDir, path);
}

}  // namespace reelmint
