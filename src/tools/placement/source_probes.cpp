/*
 * Answers questions about a source file by running ffprobe and parsing its output. A public call
 * looks in its cache first, then joins or starts a Flight through sharedRun. The flight waits for
 * a ProbeSlots turn, runs, stores its answer through the callback it was given and wakes its
 * waiters. Caches, flights and slots are process-wide statics without locks, so all of this must
 * stay on one thread.
 */
#include "tools/placement/source_probes.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "lib/json.h"
#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

// Bounds how much ffprobe output a refusal quotes.
constexpr std::size_t EXCERPT_MAX = 160;

// The process-wide ceiling on placement's ffprobe runs. A turn is handed straight from the
// run that ends to the next waiter, so a burst never exceeds the ceiling.
class ProbeSlots {
public:
    // True means the caller holds a slot and must call release() exactly once; false means it
    // holds none and must not. A stop that fires while queued rejects the turn and ends the wait
    // with false.
    QCoro::Task<bool> acquire(AbortSignalPtr stop) {
        if (stop->aborted()) co_return false;
        if (running_ < MAX_PLACEMENT_PROBES) {
            ++running_;
            co_return true;
        }
        Deferred<void> turn;
        queue_.push_back(turn);
        const Subscription watch = rejectOnAbort(turn, stop);
        try {
            co_await turn;
        } catch (const AbortError&) {
            co_return false;  // release() skips the settled turn
        }
        co_return true;
    }

    // Passing a slot on leaves running_ unchanged, so a newcomer cannot slip in ahead of the
    // queue. With 4 running and 1 queued, the first run to end wakes the waiter and the count
    // stays 4; the next end finds no one and drops it to 3. resolve() gives false for a turn
    // already rejected by a stop, and the loop tries the next.
    void release() {
        while (!queue_.empty()) {
            Deferred<void> next = queue_.front();
            queue_.pop_front();
            if (next.resolve()) return;  // the slot passes on
        }
        --running_;
    }

private:
    int running_ = 0;
    std::deque<Deferred<void>> queue_;
};

ProbeSlots& probeSlots() {
    static ProbeSlots slots;
    return slots;
}

// One ffprobe run that every concurrent asker of the same (probe, file) awaits.
struct Flight {
    std::vector<Deferred<CommandResult>> waiters;
    // Counts the askers still interested. It can be lower than the size of waiters, because one
    // that leaves stays in that list with its Deferred already settled.
    int waiting = 0;
    std::optional<CommandResult> outcome;  // set when the run has ended
    AbortController stop;
};

// Holds runs in progress only. An entry goes when its run ends or when its last waiter leaves.
std::unordered_map<std::string, std::shared_ptr<Flight>>& flights() {
    static std::unordered_map<std::string, std::shared_ptr<Flight>> map;
    return map;
}

void forgetFlight(const std::string& key, const std::shared_ptr<Flight>& flight) {
    auto& map = flights();
    const auto it = map.find(key);
    // Compares the flight as well as the key. After an abandoned flight is removed, a new one may
    // start under the same key, and the old run must not remove it when it ends.
    if (it != map.end() && it->second == flight) map.erase(it);
}

using OnResult = std::function<void(const CommandResult&)>;

// Carries one run from its slot to its waiters. The order at the end matters: the outcome is set,
// the flight leaves the map, the cache is filled, and only then are waiters woken, so one that
// asks again finds the cached answer and not a finished flight.
QCoro::Task<void> fly(std::string key, std::shared_ptr<Flight> flight,
                      std::shared_ptr<CommandRunner> runner, std::vector<std::string> args,
                      OnResult remember) {
    const AbortSignalPtr stop = flight->stop.signal();
    const bool slot = co_await probeSlots().acquire(stop);
    // Stays the result when no slot was obtained, so waiters still get an answer.
    CommandResult result = CommandResult::cancelled();
    if (slot) {
        result = co_await runner->run("ffprobe", std::move(args), stop);
        probeSlots().release();
    }
    flight->outcome = result;
    forgetFlight(key, flight);
    // A stopped run says nothing about the file, and one that never started may start
    // next time.
    const bool stopped = stop->aborted() || (result.code == -1 && !result.neverStarted &&
                                             result.stderr == CANCELLED_STDERR);
    // Runs that failed by themselves are passed on too; the callback decides whether a failure is
    // worth keeping.
    if (!stopped && !result.neverStarted && remember) remember(result);
    // Nobody can join by now, since the flight is off the map, so the list does not grow during
    // the loop. Waiters that already left are settled and unaffected.
    for (Deferred<CommandResult>& waiter : flight->waiters) waiter.resolve(result);
}

// Joins the run for `key`, starting it when there is none. The caller's Stop ends its own
// wait with a cancelled result; the last waiter to leave stops the run.
QCoro::Task<CommandResult> sharedRun(std::string key, PlacementContext ctx,
                                     std::vector<std::string> args, OnResult remember) {
    if (ctx.signal && ctx.signal->aborted()) co_return CommandResult::cancelled();
    std::shared_ptr<Flight> flight;
    if (const auto it = flights().find(key); it != flights().end()) {
        flight = it->second;
    } else {
        flight = std::make_shared<Flight>();
        // Listed before the run starts. One that finishes at once removes itself from the map, and
        // listing it afterwards would leave a finished flight there.
        flights().emplace(key, flight);
        fireAndForget(fly(key, flight, ctx.runner, std::move(args), std::move(remember)));
    }
    // A runner that answers without waiting has already finished the run.
    if (flight->outcome) {
        CommandResult copy = *flight->outcome;  // the flight's own copy stays intact
        co_return copy;
    }

    Deferred<CommandResult> mine;
    flight->waiters.push_back(mine);
    ++flight->waiting;
    Subscription watch;
    if (ctx.signal) watch = rejectOnAbort(mine, ctx.signal);
    try {
        CommandResult result = co_await mine;
        co_return result;
    } catch (const AbortError&) {
    }
    // Reached only after this caller's Stop. With two waiters, the first to leave lowers the count
    // to 1 and the run goes on; the second brings it to 0 and stops it. Once an outcome exists
    // there is nothing left to stop.
    if (!flight->outcome && --flight->waiting == 0) {
        // Removed before the abort, so a new asker starts a fresh run and does not join one that
        // is being stopped.
        forgetFlight(key, flight);
        flight->stop.abort("nobody waits for this probe");
    }
    co_return CommandResult::cancelled();
}

std::vector<std::string> probeArgs(std::vector<std::string> args, const ResolvedPath& source) {
    args.push_back(programFileArgument(source));
    return args;
}

// Picks the most telling text there is: stderr, then stdout, then the exit code, as in "exit 1",
// or "exit ?" when there is no code.
[[noreturn]] void probeFailed(const ResolvedPath& source, const char* what,
                              const CommandResult& result) {
    std::string excerpt = stderrExcerpt(result.stderr, EXCERPT_MAX);
    if (excerpt.empty()) excerpt = stderrExcerpt(result.stdout, EXCERPT_MAX);
    if (excerpt.empty())
        excerpt = "exit " + (result.code ? std::to_string(*result.code) : std::string("?"));
    throw OpError("couldn't probe '" + source.str() + "' for " + what + " (ffprobe: " + excerpt +
                  ")");
}

// Stream presence, stamped with the file's byte size when it was probed.
struct Presence {
    std::uint64_t size = 0;
    bool answer = false;
};
using PresenceCache = std::unordered_map<std::string, Presence>;

// Sound and picture answers need separate maps, because both are keyed by path alone.
PresenceCache& audioCache() {
    static PresenceCache cache;
    return cache;
}
PresenceCache& videoCache() {
    static PresenceCache cache;
    return cache;
}
std::unordered_map<std::string, double>& durationCache() {
    static std::unordered_map<std::string, double> cache;
    return cache;
}
std::unordered_map<std::string, std::optional<SourceSize>>& sizeCache() {
    static std::unordered_map<std::string, std::optional<SourceSize>> cache;
    return cache;
}

// The probe prints the index of each matching stream, such as "1", and nothing when none match, so
// any text left after trimming means yes.
bool listsAStream(const CommandResult& result) {
    return !jsTrim(result.stdout).empty();
}

// Shared body of the sound and picture checks, which differ in the stream selector, the wording of
// a refusal and the cache.
QCoro::Task<bool> hasStreams(PlacementContext ctx, ResolvedPath source, const char* selector,
                             const char* what, PresenceCache* cache) {
    const std::string path = source.str();
    // Without a size the answer is neither read nor kept: the file may change under it.
    const std::optional<std::uint64_t> size = co_await ctx.store->byteSize(path);
    if (size) {
        const auto hit = cache->find(path);
        // An answer counts only for the size it was stored with. If 1000 bytes were recorded and
        // the file now has 1200, it is probed again and the record overwritten.
        if (hit != cache->end() && hit->second.size == *size) co_return hit->second.answer;
    }
    OnResult remember;
    if (size)
        remember = [cache, path, size = *size](const CommandResult& r) {
            if (r.code == 0) (*cache)[path] = {size, listsAStream(r)};
        };
    std::string key = std::string(selector) + "|" + path;
    // The size is part of the key, so an ask made after the file was replaced does not join a run
    // begun for the earlier content.
    if (size) key += "|" + std::to_string(*size);
    std::vector<std::string> args = probeArgs({"-v", "error", "-select_streams", selector,
                                               "-show_entries", "stream=index", "-of", "csv=p=0"},
                                              source);
    const CommandResult result =
        co_await sharedRun(std::move(key), ctx, std::move(args), std::move(remember));
    // Tested ahead of the exit code, which would otherwise turn a missing ffprobe into a refusal.
    // This answer is not cached.
    if (result.neverStarted) co_return true;  // optimistic: trust the extension
    if (result.code != 0) probeFailed(source, what, result);
    co_return listsAStream(result);
}

// Text that is not a finite number, such as the "N/A" ffprobe prints for an unknown length,
// becomes 0.
double parseDuration(const CommandResult& result) {
    const std::optional<double> seconds = parseNumber(jsTrim(result.stdout));
    return seconds && std::isfinite(*seconds) ? *seconds : 0;
}

// A missing or non-numeric field reads as 0, which parseSize then rejects for a width or height
// and takes as no turn for a rotation.
double numberField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    return it->get<double>();
}

// {w, h} of the first picture stream, upright; nullopt when either is not a number > 0
// (ffprobe exits 0 on an undecodable file and prints 0 and 0).
std::optional<SourceSize> parseSize(const CommandResult& result) {
    if (result.code != 0) return std::nullopt;
    const std::optional<Json> parsed = parseJson(result.stdout);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto streams = parsed->find("streams");
    if (streams == parsed->end() || !streams->is_array() || streams->empty() ||
        !(*streams)[0].is_object())
        return std::nullopt;
    const Json& stream = (*streams)[0];
    SourceSize size{numberField(stream, "width"), numberField(stream, "height")};
    if (!(size.w > 0) || !(size.h > 0) || !std::isfinite(size.w) || !std::isfinite(size.h))
        return std::nullopt;
    // No rotation entry means upright; with several, the last one counts.
    double rotation = 0;
    const auto sideData = stream.find("side_data_list");
    if (sideData != stream.end() && sideData->is_array())
        for (const Json& entry : *sideData)
            if (entry.is_object() && entry.contains("rotation"))
                rotation = numberField(entry, "rotation");
    // The sign and full turns do not matter: -90 and 270 both leave 90, so 1920 by 1080 becomes
    // 1080 by 1920. A rotation of 180 leaves 0 and keeps the sides as they are.
    if (std::fmod(std::fabs(rotation), 180.0) == 90.0) std::swap(size.w, size.h);
    return size;
}

}  // namespace

QCoro::Task<bool> sourceHasAudio(PlacementContext ctx, ResolvedPath source) {
    co_return co_await hasStreams(std::move(ctx), std::move(source), "a", "audio streams",
                                  &audioCache());
}

QCoro::Task<bool> sourceHasVideo(PlacementContext ctx, ResolvedPath source) {
    // "V" leaves out attached pictures: the cover art of a music file is no video.
    co_return co_await hasStreams(std::move(ctx), std::move(source), "V", "video streams",
                                  &videoCache());
}

// A cached 0 is a hit like any other, so a source without a known length is not probed again.
// Failed and unstarted runs are not stored and will be retried.
QCoro::Task<double> sourceDurationSeconds(PlacementContext ctx, ResolvedPath source) {
    const std::string path = source.str();
    if (const auto hit = durationCache().find(path); hit != durationCache().end())
        co_return hit->second;
    OnResult remember = [path](const CommandResult& r) {
        if (r.code == 0) durationCache()[path] = parseDuration(r);
    };
    std::vector<std::string> args =
        probeArgs({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, source);
    const CommandResult result =
        co_await sharedRun("duration|" + path, ctx, std::move(args), std::move(remember));
    if (result.neverStarted) co_return 0.0;
    if (result.code != 0) probeFailed(source, "duration", result);
    co_return parseDuration(result);
}

// The cached value may itself be nullopt, which is why the lookup tests for the entry and not for
// a size.
QCoro::Task<std::optional<SourceSize>> sourceSize(PlacementContext ctx, ResolvedPath source) {
    const std::string path = source.str();
    if (const auto hit = sizeCache().find(path); hit != sizeCache().end()) co_return hit->second;
    // Stores whatever parseSize gives, including nullopt after a non-zero exit, so a file ffprobe
    // cannot read is asked about once. The duration probe keeps only successes.
    OnResult remember = [path](const CommandResult& r) { sizeCache()[path] = parseSize(r); };
    std::vector<std::string> args =
        probeArgs({"-v", "error", "-select_streams", "V:0", "-show_entries",
                   "stream=width,height:stream_side_data=rotation", "-of", "json"},
                  source);
    const CommandResult result =
        co_await sharedRun("size|" + path, ctx, std::move(args), std::move(remember));
    // No separate failure branch is needed: parseSize turns a non-zero exit into an unknown size,
    // and the caller gets no exception for it.
    co_return parseSize(result);
}

// Clears answers only. Flights and the slot count stay, so a run still in progress stores its
// answer after the reset.
void resetSourceProbeCaches() {
    audioCache().clear();
    videoCache().clear();
    durationCache().clear();
    sizeCache().clear();
}

}  // namespace reelmint
