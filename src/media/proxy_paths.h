// The names of the preview's cache files of a source: its proxy, the marker that it needs
// none, the PNG of a still the preview cannot decode, its poster, and the full-size PNG a
// HEIC or HEIF still is exported from. The generator, the preview's resolver, the clip
// thumbnails and the cache sweep at project close all name them here.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

// A changed recipe moves to a new revision, so files made by the old one are never reused.
inline constexpr int PROXY_REV = 3;
inline constexpr int POSTER_REV = 1;
inline constexpr int IMAGE_PROXY_REV = 1;
inline constexpr int HEIF_PNG_REV = 1;

// The folders under the project's internals/cache/.
inline constexpr std::string_view PROXIES_DIR = "proxies";
inline constexpr std::string_view POSTERS_DIR = "posters";

// shortHash of the source's canonical form: "/" separators, surrounding space trimmed, and
// from the first "library/" segment on (any letter case) when there is one, so the
// catalogue's library/x.mp4 and the absolute path ending in it share one key.
std::string proxyKey(std::string_view source);

// File names, and paths relative to the project folder (internals/cache/<folder>/<name>).
std::string proxyName(std::string_view key);  // <key>.r3.mp4
std::string proxyRel(std::string_view key);
std::string proxyMarkerName(std::string_view key);  // <key>.webok
std::string proxyMarkerRel(std::string_view key);
std::string imageProxyName(std::string_view key);  // <key>.r1.png
std::string imageProxyRel(std::string_view key);
std::string posterName(std::string_view key);  // <key>.r1.jpg
std::string posterRel(std::string_view key);
std::string heifPngName(std::string_view key);  // <key>.heif.r1.png
std::string heifPngRel(std::string_view key);

}  // namespace reelmint
