#include "ui/media/clip_waveform.h"

#include <QFileInfo>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "lib/listeners.h"
#include "preview/audio/audio_limits.h"
#include "preview/audio/conform.h"
#include "preview/audio/pcm_decode.h"
#include "preview/resolve.h"

namespace reelmint {

namespace {

// The answers a running measurement owes, by window.
struct Waiting {
    Listeners<PeaksPtr> waiters;
};
std::map<std::string, std::shared_ptr<Waiting>>& inFlight() {
    static std::map<std::string, std::shared_ptr<Waiting>> map;
    return map;
}

// The peaks of the first channel of a decoded source.
PeaksPtr peaksOfPcm(const PcmPtr& pcm) {
    if (!pcm) return nullptr;
    std::vector<float> first;
    first.reserve(pcm->samples.size() / 2);
    for (std::size_t i = 0; i < pcm->samples.size(); i += 2)
        first.push_back(float(pcm->samples[i]) / 32768.0f);
    return std::make_shared<const Peaks>(computePeaks(first));
}

QCoro::Task<PeaksPtr> measure(ProjectStorePtr store, std::string source, double inSec,
                              double outSec) {
    if (const std::shared_ptr<CommandRunner> runner = previewRunner()) {
        // The window's own audio, cut by the queue every preview consumer shares.
        auto conforming = conformWindow({store, runner}, source, inSec, outSec);
        const std::optional<std::string> wav = co_await std::move(conforming);
        if (!wav) co_return PeaksPtr();  // no audio in the span
        auto reading = runInPool(
            [path = *wav]() -> PeaksPtr {
                std::optional<Peaks> peaks = wavPeaks(path);
                return peaks ? std::make_shared<const Peaks>(std::move(*peaks)) : nullptr;
            },
            &waveformPool());
        co_return co_await std::move(reading);
    }
    // No outside programs: the source itself, unless it is too large to decode here.
    auto resolving = resolveSourceUrl(store, source);
    const std::optional<std::string> path = co_await std::move(resolving);
    if (!path) co_return PeaksPtr();
    auto decoding = runInPool(
        [file = *path]() -> PeaksPtr {
            const QFileInfo info(QString::fromStdString(file));
            if (overPreviewBudget(info.exists() ? std::optional<double>(double(info.size()))
                                                : std::nullopt))
                return nullptr;
            return peaksOfPcm(decodePcmFile(file));
        },
        &waveformPool());
    co_return co_await std::move(decoding);
}

QCoro::Task<void> runMeasurement(std::string key, ProjectStorePtr store, std::string source,
                                 double inSec, double outSec) {
    PeaksPtr peaks;
    try {
        auto measuring = measure(std::move(store), std::move(source), inSec, outSec);
        peaks = co_await std::move(measuring);
    } catch (...) {
        peaks = nullptr;  // decorative: a failure draws nothing
    }
    if (peaks) peakCache().put(key, peaks);
    const auto found = inFlight().find(key);
    if (found == inFlight().end()) co_return;
    const std::shared_ptr<Waiting> waiting = found->second;
    inFlight().erase(found);
    waiting->waiters.notify(peaks);
}

}  // namespace

QColor waveformColour() {
    QColor sky(0x7d, 0xd3, 0xfc);
    sky.setAlphaF(0.6f);
    return sky;
}

void paintWaveform(QPainter& painter, const QRectF& rect, const Peaks& peaks) {
    const int columns = int(std::floor(rect.width()));
    if (peaks.empty() || columns <= 0 || rect.height() <= 0) return;
    const double n = double(peaks.size());
    const double mid = rect.center().y();
    const double half = rect.height() / 2;
    // Every bar in one call: a timeline paints hundreds of clips per frame.
    thread_local std::vector<QRect> bars;
    bars.clear();
    for (int x = 0; x < columns; ++x) {
        // The outline's points sit at i / n of the width; a column covers those from its
        // left edge to its right edge, and the points on either side of it.
        const auto from = std::size_t(std::clamp(std::floor(x * n / columns), 0.0, n - 1));
        const auto to = std::size_t(std::clamp(std::ceil((x + 1) * n / columns), 0.0, n - 1));
        float peak = 0;
        for (std::size_t i = from; i <= to; ++i) peak = std::max(peak, peaks[i]);
        // Whole pixels: the rectangle fill's fast path.
        const int a = int(std::lround(std::clamp(double(peak), 0.0, 1.0) * half));
        if (a > 0)
            bars.emplace_back(int(std::lround(rect.left())) + x, int(std::lround(mid)) - a, 1,
                              2 * a);
    }
    if (bars.empty()) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(waveformColour());
    painter.drawRects(bars.data(), int(bars.size()));
    painter.restore();
}

Subscription requestPeaks(ProjectStorePtr store, std::string source, double inSec, double outSec,
                          std::function<void(PeaksPtr)> done) {
    if (!store || source.empty()) {
        done(nullptr);
        return {};
    }
    const std::string key = peakKey(store->projectDir(), source, inSec, outSec);
    if (PeaksPtr cached = peakCache().get(key)) {
        done(std::move(cached));
        return {};
    }
    auto& map = inFlight();
    auto found = map.find(key);
    const bool start = found == map.end();
    if (start) found = map.emplace(key, std::make_shared<Waiting>()).first;
    const std::shared_ptr<Waiting> waiting = found->second;
    // The handle keeps the waiters' list alive: it may end after the measurement did.
    auto handle = std::make_shared<Subscription>(waiting->waiters.add(std::move(done)));
    if (start)
        fireAndForget(runMeasurement(key, std::move(store), std::move(source), inSec, outSec));
    return Subscription([waiting, handle] { handle->reset(); });
}

QThreadPool& waveformPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;  // lives as long as the application
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

std::size_t peaksInFlight() {
    return inFlight().size();
}

ClipWaveform::ClipWaveform(std::function<void()> changed) : changed_(std::move(changed)) {}

void ClipWaveform::setWindow(ProjectStorePtr store, std::optional<std::string> source, double inSec,
                             double outSec) {
    const std::string key =
        store && source ? peakKey(store->projectDir(), *source, inSec, outSec) : std::string();
    if (key == key_) return;
    key_ = key;
    request_.reset();  // an answer for the old window is not applied
    peaks_.reset();
    if (key.empty()) return;
    requesting_ = true;
    request_ = requestPeaks(std::move(store), *source, inSec, outSec, [this](PeaksPtr p) {
        peaks_ = std::move(p);
        if (!requesting_ && changed_) changed_();
    });
    requesting_ = false;
}

void ClipWaveform::paint(QPainter& painter, const QRectF& rect) const {
    if (peaks_) paintWaveform(painter, rect, *peaks_);
}

ClipWaveformView::ClipWaveformView(QWidget* parent)
    : QWidget(parent), model_([this] { update(); }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClipWaveformView::setWindow(ProjectStorePtr store, std::optional<std::string> source,
                                 double inSec, double outSec) {
    model_.setWindow(std::move(store), std::move(source), inSec, outSec);
    update();
}

void ClipWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    model_.paint(painter, QRectF(rect()));
}

}  // namespace reelmint
