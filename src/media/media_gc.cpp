#include "media/media_gc.h"

#include <fmt/format.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lib/async.h"
#include "lib/json.h"
#include "lib/paths.h"
#include "lib/tovel_error.h"
#include "media/pattern_set.h"
#include "media/proxy_paths.h"

namespace reelmint {

namespace {

constexpr std::string_view OWNED_PREFIX = "media_";
// A folder entry's name is at most this long, so an id never needs more of the text after
// a match's start than this.
constexpr std::size_t NAME_MAX_BYTES = 255;
// A temporary younger than this may belong to a write still under way.
constexpr std::int64_t TEMP_MIN_AGE_NS = 3600LL * 1'000'000'000;

constexpr std::string_view OWNED_MEDIA_FOLDER = "library";
constexpr std::string_view CACHE_FOLDER = "cache";
// Cache folders kept whole: a deliverable, and transcripts that each cost a speech run.
constexpr std::string_view KEPT_FOLDERS[] = {"exports", "transcripts"};
// Cache folders whose files are named after a library asset and live as long as it does.
constexpr std::string_view ASSET_FOLDERS[] = {"proxies", "posters", "thumbnails"};

bool isOneOf(std::string_view name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// The reference sources, in internals/.
constexpr const char* CATALOGUE_SOURCE = "library.json";
constexpr const char* TIMELINE_SOURCE = "timeline.json";
constexpr const char* SESSION_SOURCE = "transcript.json";

// Temporaries

bool isBase36(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// `text` ends with `marker` and then exactly `count` characters that `accept`, with at least
// `before` characters ahead of the marker.
bool endsMarked(std::string_view text, std::string_view marker, std::size_t count,
                bool (*accept)(char), std::size_t before) {
    if (text.size() < before + marker.size() + count) return false;
    const std::string_view tail = text.substr(text.size() - count);
    if (!std::all_of(tail.begin(), tail.end(), accept)) return false;
    return text.substr(0, text.size() - count).ends_with(marker);
}

std::string_view withoutFinalExtension(std::string_view name) {
    return name.substr(0, name.size() - finalExtension(name).size());
}

// The names our writers stage a file under before renaming it onto its own name:
// `<name>.tmp-<6 base-36>` at the end or before a final extension (atomic writes, cache
// makers), `<stem>.part-<6 base-36>.mp4` (an export), and `.<stem>.part-<12 hex>` with or
// without an extension (the tools' ffmpeg and speech outputs).
bool isWriterTempName(std::string_view name) {
    for (const std::string_view body : {name, withoutFinalExtension(name)}) {
        if (endsMarked(body, ".tmp-", 6, isBase36, 1)) return true;
        if (name.starts_with('.') && endsMarked(body, ".part-", 12, isHex, 2)) return true;
    }
    return name.ends_with(".mp4") &&
           endsMarked(name.substr(0, name.size() - 4), ".part-", 6, isBase36, 1);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only a file whose age is known: a file system that cannot tell keeps its temporaries.
QCoro::Task<bool> isOldTemp(ProjectStorePtr store, std::string path, std::int64_t now) {
    const std::optional<FileStat> info = co_await store->fileStat(std::move(path));
    co_return info && !info->isDirectory && info->modifiedNs > 0 &&
        now - info->modifiedNs > TEMP_MIN_AGE_NS;
}

// Reading the references

struct SourceTexts {
    std::optional<QByteArray> catalogue;
    std::optional<QByteArray> timeline;
    std::optional<QByteArray> session;
};

// The source's bytes, or nullopt when it is absent. A file that is there but cannot be read
// fails the whole collection: read as "no references", a torn catalogue would delete live
// media.
QCoro::Task<std::optional<QByteArray>> readSource(ProjectStorePtr store, std::string name) {
    const std::string path = joinPath(store->projectDir(), INTERNAL_DIR, name);
    const std::optional<std::uint64_t> size = co_await store->byteSize(path);
    if (size && *size > std::uint64_t(MAX_HEAP_READ_BYTES))
        throw ReferenceCollectionError(
            fmt::format("{}/{} is larger than {} bytes", INTERNAL_DIR, name, MAX_HEAP_READ_BYTES));
    std::exception_ptr failure;
    try {
        QByteArray bytes = co_await store->readBytes(path);
        co_return std::optional<QByteArray>(std::move(bytes));
    } catch (...) {
        failure = std::current_exception();
    }
    bool there = true;  // when even that cannot be told, it may be there
    try {
        there = co_await store->exists(path);
    } catch (...) {
    }
    if (!there) co_return std::nullopt;
    throw ReferenceCollectionError(
        fmt::format("{}/{} could not be read: {}", INTERNAL_DIR, name, errorText(failure)));
}

QCoro::Task<SourceTexts> readSources(ProjectStorePtr store) {
    SourceTexts texts;
    texts.catalogue = co_await readSource(store, CATALOGUE_SOURCE);
    texts.timeline = co_await readSource(store, TIMELINE_SOURCE);
    texts.session = co_await readSource(store, SESSION_SOURCE);
    co_return texts;
}

// What the sources name: every reference once, one a line (the order and repeats of a
// joined text change no match that stays within a line), and the live keys of the
// catalogue's assets.
struct References {
    std::string joined;
    std::vector<std::string> liveKeys;
};

std::optional<Json> parseSource(const std::optional<QByteArray>& text, const char* name) {
    if (!text) return std::nullopt;
    std::optional<Json> parsed = parseJson(std::string_view(text->constData(), text->size()));
    if (!parsed)
        throw ReferenceCollectionError(fmt::format("{}/{} is not valid JSON", INTERNAL_DIR, name));
    return parsed;
}

// Malformed shapes (a track without clips, a checkpoint that is no timeline) name nothing.
void addClipRefs(const Json& timeline, std::unordered_set<std::string>& refs) {
    const Json* tracks = givenMember(timeline, "tracks");
    if (!tracks || !tracks->is_array()) return;
    for (const Json& track : *tracks) {
        const Json* clips = givenMember(track, "clips");
        if (!clips || !clips->is_array()) continue;
        for (const Json& clip : *clips)
            if (const std::string* ref = stringMember(clip, "media_ref"); ref && !ref->empty())
                refs.insert(*ref);
    }
}

// Runs on the pool. Each source is parsed, read for its references and let go before the
// next: the chat's checkpoints alone may run to tens of megabytes.
References collectReferences(const SourceTexts& texts, bool withLiveKeys) {
    std::unordered_set<std::string> refs;
    References out;
    if (const std::optional<Json> catalogue = parseSource(texts.catalogue, CATALOGUE_SOURCE)) {
        const Json* rows = givenMember(*catalogue, "clips");
        if (rows && rows->is_array()) {
            for (const Json& row : *rows) {
                const std::string* path = stringMember(row, "path");
                if (path) refs.insert(*path);
                if (!withLiveKeys) continue;
                if (const std::string* id = stringMember(row, "id"); id && !id->empty())
                    out.liveKeys.push_back(*id);
                if (path && !path->empty()) out.liveKeys.push_back(proxyKey(*path));
            }
        }
    }
    if (const std::optional<Json> timeline = parseSource(texts.timeline, TIMELINE_SOURCE))
        addClipRefs(*timeline, refs);
    if (const std::optional<Json> session = parseSource(texts.session, SESSION_SOURCE)) {
        const Json* requests = givenMember(*session, "requests");
        if (requests && requests->is_array()) {
            for (const Json& request : *requests) {
                const Json* checkpoint = givenMember(request, "checkpoint");
                if (!checkpoint) continue;
                for (const char* key : {"timeline", "timeline_after"})
                    if (const Json* snapshot = givenMember(*checkpoint, key))
                        addClipRefs(*snapshot, refs);
            }
        }
    }
    std::size_t size = 0;
    for (const std::string& ref : refs) size += ref.size() + 1;
    out.joined.reserve(size);
    for (const std::string& ref : refs) {
        out.joined += ref;
        out.joined += '\n';
    }
    return out;
}

// Matching

// Every owned id starts with "media_", so an id occurs in the text exactly when it begins
// the text at one of the places "media_" does: those places, sorted by what follows them,
// answer each id with a binary search.
class OwnedIdIndex {
public:
    explicit OwnedIdIndex(const std::string& text) : text_(text) {
        for (std::size_t at = text_.find(OWNED_PREFIX); at != std::string_view::npos;
             at = text_.find(OWNED_PREFIX, at + 1))
            starts_.push_back(at);
        std::sort(starts_.begin(), starts_.end(),
                  [this](std::size_t a, std::size_t b) { return key(a) < key(b); });
    }

    bool occurs(std::string_view id) const {
        if (id.size() > NAME_MAX_BYTES) return text_.find(id) != std::string_view::npos;
        const auto first = std::lower_bound(
            starts_.begin(), starts_.end(), id,
            [this](std::size_t at, std::string_view wanted) { return key(at) < wanted; });
        return first != starts_.end() && key(*first).starts_with(id);
    }

private:
    std::string_view key(std::size_t at) const { return text_.substr(at, NAME_MAX_BYTES); }

    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Runs on the pool: the library files no reference names.
std::vector<std::string> unreferencedOwnedMedia(const SourceTexts& texts,
                                                const std::vector<std::string>& names) {
    const References refs = collectReferences(texts, false);
    const OwnedIdIndex index(refs.joined);
    std::vector<std::string> doomed;
    for (const std::string& name : names) {
        const std::string_view id = withoutFinalExtension(name);
        if (!id.starts_with(OWNED_PREFIX)) continue;  // not ours to collect
        // A line break could only match across two references, in whatever order they
        // were joined: such a name is kept.
        if (id.find('\n') != std::string_view::npos || index.occurs(id)) continue;
        doomed.push_back(name);
    }
    return doomed;
}

struct CacheFile {
    std::string folder;
    std::string name;
};

// Runs on the pool: for each file, whether a reference names it or, in an asset's folder,
// it holds a live key.
std::vector<bool> referencedCacheFiles(const SourceTexts& texts,
                                       const std::vector<CacheFile>& files) {
    const References refs = collectReferences(texts, true);
    std::vector<bool> kept(files.size(), false);
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool crossesLines = files[i].name.find('\n') != std::string::npos;
        if (crossesLines) kept[i] = true;
        names.push_back(crossesLines ? std::string_view() : std::string_view(files[i].name));
    }
    PatternSet(names).markOccurring(refs.joined, kept);

    const std::vector<std::string_view> keys(refs.liveKeys.begin(), refs.liveKeys.end());
    const PatternSet liveKeys(keys);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!kept[i] && isOneOf(files[i].folder, ASSET_FOLDERS))
            kept[i] = liveKeys.anyOccurs(files[i].name);
    return kept;
}

// Listing and removing

QCoro::Task<std::vector<DirEntry>> listOrNothing(ProjectStorePtr store, std::string dir) {
    std::vector<DirEntry> entries;
    try {
        entries = co_await store->readDir(std::move(dir));
    } catch (...) {
        entries.clear();
    }
    co_return entries;
}

// A failed removal is skipped: the file stays for the next close.
QCoro::Task<bool> removeQuietly(ProjectStorePtr store, std::string path) {
    bool removed = true;
    try {
        co_await store->remove(std::move(path));
    } catch (...) {
        removed = false;
    }
    co_return removed;
}

bool canSweep(const ProjectStorePtr& store) {
    return store && store->canRescanLibrary() && store->canRemove();
}

}  // namespace

QCoro::Task<SweepResult> sweepOwnedMedia(ProjectStorePtr store) {
    SweepResult result;
    if (!canSweep(store)) co_return result;
    const std::string library = joinPath(store->projectDir(), OWNED_MEDIA_FOLDER);
    const std::vector<DirEntry> entries = co_await listOrNothing(store, library);
    auto names = std::make_shared<std::vector<std::string>>();
    for (const DirEntry& entry : entries)
        if (!entry.isDirectory) names->push_back(entry.name);
    if (names->empty()) co_return result;

    const SourceTexts texts = co_await readSources(store);
    auto matching = runInPool([texts, names] { return unreferencedOwnedMedia(texts, *names); });
    const std::vector<std::string> doomed = co_await std::move(matching);
    for (const std::string& name : doomed) {
        const std::string path = joinPath(library, name);
        const bool removed = co_await removeQuietly(store, path);
        if (removed) result.removed.push_back(name);
    }
    co_return result;
}

QCoro::Task<SweepResult> sweepArtifactCache(ProjectStorePtr store) {
    SweepResult result;
    if (!canSweep(store)) co_return result;
    const std::string internals = joinPath(store->projectDir(), INTERNAL_DIR);
    const std::string cache = joinPath(internals, CACHE_FOLDER);

    std::vector<std::string> internalTemps;
    const std::vector<DirEntry> internalEntries = co_await listOrNothing(store, internals);
    for (const DirEntry& entry : internalEntries)
        if (!entry.isDirectory && isWriterTempName(entry.name)) internalTemps.push_back(entry.name);

    // Plain files at the top of the cache and anything two deep are left alone. The list is
    // shared with the pool rather than copied: it may hold thousands of names.
    auto shared = std::make_shared<std::vector<CacheFile>>();
    std::vector<CacheFile>& files = *shared;
    const std::vector<DirEntry> folders = co_await listOrNothing(store, cache);
    for (const DirEntry& folder : folders) {
        if (!folder.isDirectory) continue;
        const bool kept = isOneOf(folder.name, KEPT_FOLDERS);
        const std::vector<DirEntry> entries =
            co_await listOrNothing(store, joinPath(cache, folder.name));
        for (const DirEntry& entry : entries)
            if (!entry.isDirectory && (!kept || isWriterTempName(entry.name)))
                files.push_back({folder.name, entry.name});
    }
    if (files.empty() && internalTemps.empty()) co_return result;

    const SourceTexts texts = co_await readSources(store);
    auto matching = runInPool([texts, shared] { return referencedCacheFiles(texts, *shared); });
    const std::vector<bool> referenced = co_await std::move(matching);

    const std::int64_t now = nowNs();
    for (const std::string& name : internalTemps) {
        const std::string path = joinPath(internals, name);
        const bool old = co_await isOldTemp(store, path, now);
        if (!old) continue;
        const bool removed = co_await removeQuietly(store, path);
        if (removed) result.removed.push_back("../" + name);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CacheFile& file = files[i];
        const bool kept = isOneOf(file.folder, KEPT_FOLDERS);
        bool remove = !kept && !referenced[i];
        // Exports, transcripts and the files of a live asset would keep a temporary for ever
        // by their names alone; it goes once it is old.
        const bool stale =
            !remove && (kept || isOneOf(file.folder, ASSET_FOLDERS)) && isWriterTempName(file.name);
        if (!remove && !stale) continue;
        const std::string path = joinPath(cache, file.folder, file.name);
        if (stale) remove = co_await isOldTemp(store, path, now);
        if (!remove) continue;
        const bool removed = co_await removeQuietly(store, path);
        if (removed) result.removed.push_back(file.folder + "/" + file.name);
    }
    co_return result;
}

}  // namespace reelmint
