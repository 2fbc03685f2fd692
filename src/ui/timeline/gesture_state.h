// Internal to the timeline panel: the state of the pointer gesture under way.
#pragma once

#include <QPointF>
#include <Qt>
#include <string>
#include <vector>

#include "store/editor/editor_store.h"
#include "timeline/model/timeline.h"
#include "timeline/view/view_math.h"
#include "ui/timeline/drag_machine.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {

struct TimelineEditor::Gesture {
    enum class Kind { Drag, Roll, Marquee, Restack, Transition };
    Kind kind = Kind::Drag;
    // The instance the gesture began on; null when it opened no gesture in the store.
    EditorStorePtr store;
    bool windowActive = false;

    // Drag.
    DragRecord record;
    std::optional<Preview> ghost;
    ClipPtr clip;
    QPointF lastPos;  // viewport
    double lastScreenY = 0;
    Qt::KeyboardModifiers lastModifiers;
    std::string clickClipId;  // the clip a release clicks

    // Roll.
    std::string outgoing;
    double cut = 0;
    double pressX = 0;

    // Marquee (content coordinates).
    QPointF origin;

    // Restack.
    std::string trackId;
    std::string trackKind;
    std::vector<TrackZ> group;

    // Transition resize.
    Transition transition;
    bool startEdge = false;
    double maxDuration = 1;
    bool resized = false;
};

}  // namespace reelmint
