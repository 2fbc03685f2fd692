/*
 * Derives a cache name in two steps: the source path is reduced to a canonical form and hashed to
 * a key, then the key gets a suffix for its kind and, except for the marker, a revision. The path
 * functions wrap the matching name functions, so a file's name and its path agree. All of it is
 * string work; no file is looked at.
 */
#include "media/proxy_paths.h"

#include <algorithm>
#include <string>

#include "lib/paths.h"
#include "lib/short_hash.h"
#include "lib/text.h"

namespace reelmint {

namespace {

constexpr std::string_view LIBRARY_SEGMENT = "library/";

// "C:\Work\Library\x.mp4" becomes "Library/x.mp4": the search ignores letter case, but the text
// returned keeps it.
std::string canonicalSource(std::string_view source) {
    std::string form(jsTrim(source));
    std::replace(form.begin(), form.end(), '\\', '/');
    const std::string lower = asciiLower(form);
    for (std::size_t at = lower.find(LIBRARY_SEGMENT); at != std::string::npos;
         at = lower.find(LIBRARY_SEGMENT, at + 1)) {
        // Only a whole segment counts, so "mylibrary/x.mp4" is left uncut.
        if (at == 0 || lower[at - 1] == '/') return form.substr(at);
    }
    return form;
}

std::string named(std::string_view key, std::string_view suffix) {
    std::string name(key);
    name += suffix;
    return name;
}

std::string cacheRel(std::string_view folder, const std::string& name) {
    return joinPath(INTERNAL_DIR, "cache", folder, name);
}

std::string revSuffix(int rev, std::string_view ext) {
    return ".r" + std::to_string(rev) + std::string(ext);
}

}  // namespace

std::string proxyKey(std::string_view source) {
    return shortHash(canonicalSource(source));
}

std::string proxyName(std::string_view key) {
    return named(key, revSuffix(PROXY_REV, ".mp4"));
}
std::string proxyRel(std::string_view key) {
    return cacheRel(PROXIES_DIR, proxyName(key));
}
std::string proxyMarkerName(std::string_view key) {
    return named(key, ".webok");
}
std::string proxyMarkerRel(std::string_view key) {
    return cacheRel(PROXIES_DIR, proxyMarkerName(key));
}
std::string imageProxyName(std::string_view key) {
    return named(key, revSuffix(IMAGE_PROXY_REV, ".png"));
}
std::string imageProxyRel(std::string_view key) {
    return cacheRel(PROXIES_DIR, imageProxyName(key));
}
std::string posterName(std::string_view key) {
    return named(key, revSuffix(POSTER_REV, ".jpg"));
}
std::string posterRel(std::string_view key) {
    return cacheRel(POSTERS_DIR, posterName(key));
}
// The extra ".heif" keeps this name apart from imageProxyName's, which lies in the same folder and
// also ends in ".r1.png".
std::string heifPngName(std::string_view key) {
    return named(key, ".heif" + revSuffix(HEIF_PNG_REV, ".png"));
}
std::string heifPngRel(std::string_view key) {
    return cacheRel(PROXIES_DIR, heifPngName(key));
}

}  // namespace reelmint
