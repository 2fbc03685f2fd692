/*
 * Keeps the main thread's side of the preview: timeline and playhead calls go out as messages to
 * the worker, and what the worker posts comes back through the port to handle(). A shared State
 * holds what the coroutines need, so a resolve or a caption still in flight can outlast the client
 * and finds `disposed` set. Each new snapshot takes a token, resolves its sources and posts a
 * render only if that token is still the latest. A capture waits under its request id until the
 * answer, the timeout or dispose settles it, whichever comes first.
 */
#include "preview/preview_client.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QOffscreenSurface>
#include <QString>
#include <QTimer>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "lib/async.h"
#include "preview/asset_dims.h"
#include "preview/decode_pool.h"
#include "preview/fonts.h"
#include "preview/preview_renderer.h"
#include "preview/preview_worker.h"
#include "preview/preview_worker_thread.h"
#include "preview/resolve.h"
#include "preview/text.h"
#include "timeline/edit/media_kind.h"

namespace reelmint {

// A source is marked as seen only after its clip passes the kind test, so a clip of another kind
// never claims it. With clips a (video), b (image), a (image) the result is a as video, then b.
std::vector<TimelineSource> timelineSourceKinds(const TimelinePtr& timeline) {
    std::vector<TimelineSource> out;
    if (!timeline) return out;
    std::unordered_set<std::string> seen;
    for (const TrackPtr& track : timeline->tracks()) {
        for (const ClipPtr& clip : track->clips()) {
            if (clip->kind() == "audio" || clip->kind() == "text") continue;
            const Json* ref = clip->find("media_ref");
            if (!ref || !ref->is_string()) continue;
            const std::string& source = ref->get_ref<const std::string&>();
            if (source.empty()) continue;
            const std::string_view kind = clipKind(*clip);
            if (kind != "image" && kind != "video") continue;
            if (seen.insert(source).second) out.push_back({source, kind});
        }
    }
    return out;
}

std::vector<std::string> timelineSources(const TimelinePtr& timeline) {
    std::vector<std::string> out;
    for (TimelineSource& entry : timelineSourceKinds(timeline))
        out.push_back(std::move(entry.source));
    return out;
}

std::string unresolvedSourceWarning(std::string_view source) {
    return "[preview] timeline source did not resolve to a file: " + std::string(source);
}

// Held by shared_ptr in the client and in each running coroutine; callbacks hold it weakly.
// Members that point back into the client, like `deps`, must be checked after every await.
struct PreviewClient::State {
    PreviewClientDeps* deps = nullptr;  // the client's; null once disposed
    QObject context;                    // main thread: the port's deliveries and the timers
    std::unique_ptr<PreviewWorkerThread> worker;
    std::shared_ptr<QOffscreenSurface> surface;
    PreviewPortPtr port;
    std::map<int, Deferred<std::optional<QByteArray>>> pending;
    int captureCounter = 0;
    ProjectStorePtr store;
    TimelinePtr lastTimeline;
    double latestTime = 0;
    std::uint64_t token = 0;
    bool disposed = false;

    void post(PreviewInbound message) {
        if (!disposed && worker) worker->post(std::move(message));
    }
    // An id that is no longer pending is ignored, so a timeout after the answer, or an answer
    // after the timeout, does nothing. The entry leaves the map before the resolve, so whatever
    // that sets off finds the map already updated.
    void settle(int requestId, std::optional<QByteArray> bytes) {
        const auto it = pending.find(requestId);
        if (it == pending.end()) return;
        Deferred<std::optional<QByteArray>> deferred = it->second;
        pending.erase(it);
        deferred.resolve(std::move(bytes));
    }
};

namespace {

QCoro::Task<void> resolveThenRender(std::shared_ptr<PreviewClient::State> state,
                                    TimelinePtr timeline, std::uint64_t token);
QCoro::Task<void> answerCaption(std::shared_ptr<PreviewClient::State> state, std::string key,
                                TextLayer layer);

}  // namespace

PreviewClient::PreviewClient(PreviewClientDeps deps)
    : deps_(std::move(deps)), state_(std::make_shared<State>()) {
    if (!deps_.createWorker) deps_.createWorker = previewWorkerFactory();
    state_->deps = &deps_;
    // On this, the application's thread, before any caption is drawn on the pool.
    loadBundledFonts();
    std::weak_ptr<State> weak = state_;
    // The port is owned by the State, so a strong pointer here would form a cycle and neither
    // would be freed. `this` is used only while `disposed` is false, which the destructor ends
    // through dispose().
    port_ = std::make_shared<PreviewPort>(&state_->context, [this, weak](PreviewOutbound m) {
        if (auto state = weak.lock(); state && !state->disposed) handle(std::move(m));
    });
    state_->port = port_;
    // Qt makes surfaces on the GUI thread only; the worker's context draws into it. Without
    // a GUI application there is none, and the worker reports that it cannot draw.
    std::shared_ptr<QOffscreenSurface> surface;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        surface = std::make_shared<QOffscreenSurface>();
        surface->setFormat(previewSurfaceFormat());
        surface->create();
    }
    state_->surface = surface;
    state_->worker = std::make_unique<PreviewWorkerThread>(deps_.createWorker, port_);
    // Posted from the constructor, so it is ahead of any render or seek. The message carries a
    // bare pointer; the State keeps the surface alive behind it.
    post(PreviewInit{surface.get()});
}

PreviewClient::~PreviewClient() {
    dispose();
}

void PreviewClient::post(PreviewInbound message) {
    state_->post(std::move(message));
}

// Snapshots are compared by pointer, not by content. If render(A, 1.0) is still resolving when
// render(A, 2.5) comes, the second call posts a seek and the later render message also carries
// 2.5.
void PreviewClient::render(TimelinePtr timeline, double time) {
    if (!timeline || state_->disposed) return;
    state_->latestTime = time;
    if (timeline == state_->lastTimeline) {
        post(PreviewSeek{time});
        return;
    }
    state_->lastTimeline = timeline;
    const std::uint64_t token = ++state_->token;
    fireAndForget(resolveThenRender(state_, std::move(timeline), token));
}

// Counts from the next new snapshot on: a resolve in flight holds its own pointer to the earlier
// store, and repeating the last snapshot only seeks.
void PreviewClient::setStore(ProjectStorePtr store) {
    state_->store = std::move(store);
}

// Reads the client's own members only before the first suspension; after the await it uses locals
// alone, so the client may be gone by then.
QCoro::Task<std::optional<QByteArray>> PreviewClient::capture(std::optional<int> maxEdge) {
    auto state = state_;
    if (state->disposed) co_return std::nullopt;
    const int requestId = ++state->captureCounter;
    Deferred<std::optional<QByteArray>> answer;
    state->pending.emplace(requestId, answer);
    state->post(PreviewCapture{requestId, maxEdge});
    std::weak_ptr<State> weak = state;
    // Bound to the State's context object, so the timer dies with the State. It holds the State
    // weakly and does not prolong its life by the length of the timeout.
    QTimer::singleShot(deps_.captureTimeout, &state->context, [weak, requestId] {
        if (auto s = weak.lock()) s->settle(requestId, std::nullopt);
    });
    std::optional<QByteArray> bytes = co_await answer;
    co_return bytes;
}

void PreviewClient::dispose() {
    State& s = *state_;
    if (s.disposed) return;
    // The new token and the flag both stop a resolve that resumes later. `deps` is cleared because
    // it points into the client, which may be destroyed right after this.
    ++s.token;
    s.disposed = true;
    s.deps = nullptr;
    port_->close();
    // Taken out of the map first, so code resumed by a resolve cannot disturb this loop through
    // settle().
    auto pending = std::move(s.pending);
    s.pending.clear();
    for (auto& [id, deferred] : pending) deferred.resolve(std::nullopt);
    // The surface outlives the worker's context and goes on this thread once that ended.
    std::shared_ptr<QOffscreenSurface> surface = std::move(s.surface);
    if (s.worker) s.worker->dispose([surface]() mutable { surface.reset(); });
}

// The message is held by value and visited as non-const, so its strings, layer and bytes can be
// moved out.
void PreviewClient::handle(PreviewOutbound message) {
    std::visit(
        [this](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, PreviewError>) {
                if (deps_.onError) deps_.onError(m.message);
            } else if constexpr (std::is_same_v<T, PreviewStalled>) {
                if (deps_.onStalled) deps_.onStalled(m.stalled);
            } else if constexpr (std::is_same_v<T, PreviewNeedText>) {
                fireAndForget(answerCaption(state_, std::move(m.key), std::move(m.layer)));
            } else if constexpr (std::is_same_v<T, PreviewDims>) {
                setAssetDims(m.source, AssetDims{m.w, m.h});
            } else if constexpr (std::is_same_v<T, PreviewCaptured>) {
                std::optional<QByteArray> bytes;
                if (m.bytes && !m.error) bytes = std::move(m.bytes);
                state_->settle(m.requestId, std::move(bytes));
            } else if constexpr (std::is_same_v<T, PreviewRendered>) {
                if (deps_.onRendered) deps_.onRendered(m.time);
            }
        },
        message);
}

std::unique_ptr<PreviewClient> createPreviewClient(PreviewClientDeps deps) {
    return std::make_unique<PreviewClient>(std::move(deps));
}

namespace {

using UrlList = std::vector<std::optional<std::string>>;

// Sends the render even when some sources fail. For sources {a, b} and a result holding one path,
// a gets its url, b gets a warning, and the worker still receives the timeline.
QCoro::Task<void> resolveThenRender(std::shared_ptr<PreviewClient::State> state,
                                    TimelinePtr timeline, std::uint64_t token) {
    std::vector<std::string> sources = timelineSources(timeline);
    UrlList found;
    const ProjectStorePtr store = state->store;
    const bool resolving = store && !sources.empty();
    if (resolving) {
        // A copy of the function, kept in the coroutine's frame, so it stays valid across the
        // await if the client goes meanwhile.
        auto resolve = state->deps && state->deps->resolve ? state->deps->resolve
                                                           : std::function(resolvePreviewUrls);
        try {
            QCoro::Task<UrlList> pass = resolve(store, sources);
            found = co_await std::move(pass);
        } catch (...) {
            found.clear();  // every source then goes unresolved, with its warning
        }
    }
    // A newer timeline or dispose took over meanwhile.
    if (state->token != token || state->disposed) co_return;
    std::map<std::string, std::string> urls;
    // Without a store nothing was looked up, so no source is reported as unresolved and the render
    // goes out with an empty map.
    if (resolving) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (i < found.size() && found[i])
                urls.emplace(sources[i], std::move(*found[i]));
            else
                qWarning().noquote() << QString::fromStdString(unresolvedSourceWarning(sources[i]));
        }
    }
    state->post(PreviewRender{std::move(timeline), state->latestTime, std::move(urls)});
}

// Waits for the fonts, draws on the pool, then answers. A failure on the way becomes an answer
// without a bitmap, so the worker hears back unless the client was disposed.
QCoro::Task<void> answerCaption(std::shared_ptr<PreviewClient::State> state, std::string key,
                                TextLayer layer) {
    std::optional<QImage> bitmap;
    try {
        if (state->deps && state->deps->fontsReady) {
            QCoro::Task<void> fonts = state->deps->fontsReady();
            co_await std::move(fonts);
        }
        // Checked again because dispose may have run during the wait for the fonts.
        if (state->deps) {
            std::function<std::optional<QImage>(const TextLayer&)> fn = state->deps->rasterize;
            if (!fn) fn = rasterizeText;
            // The job owns its function and layer, so the pool thread touches neither the State
            // nor the client.
            auto work = [fn = std::move(fn), layer = std::move(layer)] { return fn(layer); };
            QCoro::Task<std::optional<QImage>> drawn = runInPool(std::move(work), &decodePool());
            bitmap = co_await std::move(drawn);
        }
    } catch (...) {
        bitmap.reset();
    }
    if (bitmap && bitmap->isNull()) bitmap.reset();
    if (state->disposed) co_return;
    state->post(PreviewTextBitmap{std::move(key), std::move(bitmap)});
}

}  // namespace

}  // namespace reelmint
