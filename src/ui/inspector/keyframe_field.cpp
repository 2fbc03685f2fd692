/*
 * Shows one clip property at the playhead and turns edits and button clicks into whole new values
 * for it. Props are the single source of state: setProps() stores them and sync() refreshes the
 * children from them. User actions go out through `write` or `setPlayhead` and leave props_ alone,
 * so the buttons reflect a change once the owner passes the new value to setProps(). Whether the
 * value is animated decides both what is visible and what form a write takes.
 */
#include "ui/inspector/keyframe_field.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "timeline/model/animation.h"
#include "ui/inspector/inspector_icons.h"
#include "ui/inspector/inspector_math.h"
#include "ui/inspector/scrub_input.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

QToolButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(20, 20);
    return button;
}

}  // namespace

KeyframeField::KeyframeField(KeyframeFieldProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
    const QString name = QString::fromStdString(props_.name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    input_ = new ScrubInput(name, this);
    row->addWidget(input_, 1);
    stopwatch_ = smallButton(QStringLiteral("⏱"), this);
    stopwatch_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    stopwatch_->setIconSize(QSize(14, 14));
    prev_ = smallButton(QStringLiteral("‹"), this);
    next_ = smallButton(QStringLiteral("›"), this);
    toggle_ = smallButton(QStringLiteral("◇"), this);
    for (QToolButton* b : {stopwatch_, prev_, next_, toggle_}) row->addWidget(b);
    prev_->setToolTip(QStringLiteral("Previous keyframe"));
    next_->setToolTip(QStringLiteral("Next keyframe"));
    prev_->setAccessibleName(name + QStringLiteral(": Previous keyframe"));
    next_->setAccessibleName(name + QStringLiteral(": Next keyframe"));
    // The handlers read props_ when they run, so setProps() can swap the callbacks and the value
    // without connecting anything again.
    input_->setOnChange([this](double v) { edit(v); });
    connect(stopwatch_, &QToolButton::clicked, this, [this] { flipKeyframing(); });
    connect(prev_, &QToolButton::clicked, this, [this] { seek(false); });
    connect(next_, &QToolButton::clicked, this, [this] { seek(true); });
    connect(toggle_, &QToolButton::clicked, this, [this] { toggleKey(); });
    // Comes last because it touches the input and all four buttons.
    sync();
}

void KeyframeField::setProps(KeyframeFieldProps props) {
    props_ = std::move(props);
    sync();
}

bool KeyframeField::animated() const {
    return isAnimated(props_.value);
}

// An animated value is sampled at relFrame, so the number follows the playhead; a constant ignores
// it. Both paths use `fallback` when the value gives no number.
double KeyframeField::shown() const {
    return animated() ? sampleAnim(props_.value, props_.relFrame, props_.fallback)
                      : inspector::asNum(props_.value, props_.fallback);
}

void KeyframeField::sync() {
    const QString name = QString::fromStdString(props_.name);
    input_->setStep(props_.step);
    input_->setRange(props_.min, props_.max);
    input_->setPrecision(props_.precision);
    input_->setSuffix(props_.suffix);
    input_->setValue(shown());

    const bool on = animated();
    const QString watch =
        on ? QStringLiteral("Disable keyframes") : QStringLiteral("Enable keyframes");
    stopwatch_->setToolTip(watch);
    stopwatch_->setAccessibleName(name + QStringLiteral(": ") + watch);
    stopwatch_->setIcon(
        inspector::stopwatchIcon(on ? theme::ACCENT.toQColor() : theme::INK_DIM.toQColor()));
    prev_->setVisible(on);
    next_->setVisible(on);
    toggle_->setVisible(on);
    // The remaining state belongs to buttons that are now hidden, and it is set again when
    // keyframing is turned on.
    if (!on) return;
    // Disabled when no key lies on that side of the playhead, the same lookup seek() makes, so an
    // enabled button has somewhere to go.
    prev_->setEnabled(prevKeyframeTime(props_.value, props_.relFrame).has_value());
    next_->setEnabled(nextKeyframeTime(props_.value, props_.relFrame).has_value());
    // The lookup toggleKey() branches on, so the symbol and the action follow the same test.
    const bool atKey = keyframeAt(props_.value, props_.relFrame) != nullptr;
    const QString keyTip =
        atKey ? QStringLiteral("Remove keyframe") : QStringLiteral("Add keyframe");
    toggle_->setText(atKey ? QStringLiteral("◆") : QStringLiteral("◇"));
    toggle_->setToolTip(keyTip);
    toggle_->setAccessibleName(name + QStringLiteral(": ") + keyTip);
}

// Coercion runs before the value is stored in either form. On an animated property the edit sets a
// key at the playhead and writes the whole curve; otherwise a plain number replaces the property.
void KeyframeField::edit(double v) {
    if (!props_.write) return;
    if (props_.coerce) v = props_.coerce(v);
    if (animated())
        props_.write(upsertKeyframe(props_.value, props_.relFrame, v));
    else
        props_.write(jsonNumber(v));
}

// Turning keyframing off reduces the curve to a single number, so its other keys are gone from
// what is written. Turning it on writes a key list made from the current value and the playhead
// frame.
void KeyframeField::flipKeyframing() {
    if (!props_.write) return;
    if (animated())
        props_.write(jsonNumber(toConstant(props_.value, props_.relFrame, props_.fallback)));
    else
        props_.write(toKeyframes(props_.value, props_.relFrame, props_.fallback));
}

void KeyframeField::seek(bool forward) {
    const std::optional<double> t = forward ? nextKeyframeTime(props_.value, props_.relFrame)
                                            : prevKeyframeTime(props_.value, props_.relFrame);
    if (!t || !props_.setPlayhead || !(props_.fps > 0)) return;
    // Key times count from the clip's in point, while setPlayhead takes timeline seconds: in point
    // 60, key 15 and 30 fps give 75 / 30 = 2.5 s.
    props_.setPlayhead((props_.timelineIn + *t) / props_.fps);
}

void KeyframeField::toggleKey() {
    if (!props_.write) return;
    if (keyframeAt(props_.value, props_.relFrame)) {
        // A curve is never emptied: removing its only key would write it back unchanged.
        if (Curve::read(props_.value).keys().size() > 1)
            props_.write(removeKeyframe(props_.value, props_.relFrame));
    } else {
        // The new key takes the value already shown at this frame, so adding it does not change
        // the number in the field.
        props_.write(upsertKeyframe(props_.value, props_.relFrame, shown()));
    }
}

}  // namespace reelmint
