// The project notice on screen: an amber status box centred near the bottom of its host,
// above the host's other children, with a "Dismiss" button that clears the notice. Hidden
// while there is none.
#pragma once

#include <QFrame>

class QLabel;

namespace reelmint {

class Button;
class ProjectNoticeStore;

// The box's bottom edge sits this far above the host's.
inline constexpr int PROJECT_NOTICE_BOTTOM_GAP = 64;

class ProjectNoticeBar : public QFrame {
    Q_OBJECT
public:
    // Follows `notice`, which must outlive the bar.
    ProjectNoticeBar(QWidget* host, ProjectNoticeStore& notice);

    Button* dismissButton() const { return dismiss_; }
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void place();

    ProjectNoticeStore& notice_;
    QLabel* text_ = nullptr;
    Button* dismiss_ = nullptr;
};

}  // namespace reelmint
