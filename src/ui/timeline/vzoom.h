// The vertical slider for one track group's row-height factor (0.5 to 3): a 12 px bar under
// a small icon, its thumb high for tall rows. A press applies the pointer's height at once
// and every move until the release applies it again, wherever the pointer has gone; a
// double-click resets it to 1.
#pragma once

#include <QString>
#include <QWidget>

namespace reelmint {

class VZoom final : public QWidget {
    Q_OBJECT
public:
    static constexpr double MIN_VALUE = 0.5;
    static constexpr double MAX_VALUE = 3;
    static constexpr double RESET_VALUE = 1;

    // `kind` names the group in the accessible name and tooltip ("video", "audio").
    VZoom(QString icon, QString kind, QWidget* parent = nullptr);

    double value() const { return value_; }
    // Shows a value from outside (the store) without emitting valueChanged.
    void setValue(double value);

    // The bar in widget coordinates: what a pointer's height is read against.
    QRect barRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose a new value.
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyPointer(double y);
    void choose(double value);

    QString icon_;
    QString kind_;
    double value_ = RESET_VALUE;
    bool dragging_ = false;
};

}  // namespace reelmint
