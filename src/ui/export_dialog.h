// The export dialog: the delivery settings of a video export, then the export's progress. It
// is not modal: hiding it leaves the export running, and opening it again shows that export
// instead of starting another. Everything but its three settings is read from the visible
// export job, so hiding and reopening loses nothing.
#pragma once

#include <QProgressBar>
#include <functional>
#include <optional>

#include "store/export_job.h"
#include "ui/overlay.h"

class QComboBox;
class QLabel;
class QVariantAnimation;

namespace reelmint {

class Button;

inline constexpr int EXPORT_DIALOG_WIDTH = 420;
// Where an unknown fraction is drawn, pulsing.
inline constexpr double EXPORT_BAR_UNKNOWN_FRACTION = 0.06;
inline constexpr int EXPORT_BAR_EASE_MS = 200;

// The export's thin progress bar, 0 to 100. An unknown fraction has no value (value() below
// minimum()) and is drawn at 6 %, pulsing; the drawn width follows the value over 200 ms.
class ExportProgressBar : public QProgressBar {
    Q_OBJECT
public:
    enum class Tone { Accent, Done, Failed };

    explicit ExportProgressBar(QWidget* parent = nullptr);

    // None: unknown.
    void setProgress(std::optional<int> percent, Tone tone);
    Tone tone() const { return tone_; }
    QColor fillColour() const;
    bool pulsing() const;
    // The fraction of the width painted now (eased).
    double drawnFraction() const { return drawn_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tone_ = Tone::Accent;
    double drawn_ = 0;
    QVariantAnimation* ease_ = nullptr;
};

class ExportDialog : public Overlay {
    Q_OBJECT
public:
    using CancelHandler = std::function<void()>;
    using StartHandler = std::function<void(ExportSettings)>;

    // Covers `host`, hidden until opened. `onCancel` hears every hide (the buttons, Escape, a
    // press on the scrim); `onStart` gets the chosen settings from "Export".
    ExportDialog(QWidget* host, CancelHandler onCancel, StartHandler onStart);

    // Shows the dialog; a finished job is reset first, so the settings are offered again.
    void open();
    const ExportSettings& settings() const { return settings_; }

private:
    QWidget* buildSettings();
    QWidget* buildProgress();
    void sync();
    void hideDialog();
    // Escape and the scrim: a finished job is reset, a running one goes on.
    void dismiss();

    CancelHandler onCancel_;
    StartHandler onStart_;
    ExportSettings settings_;

    QWidget* settingsView_ = nullptr;
    QWidget* progressView_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* frameRate_ = nullptr;
    ExportProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* saved_ = nullptr;
    QLabel* error_ = nullptr;
    Button* cancel_ = nullptr;
    Button* start_ = nullptr;
    Button* hide_ = nullptr;
    Button* cancelRender_ = nullptr;
    Button* close_ = nullptr;
};

}  // namespace reelmint
