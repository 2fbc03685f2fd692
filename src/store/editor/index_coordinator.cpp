#include "store/editor/index_coordinator.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "formats/media_formats.h"
#include "lib/abort.h"
#include "lib/async.h"
#include "preview/media_proxy.h"
#include "preview/resolve.h"
#include "tools/tool_context.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {

namespace {

// Lets the sets and maps below be searched with a string_view: a sweep looks up every
// clip's reference, and a std::string key per lookup would allocate ten thousand times.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

const std::string* textAt(const Json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool isPlaceholderRow(const Json& row) {
    const std::string* status = textAt(row, "status");
    return status && (*status == "generating" || *status == "failed");
}

bool wantsProxy(std::optional<MediaKind> kind, std::string_view source) {
    return kind == MediaKind::Video || (kind == MediaKind::Image && needsPreviewProxy(source));
}

bool wantsTranscript(std::optional<MediaKind> kind) {
    return kind == MediaKind::Video || kind == MediaKind::Audio;
}

enum SourcePass : std::uint8_t {
    PROXY_WANTED = 1,
    TRANSCRIPT_WANTED = 2,
    PROXY_QUEUED = 4,
    TRANSCRIPT_QUEUED = 8,
};

}  // namespace

struct IndexCoordinator::State : std::enable_shared_from_this<IndexCoordinator::State> {
    ProjectStorePtr store;
    std::function<std::shared_ptr<CommandRunner>()> makeRunner;
    std::function<void()> onProxyReady;
    std::function<void(bool)> setImporting;

    std::deque<std::string> proxyQueue;
    std::deque<std::string> transcriptQueue;
    TextSet queuedProxy;
    TextSet queuedTranscript;
    std::vector<std::pair<IndexPass, std::string>> order;
    bool running = false;
    bool disposed = false;
    AbortController abort;

    // The catalogue the last sweep read, and what the sweeps take from it.
    CataloguePtr catalogue;
    bool catalogueKnown = false;
    TextMap pathOfId;
    TextSet placeholders;
    // The tracks the last sweep went through against that catalogue: a track is immutable,
    // so one seen before has nothing new to give until the catalogue changes.
    std::vector<TrackPtr> sweptTracks;
    std::unordered_set<const Track*> swept;
    // What each source needs and what of it is queued (SourcePass bits), so a clip costs one
    // lookup once its source is known.
    std::unordered_map<std::string, std::uint8_t, TextHash, std::equal_to<>> passes;

    void enqueue(IndexPass pass, std::string_view source);
    void startDrain();
    // Takes `read` as the catalogue; true when it differs from the one before.
    bool useCatalogue(const CataloguePtr& read);
};

namespace {

using StatePtr = std::shared_ptr<IndexCoordinator::State>;

// Ends a drain however it ends: the overlay it switched on goes off, and a later queueing
// may start a new drain.
class DrainEnd {
public:
    DrainEnd(StatePtr state, const bool& overlayOn) : state_(std::move(state)), on_(overlayOn) {}
    ~DrainEnd() {
        state_->running = false;
        if (!on_ || !state_->setImporting) return;
        try {
            state_->setImporting(false);
        } catch (...) {
            reportUnhandledException(std::current_exception());
        }
    }
    DrainEnd(const DrainEnd&) = delete;
    DrainEnd& operator=(const DrainEnd&) = delete;

private:
    StatePtr state_;
    const bool& on_;
};

QCoro::Task<void> proxyJob(StatePtr s, std::shared_ptr<CommandRunner> runner, std::string source,
                           bool* overlayOn) {
    std::function<void()> onTranscode = [s, overlayOn] {
        if (*overlayOn || s->disposed) return;
        *overlayOn = true;
        if (s->setImporting) s->setImporting(true);
    };
    auto processing = processImportedMedia(s->store, std::move(runner), std::move(source),
                                           std::move(onTranscode), s->abort.signal());
    const bool made = co_await std::move(processing);
    if (!made || s->disposed) co_return;
    clearSourceUrlCache();
    if (s->onProxyReady) s->onProxyReady();
}

QCoro::Task<void> transcriptJob(StatePtr s, std::shared_ptr<CommandRunner> runner,
                                std::string source) {
    auto ctx = std::make_shared<ClientToolContext>();
    ctx->store = s->store;
    ctx->runner = runner;
    ctx->baseRunner = runner;
    ctx->signal = s->abort.signal();
    auto ensuring = ensureTranscript(std::move(ctx), std::move(source));
    co_await std::move(ensuring);
}

QCoro::Task<void> drain(StatePtr s) {
    if (s->disposed) {
        s->running = false;
        co_return;
    }
    std::shared_ptr<CommandRunner> runner;
    try {
        if (s->makeRunner) runner = s->makeRunner();
    } catch (...) {
        // No outside programs here: indexing exists only where they run.
    }
    if (!runner) {
        s->running = false;
        co_return;
    }
    bool overlayOn = false;
    const DrainEnd end(s, overlayOn);
    while (!s->disposed) {
        const bool proxy = !s->proxyQueue.empty();
        std::deque<std::string>& queue = proxy ? s->proxyQueue : s->transcriptQueue;
        if (queue.empty()) break;
        std::string source = std::move(queue.front());
        queue.pop_front();
        try {
            if (proxy) {
                auto job = proxyJob(s, runner, std::move(source), &overlayOn);
                co_await std::move(job);
            } else {
                auto job = transcriptJob(s, runner, std::move(source));
                co_await std::move(job);
            }
        } catch (...) {
            // Best effort: the asset is skipped for the rest of this open.
        }
    }
}

}  // namespace

void IndexCoordinator::State::enqueue(IndexPass pass, std::string_view source) {
    TextSet& queued = pass == IndexPass::Proxy ? queuedProxy : queuedTranscript;
    if (queued.find(source) != queued.end()) return;
    std::string text(source);
    queued.insert(text);
    order.emplace_back(pass, text);
    (pass == IndexPass::Proxy ? proxyQueue : transcriptQueue).push_back(std::move(text));
    startDrain();
}

void IndexCoordinator::State::startDrain() {
    if (running || disposed) return;
    running = true;
    // On the next turn of the event loop, so a sweep queues everything it found before the
    // first job starts, and no job runs inside the caller's own code.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [self = shared_from_this()] { fireAndForget(drain(self)); });
}

bool IndexCoordinator::State::useCatalogue(const CataloguePtr& read) {
    if (catalogueKnown && read == catalogue) return false;
    catalogue = read;
    catalogueKnown = true;
    pathOfId.clear();
    placeholders.clear();
    if (!read) return true;
    for (const Json& row : read->rows()) {
        const std::string* path = textAt(row, "path");
        if (!path) continue;
        if (isPlaceholderRow(row)) placeholders.insert(*path);
        const std::string* id = textAt(row, "id");
        if (id && !id->empty()) pathOfId.emplace(*id, *path);  // the first row of an id wins
    }
    return true;
}

namespace {

QCoro::Task<void> sweepState(StatePtr s, TimelinePtr timeline) {
    if (s->disposed) co_return;
    CataloguePtr catalogue;
    try {
        catalogue = co_await s->store->currentCatalogue();
    } catch (...) {
        // Unreadable: references are used as given.
    }
    if (s->disposed) co_return;
    const bool newCatalogue = s->useCatalogue(catalogue);

    if (timeline) {
        if (newCatalogue) s->swept.clear();
        for (const TrackPtr& track : timeline->tracks()) {
            if (s->swept.contains(track.get())) continue;
            for (const ClipPtr& clip : track->clips()) {
                if (clip->kind() == "text") continue;
                const Json* ref = clip->find("media_ref");
                if (!ref || !ref->is_string()) continue;
                const std::string& mediaRef = ref->get_ref<const std::string&>();
                if (mediaRef.empty()) continue;
                // A bare library id has no extension: its row's path names the file.
                const auto row = s->pathOfId.find(std::string_view(mediaRef));
                const std::string& source = row != s->pathOfId.end() ? row->second : mediaRef;
                if (!s->placeholders.empty() &&
                    s->placeholders.find(std::string_view(source)) != s->placeholders.end())
                    continue;
                auto known = s->passes.find(std::string_view(source));
                if (known == s->passes.end()) {
                    const std::optional<MediaKind> kind = kindOf(source);
                    const std::uint8_t wanted = (wantsProxy(kind, source) ? PROXY_WANTED : 0) |
                                                (wantsTranscript(kind) ? TRANSCRIPT_WANTED : 0);
                    known = s->passes.emplace(source, wanted).first;
                }
                std::uint8_t& bits = known->second;
                if ((bits & PROXY_WANTED) && !(bits & PROXY_QUEUED) && clip->kind() != "audio") {
                    s->enqueue(IndexPass::Proxy, source);
                    bits |= PROXY_QUEUED;
                }
                if ((bits & TRANSCRIPT_WANTED) && !(bits & TRANSCRIPT_QUEUED)) {
                    s->enqueue(IndexPass::Transcript, source);
                    bits |= TRANSCRIPT_QUEUED;
                }
            }
        }
        s->sweptTracks = timeline->tracks();
        s->swept.clear();
        for (const TrackPtr& track : s->sweptTracks) s->swept.insert(track.get());
    }

    // Every row, placed or not, so the whole library becomes searchable. A catalogue the
    // last sweep already went through has nothing new to give.
    if (!newCatalogue || !catalogue) co_return;
    for (const Json& row : catalogue->rows()) {
        if (isPlaceholderRow(row)) continue;
        const std::string* path = textAt(row, "path");
        if (path && !path->empty() && wantsTranscript(kindOf(*path)))
            s->enqueue(IndexPass::Transcript, *path);
    }
}

}  // namespace

IndexCoordinator::IndexCoordinator(ProjectStorePtr store,
                                   std::function<std::shared_ptr<CommandRunner>()> makeRunner,
                                   std::function<void()> onProxyReady,
                                   std::function<void(bool)> setImporting)
    : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
    state_->makeRunner = std::move(makeRunner);
    state_->onProxyReady = std::move(onProxyReady);
    state_->setImporting = std::move(setImporting);
}

IndexCoordinator::~IndexCoordinator() {
    dispose();
}

QCoro::Task<void> IndexCoordinator::sweep(TimelinePtr timeline) {
    return sweepState(state_, std::move(timeline));
}

void IndexCoordinator::indexSource(std::string source) {
    if (state_->disposed || source.empty()) return;
    const std::optional<MediaKind> kind = kindOf(source);
    if (wantsProxy(kind, source)) state_->enqueue(IndexPass::Proxy, source);
    if (wantsTranscript(kind)) state_->enqueue(IndexPass::Transcript, source);
}

void IndexCoordinator::dispose() {
    State& s = *state_;
    if (s.disposed) return;
    s.disposed = true;
    s.proxyQueue.clear();
    s.transcriptQueue.clear();
    s.abort.abort("the project's indexing was stopped");
}

std::vector<std::pair<IndexPass, std::string>> IndexCoordinator::queued() const {
    return state_->order;
}

}  // namespace reelmint
