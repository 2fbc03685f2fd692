/*
 * Maps clip sources to local paths in one batched pass that the three public resolvers share.
 * resolveAll drops blank and URL-shaped sources, sourcePaths turns the rest into absolute paths,
 * proxyFor may swap in a proxy, and convert gives the final string. Index lists carry each answer
 * back to its source's slot, so a source without an answer leaves nullopt in its place. The path
 * cache and the converter are statics without a lock, so the code must stay on one thread, and
 * both can change while a coroutine is suspended.
 */
#include "preview/resolve.h"

#include <QLoggingCategory>
#include <QString>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "formats/media_formats.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "media/proxy_paths.h"

namespace reelmint {

namespace {

// Each lookup is told at debug level, off unless the logging rules turn it on.
Q_LOGGING_CATEGORY(resolveLog, "reelmint.preview.resolve", QtInfoMsg)

AssetUrlConverter& converter() {
    static AssetUrlConverter fn;
    return fn;
}

// Project folder, NUL, trimmed source -> the source's absolute path.
std::unordered_map<std::string, std::string>& pathCache() {
    // Holds paths as the store resolved them, before any proxy choice or conversion, so a new
    // proxy or converter does not make an entry stale.
    static std::unordered_map<std::string, std::string> cache;
    return cache;
}

// The NUL keeps folder and source apart: without it, "/p" with "a/b.mp4" and "/pa" with "/b.mp4"
// would both give "/pa/b.mp4".
std::string cacheKey(const ProjectStoreAccess& store, std::string_view trimmed) {
    std::string key = store.projectDir();
    key.push_back('\0');
    key.append(trimmed);
    return key;
}

// Works on its own copy of the converter, which keeps the callable and its captures alive across
// the await even if setAssetUrlConverter replaces the shared one meanwhile.
QCoro::Task<std::string> convert(std::string path) {
    if (!converter()) co_return path;
    const AssetUrlConverter fn = converter();
    co_return co_await fn(std::move(path));
}

void logLookup(std::string_view what) {
    qCDebug(resolveLog).noquote() << "[resolve]"
                                  << QString::fromUtf8(what.data(), qsizetype(what.size()));
}

// The absolute path of every (trimmed, non-URL) source, or nullopt: remembered paths that
// still exist, the rest resolved by the store in one batch.
QCoro::Task<std::vector<std::optional<std::string>>> sourcePaths(ProjectStorePtr store,
                                                                 std::vector<std::string> trimmed) {
    auto& cache = pathCache();
    std::vector<std::optional<std::string>> out(trimmed.size());
    std::vector<std::size_t> cached;
    std::vector<QCoro::Task<bool>> checks;  // started together, awaited in order
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const auto it = cache.find(cacheKey(*store, trimmed[i]));
        if (it == cache.end()) continue;
        cached.push_back(i);
        checks.push_back(store->exists(it->second));
    }
    // Marks the slots settled from the cache; those still 0 after the checks go to the store.
    std::vector<char> known(trimmed.size(), 0);
    for (std::size_t n = 0; n < cached.size(); ++n) {
        const std::size_t i = cached[n];
        bool there = false;
        try {
            there = co_await std::move(checks[n]);
        } catch (...) {
            // A check that fails counts as a missing file, so one error sends that source back to
            // the store instead of ending the batch.
            there = false;
        }
        const std::string key = cacheKey(*store, trimmed[i]);
        if (there) {
            // Looked up afresh because the cache may have been cleared or changed during the
            // await, which would leave an earlier iterator dangling. If the entry has gone, known
            // stays 0 and the store is asked.
            const auto it = cache.find(key);
            if (it != cache.end()) {
                out[i] = it->second;
                known[i] = 1;
            }
        } else {
            cache.erase(key);  // moved or deleted: ask the store again
        }
    }
    // asked[n] is the slot that refs[n] came from: with three sources and only slot 1 known, asked
    // is {0, 2} and found[1] belongs in out[2].
    std::vector<std::size_t> asked;
    std::vector<std::string> refs;
    for (std::size_t i = 0; i < trimmed.size(); ++i)
        if (!known[i]) {
            asked.push_back(i);
            refs.push_back(trimmed[i]);
        }
    if (refs.empty()) co_return out;
    std::vector<std::optional<std::string>> found = co_await store->resolveRefs(std::move(refs));
    // Bounded by both lists, so a shorter answer leaves the remaining slots nullopt. Failures are
    // not remembered, and the store is asked about them again next time.
    for (std::size_t n = 0; n < asked.size() && n < found.size(); ++n) {
        if (!found[n]) continue;
        // The copy into the cache has to come before the move on the next line, which empties
        // found[n].
        cache[cacheKey(*store, trimmed[asked[n]])] = *found[n];
        out[asked[n]] = std::move(found[n]);
    }
    co_return out;
}

// Names in the project's proxy folder; empty when it is missing or cannot be listed.
QCoro::Task<std::unordered_set<std::string>> proxyNames(ProjectStorePtr store) {
    std::unordered_set<std::string> names;
    try {
        const std::vector<DirEntry> entries =
            co_await store->readDir(store->artifactPath(PROXIES_DIR));
        for (const DirEntry& e : entries)
            if (!e.isDirectory) names.insert(e.name);
    } catch (...) {
        // An insert can throw partway through, so a partial listing is dropped and the sources
        // fall back to their own files.
        names.clear();
    }
    co_return names;
}

// The proxy that stands in for `path` in the preview, when one has been made.
std::optional<std::string> proxyFor(const ProjectStoreAccess& store, const std::string& path,
                                    const std::unordered_set<std::string>& names) {
    // Videos are always candidates for a proxy; anything else only when needsPreviewProxy says so.
    // The name is then matched against the folder listing already read, with no file check per
    // source.
    const std::optional<MediaKind> kind = kindOf(path);
    const bool video = kind == MediaKind::Video;
    if (!video && !needsPreviewProxy(path)) return std::nullopt;
    // Keyed by the resolved path: its library/ form is the catalogue path the maker keyed.
    const std::string key = proxyKey(path);
    const std::string name = video ? proxyName(key) : imageProxyName(key);
    const bool there = names.contains(name);
    logLookup(path + (video ? " video proxy " : " still proxy ") + name +
              (there ? " found" : " absent"));
    if (!there) return std::nullopt;
    return joinPath(store.projectDir(), video ? proxyRel(key) : imageProxyRel(key));
}

QCoro::Task<std::vector<std::optional<std::string>>> resolveAll(ProjectStorePtr store,
                                                                std::vector<std::string> sources,
                                                                bool withProxies) {
    // Sized up front so that every return, including the one for a null store, has one slot per
    // source.
    std::vector<std::optional<std::string>> out(sources.size());
    if (!store) co_return out;
    std::vector<std::size_t> asked;
    std::vector<std::string> trimmed;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string t(jsTrim(sources[i]));
        // Skipped sources keep nullopt. For a clip, a URL and another clip, asked becomes {0, 2},
        // and the answers land in slots 0 and 2.
        if (t.empty() || isUrlShapedSource(t)) continue;
        asked.push_back(i);
        trimmed.push_back(std::move(t));
    }
    if (asked.empty()) co_return out;
    // trimmed is copied into the call because the loop below still needs it for sources that did
    // not resolve.
    const std::vector<std::optional<std::string>> paths = co_await sourcePaths(store, trimmed);
    std::unordered_set<std::string> names;
    if (withProxies) names = co_await proxyNames(store);
    for (std::size_t n = 0; n < asked.size(); ++n) {
        std::optional<std::string> path = paths[n];
        if (withProxies) {
            // A source that did not resolve may still have its proxy.
            const std::string& forProxy = path ? *path : trimmed[n];
            if (std::optional<std::string> proxy = proxyFor(*store, forProxy, names))
                path = std::move(proxy);
        }
        if (!path) continue;
        // Applies to a proxy path just as to the source's own path.
        std::string url = co_await convert(std::move(*path));
        out[asked[n]] = std::move(url);
    }
    co_return out;
}

}  // namespace

void setAssetUrlConverter(AssetUrlConverter fn) {
    // Takes effect for conversions that start afterwards; one already running keeps its copy.
    converter() = std::move(fn);
}

bool isUrlShapedSource(std::string_view source) {
    static constexpr std::array<std::string_view, 5> schemes{
        "http:", "https:", "blob:", "data:", "asset:"};
    const std::string head = asciiLower(source.substr(0, 6));
    for (std::string_view scheme : schemes)
        if (std::string_view(head).starts_with(scheme)) return true;
    return false;
}

QCoro::Task<std::optional<std::string>> resolveSourceUrl(ProjectStorePtr store,
                                                         std::string source) {
    std::vector<std::string> one{std::move(source)};
    std::vector<std::optional<std::string>> out = co_await resolveAll(store, std::move(one), false);
    // front() relies on resolveAll returning exactly one slot for the one source, even with a null
    // store.
    co_return std::move(out.front());
}

QCoro::Task<std::optional<std::string>> resolvePreviewUrl(ProjectStorePtr store,
                                                          std::string source) {
    std::vector<std::string> one{std::move(source)};
    std::vector<std::optional<std::string>> out = co_await resolveAll(store, std::move(one), true);
    co_return std::move(out.front());
}

QCoro::Task<std::vector<std::optional<std::string>>> resolvePreviewUrls(
    ProjectStorePtr store, std::vector<std::string> sources) {
    co_return co_await resolveAll(std::move(store), std::move(sources), true);
}

void clearSourceUrlCache() {
    // Drops the entries of every project. A sourcePaths call still waiting on its existence checks
    // finds its entries gone and asks the store again.
    pathCache().clear();
}

}  // namespace reelmint
