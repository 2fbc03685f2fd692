// A one-line label whose text shimmers: a warm highlight sweeps across it from right to
// left every 2.4 s ("working…", generating thumbnails). With reduced motion the text is
// plain secondary grey.
#pragma once

#include <QWidget>

class QVariantAnimation;

namespace reelmint {

class ShimmerLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int PERIOD_MS = 2400;

    explicit ShimmerLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString text_;
    double phase_ = 0;  // 0..1 through one sweep
    QVariantAnimation* clock_ = nullptr;
};

}  // namespace reelmint
