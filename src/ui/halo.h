// The halo around the assistant's composer while an answer streams: a thin ring just
// outside the target's rounded border, painted with a turning conic gradient, over a
// soft breathing glow. It lies under the target, never takes the pointer, and stays
// still when reduced motion is asked for.
#pragma once

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace reelmint {

class Halo : public QWidget {
    Q_OBJECT
public:
    // Room around the target for the ring and the blurred glow.
    static constexpr int MARGIN = 32;
    static constexpr double RING_PX = 1.5;
    static constexpr double GLOW_SPREAD_PX = 5;
    static constexpr double GLOW_BLUR_PX = 10;
    static constexpr int PERIOD_MS = 3000;

    // A sibling of `target` (which must have a parent) that follows its geometry.
    // `radius` is the target's corner radius.
    explicit Halo(QWidget* target, int radius = 8);

    void setOn(bool on);
    bool isOn() const { return on_; }
    bool isAnimating() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void syncAnimation();
    const QImage& glowMask();

    QWidget* target_ = nullptr;
    int radius_ = 8;
    bool on_ = false;
    double phase_ = 0;  // 0..1 through one turn
    QVariantAnimation* clock_ = nullptr;
    QImage mask_;
};

}  // namespace reelmint
