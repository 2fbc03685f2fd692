// The chrome of a top-level pane: a 32 px header with the title, the pane's own actions
// and an optional hide button, over a body that scrolls vertically.
#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace reelmint {

class ElidedLabel;

class Pane : public QWidget {
    Q_OBJECT
public:
    // With `onHide`, the header carries a "×" button that calls it.
    explicit Pane(const QString& title, std::function<void()> onHide = {},
                  QWidget* parent = nullptr);

    QString title() const { return title_; }

    // A widget placed at the right of the header, after the ones added before.
    void addHeaderAction(QWidget* action);
    // The scrolling body and its column layout.
    QWidget* body() const { return body_; }
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    void addWidget(QWidget* widget, int stretch = 0);

    QWidget* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QToolButton* hideButton() const { return hideButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QWidget* header_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    QToolButton* hideButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

}  // namespace reelmint
