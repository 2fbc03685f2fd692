// The menu's transient message: a small box centred 16 px above the window's bottom edge,
// above the panels, shown while it has text.
#pragma once

#include <QLabel>

namespace reelmint {

inline constexpr int TOAST_BOTTOM_GAP = 16;

class Toast : public QLabel {
    Q_OBJECT
public:
    explicit Toast(QWidget* host);

    // Empty text hides it.
    void show(const QString& text);
    void clear() { show({}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};

}  // namespace reelmint
