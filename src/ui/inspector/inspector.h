// The Inspector pane: the selected clip's properties (the store's anchor selection), or the
// project's canvas when no clip is selected. It reads the active editor store and writes only
// through the store's edit actions, so every change is one undo entry shared with the agent.
//
// A store change updates the rows in place. Widgets are rebuilt only when the selected clip
// or its kind changes, so a commit arriving mid-drag (the agent's, say) never destroys the
// field under the pointer or drops its mouse grab.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "lib/subscription.h"
#include "timeline/model/timeline.h"
#include "ui/pane.h"

class QLabel;
class QVBoxLayout;

namespace reelmint {

class KeyframeLane;
class PaneSection;

class Inspector : public Pane {
    Q_OBJECT
public:
    // With `onHide`, the header carries the hide button.
    explicit Inspector(std::function<void()> onHide = {}, QWidget* parent = nullptr);
    ~Inspector() override;

    // The section titled `title` on show, or null.
    PaneSection* section(const QString& title) const;
    // The titles of the sections on show, in order.
    QStringList sectionTitles() const;
    KeyframeLane* lane() const { return lane_; }
    // How many times the rows were built; a change that keeps the clip and its kind keeps it.
    int builds() const { return builds_; }

    // What the rows show; public for the row builders in the implementation.
    struct View {
        TimelinePtr timeline;
        ClipPtr clip;
        TrackPtr track;
        std::string kind;
        double fps = 30;
        double relFrame = 0;
        double playhead = 0;
    };

private:
    void refresh();
    void build(const View& view);
    void buildCanvas(const View& view, QVBoxLayout* column);
    void buildClip(const View& view, QVBoxLayout* column);

    Subscription watch_;
    View view_;
    QWidget* content_ = nullptr;
    KeyframeLane* lane_ = nullptr;
    std::string shape_;
    int builds_ = 0;
    std::vector<std::function<void(const View&)>> refreshers_;
};

}  // namespace reelmint
