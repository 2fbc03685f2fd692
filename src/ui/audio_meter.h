// A stereo peak meter: two bars (left, right) with their peak ticks, and a clip lamp. Each
// frame paints the parts that changed and nothing else: no style sheet, text, size or layout
// change, so neighbouring widgets are never re-laid out or repainted by it.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

#include "lib/subscription.h"
#include "preview/meter/meter.h"

namespace reelmint {

class MeterPump;

// One bar: a dark track holding the fill (from the bottom or the left) and the peak tick.
// Its accessible role is a progress bar, its value the fill in percent.
class MeterBar final : public QWidget {
    Q_OBJECT
public:
    MeterBar(Qt::Orientation orientation, QWidget* parent);
    // Fractions of full scale, shown with one decimal of a percent.
    void setLevels(double fill, double tick);
    double fillPercent() const { return fill_; }
    double tickPercent() const { return tick_; }
    bool tickVisible() const { return tick_ > 0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    double fill_ = 0;
    double tick_ = 0;
};

// The clip lamp: lit while either side is clipped; a click clears every latch.
class ClipLamp final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ClipLamp(QWidget* parent);
    void setClipped(bool clipped);
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_ = 0.25;
};

class AudioMeter final : public QWidget {
    Q_OBJECT
public:
    // `channel` is a track id or MASTER; "horizontal" suits a track header, "vertical" sits
    // beside a preview. Without a pump, the application's one.
    AudioMeter(std::string channel, const QString& label,
               Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr,
               MeterPump* pump = nullptr);

    // What each frame writes.
    void apply(const StereoMeter& state);

    MeterBar* leftBar() const { return bars_[0]; }
    MeterBar* rightBar() const { return bars_[1]; }
    ClipLamp* lamp() const { return lamp_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string channel_;
    MeterPump* pump_;
    MeterBar* bars_[2];
    ClipLamp* lamp_;
    Subscription subscription_;
};

}  // namespace reelmint
