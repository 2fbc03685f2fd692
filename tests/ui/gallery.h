// One window holding every shared primitive, so a single screenshot shows the theme.
#pragma once

#include <QWidget>
#include <memory>

namespace reelmint::test {

class Gallery : public QWidget {
    Q_OBJECT
public:
    Gallery();
    // Holds a drag armed over the timeline lane so the ghost is in the picture.
    void showDragGhost();

    QWidget* libraryItem = nullptr;
    QWidget* lane = nullptr;
};

}  // namespace reelmint::test
