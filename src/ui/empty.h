// The empty-state message of a pane or list: grey text centred in the space it is given.
#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace reelmint {

class Empty : public QWidget {
    Q_OBJECT
public:
    explicit Empty(const QString& text = {}, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Further content (a button, a hint) centred under the text.
    void addWidget(QWidget* widget);

private:
    QLabel* label_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace reelmint
