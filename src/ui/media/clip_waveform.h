// A clip's waveform on the timeline: the peaks of the window the clip plays, measured once per
// window per run (the peak cache) off the main thread, and painted as one bar per pixel
// column. The timeline panel draws thousands of clips, so the model is a small object it
// paints itself; ClipWaveformView wraps one for the file tree and tests. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "preview/waveform.h"
#include "storage/project_store_access.h"

class QPainter;
class QThreadPool;

namespace reelmint {

// The waveform's fill: a light sky blue at 60 % opacity.
QColor waveformColour();

// One bar per pixel column of `rect`, centred on its middle: the largest peak the column
// covers of the peaks stretched over the width (what the stretched outline fills there).
void paintWaveform(QPainter& painter, const QRectF& rect, const Peaks& peaks);

// Starts (or joins) the measurement of a window, or answers from the cache at once. `done`
// runs on the main thread with the peaks, or null when there is nothing to draw (no audio in
// the span, an unreadable file); never after the handle ended. Two requests for one window
// share one computation.
Subscription requestPeaks(ProjectStorePtr store, std::string source, double inSec, double outSec,
                          std::function<void(PeaksPtr)> done);
// Measurements still running.
std::size_t peaksInFlight();
// The two threads waveform reads and decodes run on, apart from the pool the file
// operations share, so a burst of long windows never stalls a save.
QThreadPool& waveformPool();

class ClipWaveform {
public:
    // `changed` runs when the peaks arrive.
    explicit ClipWaveform(std::function<void()> changed = {});

    // The window shown; a new one drops what the old one was waiting for.
    void setWindow(ProjectStorePtr store, std::optional<std::string> source, double inSec,
                   double outSec);
    const PeaksPtr& peaks() const { return peaks_; }
    void paint(QPainter& painter, const QRectF& rect) const;

private:
    std::function<void()> changed_;
    std::string key_;
    PeaksPtr peaks_;
    Subscription request_;
    bool requesting_ = false;  // an answer from the cache comes inside setWindow
};

class ClipWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit ClipWaveformView(QWidget* parent = nullptr);
    void setWindow(ProjectStorePtr store, std::optional<std::string> source, double inSec,
                   double outSec);
    const ClipWaveform& model() const { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ClipWaveform model_;
};

}  // namespace reelmint
