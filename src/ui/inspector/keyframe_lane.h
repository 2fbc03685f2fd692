// The clip's animated properties as rows of keys on the clip's own time axis. A press on a
// row's track seeks there, a click on a key seeks to it, and a right-click on a key opens its
// menu: the eases, and "Delete keyframe". Keys are child widgets, so each has its own
// rectangle, tooltip and accessible name.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"

class QLabel;
class QVBoxLayout;

namespace reelmint {

struct KeyframeLaneProps {
    ClipPtr clip;
    std::string clipId;
    std::string kind;
    double duration = 0;  // the clip's length in frames
    double relFrame = 0;
    // An absolute timeline frame.
    std::function<void(double frame)> onSeek;
    // One key's ease: (path, t, the key's value, ease).
    std::function<void(const std::string&, double, double, const std::string&)> setEase;
    // A property patch of the clip.
    std::function<void(Json patch)> setProperties;
};

class KeyframeLaneTrack;

class KeyframeLane : public QWidget {
    Q_OBJECT
public:
    explicit KeyframeLane(QWidget* parent = nullptr);

    // New props in place; rows are rebuilt only when the set of animated properties changes.
    void setProps(KeyframeLaneProps props);
    const KeyframeLaneProps& props() const { return props_; }

    // The track of the property at `path`, or null.
    KeyframeLaneTrack* track(const std::string& path) const;
    // The key menu while it is open, else null.
    QMenu* keyMenu() const;

private:
    friend class KeyframeLaneTrack;

public:
    // Opens the menu of the key at `t` of `path` at a screen point.
    void openKeyMenuFor(const std::string& path, double t, QPoint globalPos);

private:
    void deleteKey(const std::string& path, double t);

    KeyframeLaneProps props_;
    std::vector<std::string> paths_;
    std::vector<KeyframeLaneTrack*> tracks_;
    std::vector<QLabel*> counts_;
    QVBoxLayout* rows_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QPointer<QMenu> menu_;
};

// One property's keys on a 16 px track spanning the clip.
class KeyframeLaneTrack : public QWidget {
    Q_OBJECT
public:
    KeyframeLaneTrack(KeyframeLane* lane, std::string path, QWidget* parent);

    void setCurve(Json value, double length, double relFrame);
    const std::string& path() const { return path_; }
    // The key widgets, in time order.
    std::vector<QWidget*> keys() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    // The width keys spread over: the track less its insets (zero or less when narrow).
    double span() const;

    KeyframeLane* lane_;
    std::string path_;
    Json value_;
    double length_ = 0;
    double relFrame_ = 0;
    // (t, ease) of the keys shown, to rebuild them only when they change.
    std::vector<std::pair<double, std::string>> shownKeys_;
    std::vector<QWidget*> keyWidgets_;
};

}  // namespace reelmint
