// One line of text cut with an ellipsis when it does not fit: pane titles and other
// headers that must never wrap or push their neighbours aside.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace reelmint {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColour(const QColor& colour);
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

}  // namespace reelmint
