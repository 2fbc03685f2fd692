// The busy indicator: a 14 px grey ring with its top quarter open, one turn per second.
// It turns only while shown.
#pragma once

#include <QWidget>

class QVariantAnimation;

namespace reelmint {

inline constexpr int SPINNER_PX = 14;

class Spinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int PERIOD_MS = 1000;

    explicit Spinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {SPINNER_PX, SPINNER_PX}; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* turn_ = nullptr;
    qreal angle_ = 0;
};

}  // namespace reelmint
