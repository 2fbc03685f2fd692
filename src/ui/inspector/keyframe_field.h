// A numeric clip property that can be keyframed: a scrub field showing the value at the
// playhead, the stopwatch that turns keyframing on and off, and while animated the buttons
// to the previous and next key and to add or remove the key at the playhead. It writes the
// property's whole next value through `write`.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "lib/json.h"

class QToolButton;

namespace reelmint {

class ScrubInput;

struct KeyframeFieldProps {
    std::string name;
    Json value;  // a number, a key list, or null when unset
    double fallback = 0;
    double relFrame = 0;  // the playhead on the clip's own axis
    double timelineIn = 0;
    double fps = 30;
    std::function<void(double seconds)> setPlayhead;
    std::function<void(Json next)> write;
    std::function<double(double)> coerce;  // identity when empty
    std::optional<double> min;
    std::optional<double> max;
    double step = 1;
    int precision = 0;
    QString suffix;
};

class KeyframeField : public QWidget {
    Q_OBJECT
public:
    explicit KeyframeField(KeyframeFieldProps props, QWidget* parent = nullptr);

    // New props in place: no child is rebuilt, so a drag on the field goes on.
    void setProps(KeyframeFieldProps props);

    bool animated() const;
    // The number the field shows: the curve at the playhead, else the constant.
    double shown() const;

    ScrubInput* input() const { return input_; }
    QToolButton* stopwatch() const { return stopwatch_; }
    QToolButton* previousKey() const { return prev_; }
    QToolButton* nextKey() const { return next_; }
    QToolButton* keyToggle() const { return toggle_; }

private:
    void sync();
    void edit(double v);
    void flipKeyframing();
    void seek(bool forward);
    void toggleKey();

    KeyframeFieldProps props_;
    ScrubInput* input_ = nullptr;
    QToolButton* stopwatch_ = nullptr;
    QToolButton* prev_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* toggle_ = nullptr;
};

}  // namespace reelmint
