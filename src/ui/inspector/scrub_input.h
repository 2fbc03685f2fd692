// A number field that is dragged sideways to scrub or clicked to type. A drag commits once,
// at its release, so one drag is one undo entry; a click without movement swaps in a text
// field, which commits on Enter or when it loses focus and cancels on Escape.
//
// The drag lives in the widget itself: setting a new value or handler while a drag runs
// (the store delivering an agent's commit) neither ends the drag nor drops the mouse grab.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;

namespace reelmint {

class ScrubInput : public QWidget {
    Q_OBJECT
public:
    // `label` names the field for assistive technology.
    explicit ScrubInput(const QString& label, QWidget* parent = nullptr);

    // The value shown when no drag runs.
    void setValue(double value);
    double value() const { return value_; }
    // Called with the committed value; the newest handler is the one a drag ends with.
    void setOnChange(std::function<void(double)> onChange) { onChange_ = std::move(onChange); }
    void setStep(double step) { step_ = step; }
    void setRange(std::optional<double> min, std::optional<double> max);
    void setPrecision(int precision);
    void setSuffix(const QString& suffix);

    // What the field shows: the value (the dragged one during a drag) with `precision`
    // decimals and the suffix.
    QString text() const;
    bool dragging() const { return pressed_; }
    // The text field while typing, else null.
    QLineEdit* editor() const { return editing_ ? editor_ : nullptr; }
    // Opens the text field holding the value, focused.
    void startEditing();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit(double v);
    void finishEditing(bool keep);
    void refresh();

    double value_ = 0;
    std::function<void(double)> onChange_;
    double step_ = 1;
    std::optional<double> min_;
    std::optional<double> max_;
    int precision_ = 0;
    QString suffix_;

    bool pressed_ = false;
    bool moved_ = false;
    double pressX_ = 0;
    double pressValue_ = 0;
    double shown_ = 0;

    QLineEdit* editor_ = nullptr;
    bool editing_ = false;
};

}  // namespace reelmint
