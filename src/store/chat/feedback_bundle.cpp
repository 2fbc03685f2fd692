/*
 * Gathers the conversation, the project's two small state files and the timeline into one feedback
 * bundle, then sheds parts until the serialised text fits the limit. The state files are read
 * first, one after the other, through the store; the timeline's conversion and the measuring then
 * run together in the pool. A part that is absent or dropped is left unset, so a partial bundle is
 * a normal result.
 */
#include "store/chat/feedback_bundle.h"

#include <optional>
#include <string>

#include "lib/async.h"
#include "lib/paths.h"
#include "lib/text.h"

namespace reelmint {
namespace {

// Any failure, whether in reading or parsing, becomes nullopt, so one bad file costs the report
// only that file. The parameters are taken by value because the coroutine frame must keep them
// across the await.
QCoro::Task<std::optional<Json>> readManifest(ProjectStorePtr store, std::string name) {
    try {
        auto reading = store->readText(joinPath(store->projectDir(), INTERNAL_DIR, name));
        const std::string text = co_await std::move(reading);
        co_return parseJson(text);
    } catch (...) {
        co_return std::nullopt;
    }
}

std::size_t textLength(const FeedbackBundle& bundle) {
    Json out = Json::object();
    if (bundle.transcript) out["transcript"] = *bundle.transcript;
    if (bundle.timeline) out["timeline"] = *bundle.timeline;
    if (bundle.manifests) out["manifests"] = *bundle.manifests;
    return utf16Length(toJsonText(out, 0));
}

// Parts go in a fixed order, measured again after each drop: manifests, then timeline, then the
// front of the transcript.
FeedbackBundle capped(FeedbackBundle bundle) {
    if (textLength(bundle) <= feedback::MAX_BYTES) return bundle;
    bundle.manifests.reset();
    if (textLength(bundle) <= feedback::MAX_BYTES) return bundle;
    bundle.timeline.reset();
    if (textLength(bundle) <= feedback::MAX_BYTES) return bundle;
    if (bundle.transcript && bundle.transcript->is_array() &&
        bundle.transcript->size() > feedback::KEPT_REQUESTS) {
        Json& list = *bundle.transcript;
        // The size check above keeps this iterator arithmetic in range; a list three longer than
        // KEPT_REQUESTS loses its first three entries.
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(feedback::KEPT_REQUESTS));
    }
    return bundle;
}

}  // namespace

QCoro::Task<FeedbackBundle> buildFeedbackBundle(ProjectStorePtr store, Json transcript,
                                                TimelinePtr timeline) {
    FeedbackBundle bundle;
    bundle.transcript = std::move(transcript);
    if (store) {
        Json manifests = Json::object();
        const std::optional<Json> project = co_await readManifest(store, "project.json");
        if (project) manifests["project"] = *project;
        const std::optional<Json> library = co_await readManifest(store, "library.json");
        if (library) manifests["library"] = *library;
        if (!manifests.empty()) bundle.manifests = std::move(manifests);
    }
    try {
        // The whole text is measured off the main thread: a long conversation with its
        // checkpoints runs to megabytes.
        auto shedding = [bundle = std::move(bundle), timeline]() mutable {
            if (timeline) bundle.timeline = timeline->toJson();
            return capped(std::move(bundle));
        };
        FeedbackBundle result = co_await runInPool(std::move(shedding));
        co_return result;
    } catch (...) {
        // Only a value nested too deep to write lands here: the report goes without its
        // snapshot rather than not at all.
        co_return FeedbackBundle{};
    }
}

}  // namespace reelmint
