// The pulse effect: the widget's opacity dips to 0.5 halfway through a 2 s loop (the
// export badge's dot, indeterminate progress). Remove it by deleting the effect or
// setting another graphics effect on the widget.
#pragma once

#include <QGraphicsOpacityEffect>

class QVariantAnimation;

namespace reelmint {

class PulseEffect : public QGraphicsOpacityEffect {
    Q_OBJECT
public:
    static constexpr int PERIOD_MS = 2000;

    // Installs itself on `target` and starts pulsing.
    explicit PulseEffect(QWidget* target);

private:
    QVariantAnimation* clock_ = nullptr;
};

}  // namespace reelmint
