/*
 * Turns the entries of an add or insert into placement specs, and clip ids into source lengths and
 * sizes. An entry's reference is checked, then matched against placeholder rows, and only then
 * resolved through the store and probed. The length rules run on the gathered facts before the
 * sound probe and the stored reference fill in the rest. Clip reads take another path: clip to
 * document reference to probe, with unknown answers as nullopt instead of a refusal. A batch
 * shares one catalogue read, and its tasks are started together and joined by inEntryOrder.
 */
#include "tools/placement/placement_preflight.h"

#include <cmath>
#include <exception>
#include <set>
#include <utility>

#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// Awaits tasks that already run side by side, keeping entry order for the results and
// for the refusal: the first entry's refusal wins even when a later one failed sooner.
template <class T>
QCoro::Task<std::vector<T>> inEntryOrder(std::vector<QCoro::Task<T>> tasks) {
    // The tasks were started when they were created, so this loop only collects them. It goes on
    // after a failure: the remaining tasks are still awaited, and their results or errors taken,
    // before anything is thrown. If entry 2 fails at once and entry 1 fails later, entry 1's error
    // is the one rethrown.
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr first;
    for (QCoro::Task<T>& task : tasks) {
        try {
            T value = co_await std::move(task);
            results.push_back(std::move(value));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
    co_return results;
}

// Missing keys, values that are not strings and non-objects all read as empty, so callers test for
// one case only. A numeric media_ref is therefore refused with the same message as an absent one.
std::string stringField(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// What the model named, checked before anything is resolved.
std::string checkedRef(const Json& entry) {
    // Trimmed before the tests, so a reference of blanks counts as empty, and the trimmed text is
    // what the memo and the later messages use.
    const std::string ref(jsTrim(stringField(entry, "media_ref")));
    if (ref.empty()) throw OpError("each entry needs a non-empty 'media_ref'");
    if (isUnsafeAgentRef(ref))
        throw OpError(
            "media_ref must be a library asset (media id / filename), not a system path: " + ref);
    return ref;
}

// A catalogue row still being generated places as the kind it says; its id is stored.
struct Placeholder {
    std::string id;
    std::string kind;
    std::string path;
};

// Returns nullopt when the catalogue has no placeholder row for the reference, which sends the
// entry on to normal resolution. A kind other than audio or image, including a missing one,
// becomes video.
std::optional<Placeholder> placeholderFor(const PlacementContext& ctx, const CatalogueIndex& rows,
                                          const std::string& ref) {
    const Json* row = rows.placeholder(ref);
    if (row == nullptr) return std::nullopt;
    std::string kind = stringField(*row, "kind");
    if (kind != "audio" && kind != "image") kind = "video";
    return Placeholder{stringField(*row, "id"), kind, clipAbs(ctx.store->projectDir(), *row)};
}

// The media an entry names, resolved and classified: an audio-only container is audio.
struct Media {
    ResolvedPath path;
    std::string kind;
};

// One batch's resolutions: entries naming the same media resolve it once.
using Resolutions = std::map<std::string, Deferred<std::optional<ResolvedPath>>>;

// The first asker for a reference resolves it, and later askers in the batch wait on its Deferred.
// The key is the exact text of the reference, so two spellings of one file are resolved
// separately.
QCoro::Task<std::optional<ResolvedPath>> resolveOnce(PlacementContext ctx, CataloguePtr rows,
                                                     std::shared_ptr<Resolutions> memo,
                                                     std::string ref) {
    if (const auto known = memo->find(ref); known != memo->end()) {
        std::optional<ResolvedPath> path = co_await known->second;
        co_return path;
    }
    Deferred<std::optional<ResolvedPath>> done;
    // Stored before the first suspension. The batch's tasks start one after another, so with three
    // entries naming "a.mp4" the second and third must already find this record, or each would
    // start its own resolution.
    memo->emplace(ref, done);
    try {
        std::optional<ResolvedPath> path = co_await ctx.store->resolveMediaRef(ref, rows);
        done.resolve(path);
        co_return path;
    } catch (...) {
        // Waiters get the same failure as this caller. Without the reject they would wait for a
        // Deferred that is never settled.
        done.reject(std::current_exception());
        throw;
    }
}

// Decides the kind from the path first and asks ffprobe only when that says video. Without a
// picture stream the kind drops to audio. An unresolved reference throws here, before any probe.
QCoro::Task<Media> resolveMedia(PlacementContext ctx, CataloguePtr rows,
                                std::shared_ptr<Resolutions> memo, std::string ref) {
    std::optional<ResolvedPath> path = co_await resolveOnce(ctx, rows, std::move(memo), ref);
    if (!path)
        throw OpError("couldn't find '" + ref +
                      "' in this project — import it first, then place it by its library id or "
                      "file name");
    std::string kind(placeableKind(path->str()));
    if (kind == "video") {
        const bool video = co_await sourceHasVideo(ctx, *path);
        if (!video) kind = "audio";
    }
    co_return Media{std::move(*path), std::move(kind)};
}

// Duration is probed only when the entry's length rules need it. Otherwise durationSeconds stays
// nullopt, which means "not asked" and not "zero length".
QCoro::Task<PlacementFacts> factsFor(PlacementContext ctx, Media media, double fps,
                                     bool needsDuration) {
    PlacementFacts facts{fps, media.kind, std::nullopt, media.path.str()};
    if (needsDuration) facts.durationSeconds = co_await sourceDurationSeconds(ctx, media.path);
    co_return facts;
}

// An empty or non-string track_id counts as not given.
std::optional<std::string> trackIdOf(const Json& entry) {
    std::string id = stringField(entry, "track_id");
    if (id.empty()) return std::nullopt;
    return id;
}

// The window, loop and notes the length rules settled, onto the entry an add or insert places.
template <class Spec, class Length>
void takeWindow(Spec& placed, const Length& length) {
    placed.sIn = length.sIn;
    placed.sOut = length.sOut;
    placed.loop = length.loop;
    placed.stretch = length.stretch;
    placed.note = joinNotes(length.notes);
}

// The stored reference, kind and sound of resolved media.
template <class Spec>
QCoro::Task<void> takeMedia(PlacementContext ctx, CataloguePtr rows, Media media, Spec* placed) {
    if (media.kind == "video") placed->hasAudio = co_await sourceHasAudio(ctx, media.path);
    placed->source = ctx.store->toMediaRef(media.path.str(), *rows);
    placed->kind = std::move(media.kind);
}

// Builds one add entry by one of two routes, placeholder or real media, which both end in the same
// AddLength. The entry, reference and memo are held by value in the coroutine frame, so they
// outlive the loop that started the task.
QCoro::Task<MediaSpec> resolveAddEntry(PlacementContext ctx, CataloguePtr rows,
                                       std::shared_ptr<Resolutions> memo, Json entry, double fps) {
    const std::string ref = checkedRef(entry);
    MediaSpec placed;
    placed.trackId = trackIdOf(entry);
    AddLength length;
    if (const std::optional<Placeholder> pending = placeholderFor(ctx, *rows, ref)) {
        // There is no finished file to measure, so the given length is checked first and the rules
        // then receive nullopt as the duration.
        requireAddLengthGiven(entry, ref, fps);
        length = resolveAddLength(entry, {fps, pending->kind, std::nullopt, pending->path});
        placed.source = pending->id;
        placed.kind = pending->kind;
        // Export leaves out the sound of a source that turns out to have none.
        placed.hasAudio = pending->kind == "video";
    } else {
        Media media = co_await resolveMedia(ctx, rows, memo, ref);
        const PlacementFacts facts =
            co_await factsFor(ctx, media, fps, addLengthNeedsDuration(entry, fps));
        // Settled before takeMedia, so an entry refused for its length costs no sound probe. The
        // facts hold their own copies of kind and path, and the media can be moved afterwards.
        length = resolveAddLength(entry, facts);
        co_await takeMedia(ctx, rows, std::move(media), &placed);
    }
    placed.tin = length.tin;
    placed.tout = length.tout;
    takeWindow(placed, length);
    co_return placed;
}

// The insert counterpart of resolveAddEntry, which sets one duration instead of a start and end on
// the timeline.
QCoro::Task<InsertSpec> resolveInsertOne(PlacementContext ctx, CataloguePtr rows,
                                         std::shared_ptr<Resolutions> memo, Json entry,
                                         double fps) {
    const std::string ref = checkedRef(entry);
    InsertSpec placed;
    if (const std::optional<Placeholder> pending = placeholderFor(ctx, *rows, ref)) {
        placed.source = pending->id;
        placed.kind = pending->kind;
        placed.dur = placeholderInsertDuration(entry, ref, fps);
        placed.hasAudio = pending->kind == "video";
        // Leaves early, so the window, loop, stretch and note of a placeholder insert keep the
        // defaults of InsertSpec.
        co_return placed;
    }
    Media media = co_await resolveMedia(ctx, rows, memo, ref);
    const PlacementFacts facts =
        co_await factsFor(ctx, media, fps, insertLengthNeedsDuration(entry, fps));
    const InsertLength length = resolveInsertLength(entry, facts);
    co_await takeMedia(ctx, rows, std::move(media), &placed);
    placed.dur = length.dur;
    takeWindow(placed, length);
    co_return placed;
}

// The file a clip of the project's own timeline shows, when it is one to probe.
struct ClipSource {
    std::optional<ResolvedPath> path;
    std::string kind;
};

// An empty path tells the callers there is nothing to probe. That covers an unknown clip id, a
// text clip, a media_ref that is absent or not a string, and a reference the store cannot resolve.
// The timeline is held by value because the clip reference points into it.
QCoro::Task<ClipSource> clipSource(PlacementContext ctx, TimelinePtr timeline, CataloguePtr rows,
                                   std::string clipId) {
    const std::optional<ClipRef> found = findClip(timeline->tracks(), clipId);
    if (!found) co_return ClipSource{};
    const Clip& clip = *found->clip;
    std::string kind(clipKind(clip));
    const Json* ref = clip.find("media_ref");
    if (ref == nullptr || !ref->is_string() || kind == "text") co_return ClipSource{};
    std::optional<ResolvedPath> path =
        co_await ctx.store->resolveDocumentRef(ref->get<std::string>(), rows);
    co_return ClipSource{std::move(path), std::move(kind)};
}

// Converts the probed seconds to whole project frames: 2.5 seconds at 30 fps gives 75. Stills are
// left out before the probe.
QCoro::Task<std::optional<double>> clipLength(PlacementContext ctx, TimelinePtr timeline,
                                              CataloguePtr rows, std::string clipId, double fps) {
    const ClipSource source = co_await clipSource(ctx, timeline, rows, clipId);
    if (!source.path || source.kind == "image") co_return std::nullopt;
    double seconds = 0;
    try {
        seconds = co_await sourceDurationSeconds(ctx, *source.path);
    } catch (const OpError&) {
        // Only OpError, the refusal of a failed probe, becomes "unknown". Other exceptions pass on
        // to the caller.
        co_return std::nullopt;
    }
    // Written as a negation so that NaN is turned away together with zero, the value the probe
    // gives for an unknown length.
    if (!(seconds > 0)) co_return std::nullopt;
    const double frames = jsRound(seconds * fps);
    // Keeps the result within the timeline's frame range, so a huge reported duration is treated
    // as unknown.
    if (!std::isfinite(frames) || frames > double(MAX_FRAME)) co_return std::nullopt;
    co_return frames;
}

// Unlike clipLength this keeps stills, which have a pixel size though no length.
QCoro::Task<std::optional<SourceSize>> clipSize(PlacementContext ctx, TimelinePtr timeline,
                                                CataloguePtr rows, std::string clipId) {
    const ClipSource source = co_await clipSource(ctx, timeline, rows, clipId);
    if (!source.path || source.kind == "audio") co_return std::nullopt;
    co_return co_await sourceSize(ctx, *source.path);
}

// Keeps the first occurrence and its order: b, a, b becomes b, a. This way a clip named twice
// starts one task.
std::vector<std::string> distinct(std::vector<std::string> ids) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (std::string& id : ids)
        if (seen.insert(id).second) out.push_back(std::move(id));
    return out;
}

// The timeline for a per-clip read; nullptr when it cannot be read.
QCoro::Task<TimelinePtr> readableTimeline(PlacementContext ctx) {
    // Every failure becomes a null pointer, which perClip turns into an empty map.
    try {
        TimelinePtr timeline = co_await ctx.loadTimeline();
        co_return timeline;
    } catch (...) {
        co_return TimelinePtr();
    }
}

// Shared body of the length and size reads. Once the timeline has been read, the map holds a key
// for each distinct id, with nullopt where the answer is unknown. An absent key thus differs from
// an unknown value.
template <class T, class Probe>
QCoro::Task<std::map<std::string, std::optional<T>>> perClip(PlacementContext ctx,
                                                             std::vector<std::string> clipIds,
                                                             Probe probe) {
    std::map<std::string, std::optional<T>> out;
    const TimelinePtr timeline = co_await readableTimeline(ctx);
    if (!timeline) co_return out;
    const CataloguePtr rows = co_await ctx.store->readCatalogue();
    const double fps = canvasFps(*timeline);
    const std::vector<std::string> ids = distinct(std::move(clipIds));
    std::vector<QCoro::Task<std::optional<T>>> tasks;
    tasks.reserve(ids.size());
    // Calling the probe starts it, so this loop sets them all going before the first one is
    // awaited.
    for (const std::string& id : ids) tasks.push_back(probe(ctx, timeline, rows, id, fps));
    std::vector<std::optional<T>> values = co_await inEntryOrder(std::move(tasks));
    // Values come back in the order of ids, so the same index pairs them.
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], std::move(values[i]));
    co_return out;
}

// Gives clipSize the five-parameter shape perClip calls; the frame rate plays no part in a pixel
// size.
QCoro::Task<std::optional<SourceSize>> clipSizeAt(PlacementContext ctx, TimelinePtr timeline,
                                                  CataloguePtr rows, std::string clipId, double) {
    co_return co_await clipSize(std::move(ctx), std::move(timeline), std::move(rows),
                                std::move(clipId));
}

}  // namespace

QCoro::Task<std::map<std::string, std::optional<double>>> sourceLengths(
    PlacementContext ctx, std::vector<std::string> clipIds) {
    co_return co_await perClip<double>(std::move(ctx), std::move(clipIds), &clipLength);
}

QCoro::Task<std::map<std::string, std::optional<SourceSize>>> sourceDims(
    PlacementContext ctx, std::vector<std::string> clipIds) {
    co_return co_await perClip<SourceSize>(std::move(ctx), std::move(clipIds), &clipSizeAt);
}

// A timeline that fails to load throws here, unlike in the per-clip reads, because the frame rate
// decides the lengths. A null timeline falls back to the default canvas rate. The memo lives as
// long as this batch's tasks.
QCoro::Task<std::vector<MediaSpec>> resolveAddSpecs(PlacementContext ctx,
                                                    std::vector<Json> entries) {
    const TimelinePtr timeline = co_await ctx.loadTimeline();
    const double fps = timeline ? canvasFps(*timeline) : DEFAULT_CANVAS.fps;
    const CataloguePtr rows = co_await ctx.store->readCatalogue();
    std::vector<QCoro::Task<MediaSpec>> tasks;
    tasks.reserve(entries.size());
    const auto memo = std::make_shared<Resolutions>();
    for (Json& entry : entries)
        tasks.push_back(resolveAddEntry(ctx, rows, memo, std::move(entry), fps));
    co_return co_await inEntryOrder(std::move(tasks));
}

// The caller supplies the frame rate, so no timeline is loaded. A single entry still needs a memo,
// since resolveMedia goes through it.
QCoro::Task<InsertSpec> resolveInsertEntry(PlacementContext ctx, Json entry, double fps) {
    const CataloguePtr rows = co_await ctx.store->readCatalogue();
    co_return co_await resolveInsertOne(std::move(ctx), rows, std::make_shared<Resolutions>(),
                                        std::move(entry), fps);
}

// Starts the entries together over one catalogue read and one memo, so repeated references share a
// resolution.
QCoro::Task<std::vector<InsertSpec>> resolveInsertEntries(PlacementContext ctx,
                                                          std::vector<Json> entries, double fps) {
    const CataloguePtr rows = co_await ctx.store->readCatalogue();
    std::vector<QCoro::Task<InsertSpec>> tasks;
    tasks.reserve(entries.size());
    const auto memo = std::make_shared<Resolutions>();
    for (Json& entry : entries)
        tasks.push_back(resolveInsertOne(ctx, rows, memo, std::move(entry), fps));
    co_return co_await inEntryOrder(std::move(tasks));
}

}  // namespace reelmint
