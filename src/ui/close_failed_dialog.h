// The decision a close waits for: retry the save, discard the unsaved changes, or keep
// editing (and, before quitting with edits not yet on disk, save, discard or cancel). Mounted
// once over the main window and shown while the close coordinator holds a pending close.
// Only its three buttons act: Escape and presses on the backdrop do nothing.
#pragma once

#include "store/project_switch.h"
#include "ui/overlay.h"

class QGraphicsOpacityEffect;
class QLabel;

namespace reelmint {

class Button;

inline constexpr int CLOSE_FAILED_BOX_WIDTH = 24 * theme::REM_PX;
inline constexpr int CLOSE_FAILED_SPACING = 24;  // 1.5 rem: the box's padding and margin
inline constexpr int CLOSE_FAILED_TITLE_SIZE = 18;
inline constexpr double CLOSE_FAILED_SCRIM_OPACITY = 0.6;
// Above every other overlay, the sign-in and problem-report dialogs' included.
inline constexpr int CLOSE_FAILED_LAYER = 3;
// The buttons' opacity while a save or discard runs.
inline constexpr double CLOSE_FAILED_BUSY_OPACITY = 0.5;

class CloseFailedDialog : public Overlay {
    Q_OBJECT
public:
    // Acts through `flow`, whose stores must outlive the dialog.
    CloseFailedDialog(QWidget* host, CloseFlow flow);
    ~CloseFailedDialog() override;

    // "Keep editing" or "Cancel".
    Button* keepButton() const { return keep_; }
    // "Discard" or "Discard changes".
    Button* discardButton() const { return discard_; }
    // "Retry save", "Save and quit" or "Save and close".
    Button* saveButton() const { return save_; }

private:
    void sync();

    CloseFlow flow_;
    QLabel* text_ = nullptr;
    Button* keep_ = nullptr;
    Button* discard_ = nullptr;
    Button* save_ = nullptr;
};

}  // namespace reelmint
