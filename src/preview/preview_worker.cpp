/*
 * Turns a timeline and a playback time into composited preview frames, and answers requests for
 * captures and caption textures. Messages mostly just change the shared State: a render stores the
 * timeline and starts loads, a seek stores a time. A tick then builds the scene, pumps decoders,
 * uploads changed video frames, asks for missing captions and draws only if something changed.
 * Loads finish asynchronously and write back only if their generation is still current. Nothing is
 * drawn until init has made the renderer and a render has brought a timeline with a canvas.
 */
#include "preview/preview_worker.h"

#include <QLoggingCategory>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "preview/loader.h"
#include "preview/preview_client.h"
#include "preview/preview_renderer.h"
#include "preview/text.h"
#include "preview/video_source.h"

namespace reelmint {

namespace {

using Clock = std::chrono::steady_clock;

// Bound on the longer side of a capture whose request names no edge; a 1920x1080 frame then comes
// out at 480x270.
constexpr int DEFAULT_CAPTURE_EDGE = 480;

// The line goes through "%s" because it may hold a source name, whose percent signs would
// otherwise be read as format directives.
void warn(const std::string& line) {
    qWarning("%s", line.c_str());
}

// The texture key of the `instance`th visible layer of `source` (0 is the source itself).
std::string instanceKey(const std::string& source, int instance) {
    // The NUL keeps instance keys apart from real source names: instance 1 of "clip" is "clip",
    // NUL, "1", which a source called "clip1" can't collide with.
    if (instance == 0) return source;
    std::string key = source;
    key.push_back('\0');
    key += std::to_string(instance);
    return key;
}

// Whether `key` is `source`'s texture or one of its instances'.
bool keyOfSource(const std::string& key, const std::string& source) {
    // A prefix match alone would let "clip" claim the textures of "clip2", so the next character
    // must be the NUL separator or the key must end there.
    return key.size() >= source.size() && key.compare(0, source.size(), source) == 0 &&
           (key.size() == source.size() || key[source.size()] == '\0');
}

std::string errorText(const std::exception& e) {
    return std::string("Error: ") + e.what();
}

}  // namespace

// Held by shared_ptr so that the load coroutines can keep a weak_ptr across their suspension: a
// load that ends after the worker is gone fails to lock it and stops.
struct PreviewWorker::State : std::enable_shared_from_this<PreviewWorker::State> {
    struct Video {
        std::shared_ptr<VideoSource> source;
        std::optional<std::int64_t> uploaded{};  // timestamp of the frame in the texture
        bool ready = false;                      // its index was read: it decodes here
        bool active = false;                     // pumped since it last went idle
    };
    // Entered when a load starts, not when it succeeds, so repeated renders with the same url
    // don't start a second load.
    struct Prepared {
        std::string url;
        std::uint64_t generation = 0;  // tells a load of this preparation from older ones
    };
    struct Text {
        // The amount this caption added to textBytes, kept so that dropping it subtracts exactly
        // the same number.
        std::size_t bytes = 0;
        Clock::time_point lastDrawn;
        // Value of ticks at the last draw or upload. It shields captions of the current tick from
        // trimming and breaks ties between equal times.
        std::uint64_t lastTick = 0;
    };

    PreviewPortPtr port;
    PreviewWorkerDeps deps;
    std::unique_ptr<PreviewRenderer> renderer;
    SceneCache scenes;
    std::map<std::string, AssetDims, std::less<>> dims;
    std::map<std::string, Video> videos;  // by texture key
    std::map<std::string, Prepared> prepared;
    // Sources whose video could not be decoded. They stay prepared, so they are tried again only
    // after a release, such as the one a changed url causes.
    std::set<std::string> failed;
    TimelinePtr timeline;
    std::map<std::string, std::string> urls;
    double time = 0;
    bool dirty = true;
    // NaN compares unequal to every time, so the first step counts as a time change.
    double lastTime = std::numeric_limits<double>::quiet_NaN();
    TimelinePtr lastTimeline;
    TimelinePtr failedTimeline;  // the last timeline whose tick failure was logged
    // The last value posted, so that only changes are announced.
    bool stalled = false;
    // Captions asked for and not yet answered; keeps each tick from posting the same request
    // again.
    std::set<std::string> textPending;
    std::map<std::string, Text> texts;
    std::size_t textBytes = 0;
    std::size_t peakTextBytes = 0;
    std::uint64_t ticks = 0;
    std::uint64_t generations = 0;
    std::unique_ptr<QTimer> timer;

    ~State() {
        // The timer goes first because its callback holds a raw pointer to this state.
        timer.reset();
        for (auto& [key, video] : videos) video.source->close();
        videos.clear();
        renderer.reset();
    }

    Clock::time_point now() const { return deps.now ? deps.now() : Clock::now(); }
    std::shared_ptr<VideoSource> openVideo(const std::string& url) const {
        return deps.openVideo ? deps.openVideo(url) : std::make_shared<VideoSource>(url);
    }
    bool canDraw() const { return renderer && timeline && timeline->canvas().is_object(); }
    bool current(const std::string& source, std::uint64_t generation) const {
        const auto it = prepared.find(source);
        return it != prepared.end() && it->second.generation == generation;
    }

    void init(QOffscreenSurface* surface);
    void render(PreviewRender message);
    void capture(const PreviewCapture& message);
    void textBitmap(PreviewTextBitmap message);

    void prepareSources();
    void release(const std::string& source, bool forgetSize);
    void tick();
    void step();
    void dropText(const std::vector<std::string>& keys);
    void trimTexts(std::size_t incoming = 0);
};

namespace {

// The strings are taken by value because the coroutine outlives its caller's frame once it
// suspends. The state is locked only after the await, so a slow load doesn't keep the worker
// alive.
QCoro::Task<void> loadStill(std::weak_ptr<PreviewWorker::State> weak, std::string source,
                            std::string url, std::uint64_t generation) {
    std::optional<LoadedImage> image;
    try {
        auto load = loadImage(url);
        LoadedImage loaded = co_await std::move(load);
        image = std::move(loaded);
    } catch (const std::exception&) {
    }
    const std::shared_ptr<PreviewWorker::State> s = weak.lock();
    // Re-prepared from another file or released meanwhile: this picture is stale.
    if (!s || !s->current(source, generation)) co_return;
    try {
        // A failed load is handled here, after the staleness test, so an outdated load that fails
        // neither logs nor erases the newer entry.
        if (!image || !image->bitmap || !s->renderer) throw std::runtime_error("no picture");
        const VideoFrame& bitmap = *image->bitmap;
        s->renderer->setTexture(source, bitmap.data(), bitmap.width(), bitmap.height(),
                                bitmap.stride());
    } catch (const std::exception&) {
        warn("[preview] image load failed: " + source);
        s->prepared.erase(source);  // the next "render" tries again
        co_return;
    }
    // The size used for layout comes from the image's dims, not from the width and height of the
    // uploaded bitmap.
    const AssetDims size{static_cast<double>(image->dims.w), static_cast<double>(image->dims.h)};
    s->dims[source] = size;
    s->port->post(PreviewDims{source, size.w, size.h});
    s->dirty = true;
}

// Waits until the video can report its size, then lets step use it. An exception and a missing
// size both count as undecodable. Unlike a failed still, the prepared entry stays, so the next
// render with the same url doesn't try again.
QCoro::Task<void> awaitVideo(std::weak_ptr<PreviewWorker::State> weak, std::string source,
                             std::shared_ptr<VideoSource> video, std::uint64_t generation) {
    bool ready = true;
    try {
        auto whenReady = video->whenReady();
        co_await std::move(whenReady);
    } catch (const std::exception&) {
        ready = false;
    }
    const std::shared_ptr<PreviewWorker::State> s = weak.lock();
    if (!s || !s->current(source, generation)) co_return;
    const std::optional<FrameDims> size = ready ? video->dims() : std::nullopt;
    if (!size) {
        warn("[preview] video not decodable (needs an H.264 proxy?): " + source);
        s->failed.insert(source);
        co_return;
    }
    if (const auto slot = s->videos.find(source); slot != s->videos.end())
        slot->second.ready = true;
    s->dims[source] = {static_cast<double>(size->w), static_cast<double>(size->h)};
    s->port->post(PreviewDims{source, static_cast<double>(size->w), static_cast<double>(size->h)});
    s->dirty = true;
}

}  // namespace

void PreviewWorker::State::init(QOffscreenSurface* surface) {
    // A repeated init does nothing once a renderer exists. After a failure renderer stays null, so
    // a later init can try again.
    if (renderer) return;
    try {
        renderer = std::make_unique<PreviewRenderer>(surface);
    } catch (const std::exception& e) {
        port->post(PreviewError{e.what()});
        return;
    }
    // Without runLoop no timer is made and the owner drives the worker through tick().
    if (!deps.runLoop || timer) return;
    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(PREVIEW_TICK);
    QObject::connect(timer.get(), &QTimer::timeout, [this] { tick(); });
    timer->start();
}

// Only records the state and starts loads; the drawing happens in a later tick. The members are
// set first because prepareSources reads them.
void PreviewWorker::State::render(PreviewRender message) {
    timeline = std::move(message.timeline);
    urls = std::move(message.urls);
    time = message.time;
    prepareSources();
}

void PreviewWorker::State::prepareSources() {
    const std::vector<TimelineSource> sources = timelineSourceKinds(timeline);
    std::set<std::string> named;
    for (const TimelineSource& entry : sources) {
        const std::string& source = entry.source;
        // Recorded before the url test, so a source whose url is missing from this message is not
        // released below and keeps what it has loaded.
        named.insert(source);
        const auto url = urls.find(source);
        if (url == urls.end()) continue;  // still resolving; a later "render" brings it
        if (const auto was = prepared.find(source); was != prepared.end()) {
            if (was->second.url == url->second) continue;
            // A new file (a proxy landed, a relink): a fresh load and a fresh verdict.
            release(source, true);
        }
        // Example: a load started as generation 3 is still running when a relink makes generation
        // 4. When it ends, current() compares 3 with 4 and its result is dropped.
        const std::uint64_t generation = ++generations;
        prepared[source] = {url->second, generation};
        std::weak_ptr<State> weak = weak_from_this();
        if (entry.kind == "image") {
            fireAndForget(loadStill(weak, source, url->second, generation));
        } else {
            std::shared_ptr<VideoSource> video = openVideo(url->second);
            // The entries in prepared and videos must exist before the coroutine starts, since it
            // looks both up and could get there without suspending.
            videos[source] = Video{video};
            fireAndForget(awaitVideo(weak, source, std::move(video), generation));
        }
    }
    // What this timeline no longer uses holds no decoder or texture; sizes stay known.
    std::vector<std::string> gone;
    // Collected first because release erases from prepared, which would invalidate the iterator of
    // this loop.
    for (const auto& [source, entry] : prepared)
        if (!named.contains(source)) gone.push_back(source);
    for (const std::string& source : gone) release(source, false);
}

// Undoes a preparation: closes the decoders of the source and of its extra instances, drops their
// textures and clears the failed verdict. Erasing the prepared entry also makes loads still under
// way stale. forgetSize is for a changed file, whose old dimensions may no longer hold.
void PreviewWorker::State::release(const std::string& source, bool forgetSize) {
    for (auto it = videos.begin(); it != videos.end();) {
        if (keyOfSource(it->first, source)) {
            it->second.source->close();
            it = videos.erase(it);
        } else {
            ++it;
        }
    }
    if (renderer)
        renderer->dropTextures([&](const std::string& key) { return keyOfSource(key, source); });
    prepared.erase(source);
    failed.erase(source);
    if (forgetSize) dims.erase(source);
    dirty = true;
}

void PreviewWorker::State::tick() {
    if (!canDraw()) return;
    // Advanced before step, so captions marked during this tick carry a number no earlier one has.
    ++ticks;
    try {
        step();
    } catch (const std::exception& e) {
        // Logged once per timeline; a scene that fails on every tick would otherwise flood the log
        // at the timer's rate.
        if (failedTimeline != timeline) {
            failedTimeline = timeline;
            warn(std::string("[preview] frame failed: ") + e.what());
        }
    }
}

void PreviewWorker::State::step() {
    // Reasons to draw known up front; a newly uploaded video frame below adds another.
    bool redraw = dirty || time != lastTime || timeline != lastTimeline;
    dirty = false;
    lastTime = time;
    lastTimeline = timeline;

    Scene scene = buildScene(scenes, timeline, time, dims);

    std::set<std::string> visible;
    std::map<std::string, int> instances;
    bool starving = false;
    for (Layer& layer : scene.layers) {
        if (layer.kind != "video") continue;
        const std::string source = layer.source;
        // Layers of one source may show different times, so each gets its own decoder and texture.
        // Two layers of "a.mp4" get instances 0 and 1, numbered in scene order.
        const int instance = instances[source]++;
        const std::string key = instanceKey(source, instance);
        // The layer is pointed at its instance's texture, since the renderer finds textures by
        // this key.
        layer.source = key;
        visible.insert(key);
        // Only a source known to decode is waited for: one still reading its index may turn
        // out undecodable, and one without a file in this render is offline.
        const bool online = urls.contains(source) && !failed.contains(source);
        auto it = videos.find(key);
        if (it == videos.end() && instance > 0 && online) {
            if (const auto first = videos.find(source);
                first != videos.end() && first->second.ready) {
                const std::string& url = first->second.source->url();
                std::shared_ptr<VideoSource> video = openVideo(url);
                // Marked ready at once because the first instance has already shown that the file
                // decodes. Until this decoder delivers a frame, the layer counts as starving.
                it = videos.emplace(key, Video{std::move(video), std::nullopt, true}).first;
            }
        }
        if (it == videos.end() || !online || !it->second.ready) continue;
        Video& video = it->second;
        video.active = true;
        // Done on every tick, even with the time standing still, so a closer frame decoded later
        // still replaces the one on screen.
        video.source->pump(layer.sourceTime);
        const VideoFramePtr frame = video.source->nearestFrame(layer.sourceTime);
        if (!frame) {
            starving = true;
            continue;
        }
        // An empty uploaded differs from any timestamp, so the first frame always goes up. A frame
        // already in the texture, say 40000 against 40000, costs neither an upload nor a redraw.
        if (video.uploaded != frame->timestampUs()) {
            renderer->setTexture(key, frame->data(), frame->width(), frame->height(),
                                 frame->stride());
            video.uploaded = frame->timestampUs();
            redraw = true;
        }
    }
    if (starving != stalled) {
        stalled = starving;
        port->post(PreviewStalled{stalled});
    }
    // Decoders out of view are idled but stay open until release. Clearing uploaded makes the
    // layer upload again when it returns.
    for (auto& [key, video] : videos) {
        if (visible.contains(key) || !video.active) continue;
        video.source->idle();
        video.active = false;
        video.uploaded.reset();
    }

    const Clock::time_point at = now();
    std::vector<Layer> captions;
    for (const TextLayer& text : scene.textLayers) {
        std::string key = textKey(text);
        const auto it = texts.find(key);
        if (it == texts.end()) {
            // insert reports true only for a new key, so one request goes out per missing caption.
            // This draw goes on without it; textBitmap sets dirty when the picture arrives.
            if (textPending.insert(key).second) port->post(PreviewNeedText{key, text});
            continue;
        }
        // Marked even if this tick ends up not drawing, so a caption on a paused frame doesn't age
        // out.
        it->second.lastDrawn = at;
        it->second.lastTick = ticks;
        captions.push_back(textLayerToImageLayer(text, std::move(key)));
    }
    // Comes after the marking above and before the early return, so idle captions are freed even
    // while nothing is redrawn.
    trimTexts();

    if (!redraw) return;
    Scene draw;
    draw.width = scene.width;
    draw.height = scene.height;
    draw.time = scene.time;
    draw.layers = std::move(scene.layers);
    draw.layers.insert(draw.layers.end(), std::make_move_iterator(captions.begin()),
                       std::make_move_iterator(captions.end()));
    // Captions follow the media, so one of equal z draws above.
    std::stable_sort(draw.layers.begin(), draw.layers.end(),
                     [](const Layer& a, const Layer& b) { return a.z < b.z; });
    renderer->render(draw);
    // The image is stored before the message is posted, so whoever reacts to the message finds the
    // frame there.
    port->frames().put(renderer->readImage());
    port->post(PreviewRendered{time});
}

// Keeps textBytes, texts and the renderer's textures in step; captions should be removed through
// here. Keys without an entry leave the byte count alone.
void PreviewWorker::State::dropText(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    const std::set<std::string> dropped(keys.begin(), keys.end());
    for (const std::string& key : dropped) {
        const auto it = texts.find(key);
        if (it == texts.end()) continue;
        textBytes -= it->second.bytes;
        texts.erase(it);
    }
    if (renderer)
        renderer->dropTextures([&](const std::string& key) { return dropped.contains(key); });
}

// Releases caption textures not drawn for a while, then the least recently drawn until
// `incoming` more bytes fit the budget; never one drawn in this tick.
void PreviewWorker::State::trimTexts(std::size_t incoming) {
    const Clock::time_point at = now();
    std::vector<std::string> idle;
    std::vector<std::pair<std::pair<Clock::time_point, std::uint64_t>, std::string>> byAge;
    for (const auto& [key, text] : texts) {
        if (text.lastTick == ticks) continue;
        if (at - text.lastDrawn >= TEXT_TEXTURE_IDLE)
            idle.push_back(key);
        else
            byAge.push_back({{text.lastDrawn, text.lastTick}, key});
    }
    // Runs before the budget test, so the bytes it frees count towards the room needed.
    dropText(idle);
    if (textBytes + incoming <= TEXT_TEXTURE_BUDGET) return;
    std::sort(byAge.begin(), byAge.end());
    std::vector<std::string> oldest;
    // With a budget of 100, 90 bytes held and 30 incoming, the start is 120. Dropping captions of
    // 15 and 10 gives 105, then 95, and the loop stops. If only captions of this tick remain, the
    // total may stay above the budget.
    std::size_t bytes = textBytes + incoming;
    for (const auto& [age, key] : byAge) {
        if (bytes <= TEXT_TEXTURE_BUDGET) break;
        bytes -= texts.at(key).bytes;
        oldest.push_back(key);
    }
    dropText(oldest);
}

void PreviewWorker::State::textBitmap(PreviewTextBitmap message) {
    // Cleared before the checks, so an empty answer doesn't block the key: the next tick that
    // shows the caption asks again.
    textPending.erase(message.key);
    if (!message.bitmap || message.bitmap->isNull() || !renderer) return;
    const QImage bitmap = message.bitmap->convertToFormat(QImage::Format_RGBA8888);
    // An older bitmap under this key is removed first; otherwise its bytes would stay in the total
    // after its entry is overwritten.
    dropText({message.key});
    // Four bytes per pixel, so 400x100 counts as 160000. The cast comes first so the product is
    // computed in size_t, not int.
    const std::size_t bytes = static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 4;
    // Makes room before the upload, so the old and new textures don't add up to a needless peak.
    trimTexts(bytes);
    renderer->setTexture(message.key, bitmap.constBits(), bitmap.width(), bitmap.height(),
                         static_cast<int>(bitmap.bytesPerLine()));
    // Counts as drawn now, so making room never throws out what was just asked for.
    texts[message.key] = Text{bytes, now(), ticks};
    textBytes += bytes;
    peakTextBytes = std::max(peakTextBytes, textBytes);
    dirty = true;
}

void PreviewWorker::State::capture(const PreviewCapture& message) {
    // Each path through here posts one reply with the request's id, so the asker isn't left
    // waiting.
    if (!canDraw()) {
        port->post(PreviewCaptured{message.requestId, std::nullopt,
                                   std::string("Error: nothing to render yet")});
        return;
    }
    // The capture reads the framebuffer, so it follows a draw of the current state.
    dirty = true;
    tick();
    try {
        QByteArray bytes = renderer->captureJpeg(message.maxEdge.value_or(DEFAULT_CAPTURE_EDGE));
        port->post(PreviewCaptured{message.requestId, std::move(bytes), std::nullopt});
    } catch (const std::exception& e) {
        port->post(PreviewCaptured{message.requestId, std::nullopt, errorText(e)});
    }
}

PreviewWorker::PreviewWorker(PreviewPortPtr port, PreviewWorkerDeps deps)
    : state_(std::make_shared<State>()) {
    state_->port = std::move(port);
    state_->deps = std::move(deps);
}

PreviewWorker::~PreviewWorker() = default;

void PreviewWorker::receive(PreviewInbound message) {
    State& s = *state_;
    std::visit(
        [&](auto&& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, PreviewInit>) {
                s.init(m.surface);
            } else if constexpr (std::is_same_v<T, PreviewRender>) {
                s.render(std::move(m));
            } else if constexpr (std::is_same_v<T, PreviewSeek>) {
                // No dirty flag is needed: the next tick sees that time differs from lastTime.
                // Several seeks between two ticks cost one draw, of the last time.
                s.time = m.time;
            } else if constexpr (std::is_same_v<T, PreviewCapture>) {
                s.capture(m);
            } else {
                // Takes every alternative not named above, so a new message type needs its own
                // branch before this one.
                s.textBitmap(std::move(m));
            }
        },
        std::move(message));
}

void PreviewWorker::tick() {
    state_->tick();
}

std::size_t PreviewWorker::textTextureBytes() const {
    return state_->textBytes;
}

std::size_t PreviewWorker::peakTextTextureBytes() const {
    return state_->peakTextBytes;
}

// Counts extra instances and idled decoders too, since both stay in the map until their source is
// released.
std::size_t PreviewWorker::videoSources() const {
    return state_->videos.size();
}

bool PreviewWorker::looping() const {
    return state_->timer && state_->timer->isActive();
}

PreviewWorkerFactory previewWorkerFactory(PreviewWorkerDeps deps) {
    // deps is copied into each worker rather than moved, so the factory can be called more than
    // once.
    return [deps = std::move(deps)](PreviewPortPtr port) -> std::unique_ptr<PreviewWorkerBody> {
        return std::make_unique<PreviewWorker>(std::move(port), deps);
    };
}

}  // namespace reelmint
