// The controls at the right end of a track's label strip: the level meter (audio), mute or
// hide, sync lock, lock, solo and delete. Real buttons, so they take focus, speak their
// names and pressed states, and stay where they are however far the lanes scroll.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <string>

#include "timeline/model/timeline.h"

namespace reelmint {

class AudioMeter;

// An absent `sync_locked` means locked; only an explicit false releases the track.
bool trackSyncLocked(const Track& track);

enum class TrackToggle { MuteOrHide, SyncLock, Lock, Solo };

class TrackStrip final : public QWidget {
    Q_OBJECT
public:
    TrackStrip(const Track& track, std::string label, QWidget* parent);

    // Shows the track's current flags; the label follows the track's array position.
    void setTrack(const Track& track, std::string label);
    const std::string& trackId() const { return trackId_; }

    QToolButton* flagButton() const { return flag_; }  // mute (audio) or hide
    QToolButton* syncButton() const { return sync_; }
    QToolButton* lockButton() const { return lock_; }
    QToolButton* soloButton() const { return solo_; }
    QToolButton* deleteButton() const { return delete_; }
    AudioMeter* meter() const { return meter_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled(TrackToggle which);
    void deleteRequested();

private:
    std::string trackId_;
    std::string kind_;
    std::string label_;
    AudioMeter* meter_ = nullptr;
    QToolButton* flag_ = nullptr;
    QToolButton* sync_ = nullptr;
    QToolButton* lock_ = nullptr;
    QToolButton* solo_ = nullptr;
    QToolButton* delete_ = nullptr;
};

}  // namespace reelmint
