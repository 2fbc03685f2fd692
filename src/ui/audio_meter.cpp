/*
 * Shows stereo peak levels as two bars and a clip lamp, fed by a MeterPump. An AudioMeter
 * subscribes to its channel when shown and drops the subscription when hidden; in between, each
 * state goes through apply to the bars and the lamp, which repaint only if their stored value
 * changes. A click on the lamp only asks the pump to clear its clip indicators, and the lamp goes
 * dark when a later state is no longer clipped. The bars also report their fill to accessibility
 * clients.
 */
#include "ui/audio_meter.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "preview/meter/meter_pump.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int BAR_PX = 6;
constexpr int GAP_PX = 2;
constexpr int LAMP_LONG_PX = 6;
constexpr int LAMP_SHORT_PX = 4;
constexpr double DARK_OPACITY = 0.25;

// A fraction as a percent with one decimal.
double percentOf(double fraction) {
    // For example, 0.7346 becomes 734.6, rounds to 735 and gives 73.5.
    return std::round(fraction * 1000) / 10;
}

class MeterBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit MeterBarAccessible(MeterBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar), bar_(bar) {}

    // The cast has to come before the conversion to void*: with two base classes, the value
    // interface lies at a different address from the object's first base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(bar_->fillPercent(), 'f', 1) + "%";
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar_->fillPercent(); }
    // Left empty because a meter is read-only to accessibility clients.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.1; }

private:
    MeterBar* bar_;
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* meterAccessible(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<MeterBar*>(object)) return new MeterBarAccessible(bar);
    return nullptr;
}

void installAccessible() {
    // A static local is initialised once, so the factory is installed a single time however many
    // meters are built.
    static const bool installed = [] {
        QAccessible::installFactory(&meterAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

MeterBar::MeterBar(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
    // The thickness is fixed and the bar stretches only along its length.
    if (orientation == Qt::Vertical) {
        setFixedWidth(BAR_PX);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(BAR_PX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void MeterBar::setLevels(double fill, double tick) {
    const double f = percentOf(fill);
    const double t = percentOf(tick);
    // Exact comparison works because both sides went through the same rounding. A move from 50.01
    // to 50.04 percent is 50.0 both times and causes no repaint.
    if (f == fill_ && t == tick_) return;
    fill_ = f;
    tick_ = t;
    update();
    // The event is built only while an accessibility client is active, which keeps the ordinary
    // frame cheap.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, fill_);
        QAccessible::updateAccessibility(&event);
    }
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::GREY_800.toQColor());
    p.drawRoundedRect(track, 1, 1);
    const bool vertical = orientation_ == Qt::Vertical;
    const double length = vertical ? track.height() : track.width();
    // The colour reads as the distance to full scale: green, lighter green, then amber.
    QLinearGradient gradient = vertical ? QLinearGradient(track.bottomLeft(), track.topLeft())
                                        : QLinearGradient(track.topLeft(), track.topRight());
    // The gradient spans the whole track and not just the fill, so a given position always has the
    // same colour and amber appears only near the top of the scale.
    gradient.setColorAt(0, theme::GREEN.toQColor());
    gradient.setColorAt(0.7, theme::GREEN.toQColor().lighter(130));
    gradient.setColorAt(1, theme::AMBER.toQColor());
    const double filled = length * fill_ / 100;
    if (filled > 0) {
        p.setBrush(gradient);
        // A vertical bar grows upwards while y runs downwards. On a 200 px track, 45 percent is 90
        // px, drawn from y 110 to the bottom.
        p.drawRoundedRect(vertical ? QRectF(0, track.height() - filled, track.width(), filled)
                                   : QRectF(0, 0, filled, track.height()),
                          1, 1);
    }
    if (tick_ > 0) {
        const double at = length * tick_ / 100;
        p.setBrush(theme::GREY_100.toQColor());
        // The tick is kept inside the track at full scale: at 100 percent of 200 px the vertical
        // position would be -1 and becomes 0, and the horizontal one is held at 199.
        p.drawRect(vertical ? QRectF(0, std::max(0.0, track.height() - at - 1), track.width(), 1)
                            : QRectF(std::min(track.width() - 1, at), 0, 1, track.height()));
    }
}

ClipLamp::ClipLamp(QWidget* parent) : QAbstractButton(parent) {
    setProperty("clipped", "false");
    setToolTip(QString::fromUtf8("Clipping over 0.999 — click to reset"));
    setCursor(Qt::PointingHandCursor);
    // Clicking the lamp leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void ClipLamp::setClipped(bool clipped) {
    const double opacity = clipped ? 1.0 : DARK_OPACITY;
    // Only two opacities occur, so exact comparison is enough. The member's initial value has to
    // equal DARK_OPACITY for a new, unclipped lamp to skip this work.
    if (opacity == opacity_) return;
    opacity_ = opacity;
    setProperty("clipped", clipped ? "true" : "false");
    update();
}

void ClipLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::RED.toQColor(opacity_));
    p.drawRect(rect());
}

AudioMeter::AudioMeter(std::string channel, const QString& label, Qt::Orientation orientation,
                       QWidget* parent, MeterPump* pump)
    : QWidget(parent), channel_(std::move(channel)), pump_(pump) {
    // Done before the bars exist, so the factory is in place when they are first asked for an
    // accessible interface.
    installAccessible();
    // The layout runs across the bars: vertical bars stand side by side, horizontal ones are
    // stacked.
    QBoxLayout* layout = orientation == Qt::Vertical
                             ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(GAP_PX);
    const char* sides[2] = {" left", " right"};
    for (int i = 0; i < 2; ++i) {
        bars_[i] = new MeterBar(orientation, this);
        bars_[i]->setAccessibleName(label + sides[i]);
        layout->addWidget(bars_[i]);
    }
    lamp_ = new ClipLamp(this);
    lamp_->setAccessibleName(label + " clip indicator");
    if (orientation == Qt::Vertical) {
        lamp_->setFixedSize(BAR_PX, LAMP_SHORT_PX);
        layout->addWidget(lamp_, 0, Qt::AlignTop);
    } else {
        lamp_->setFixedSize(LAMP_SHORT_PX, LAMP_LONG_PX);
        layout->addWidget(lamp_);
    }
    connect(lamp_, &QAbstractButton::clicked, this,
            [this]() { (pump_ ? *pump_ : meterPump()).clearClipIndicators(); });
}

void AudioMeter::apply(const StereoMeter& state) {
    bars_[0]->setLevels(meterFraction(state.left.db), meterFraction(state.left.peakDb));
    bars_[1]->setLevels(meterFraction(state.right.db), meterFraction(state.right.peakDb));
    lamp_->setClipped(state.left.clipped || state.right.clipped);
}

void AudioMeter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event can arrive again while the meter is already shown, and this keeps it to one
    // subscription.
    if (!subscription_)
        subscription_ =
            (pump_ ? *pump_ : meterPump()).subscribe(channel_, [this](const StereoMeter& s) {
                apply(s);
            });
}

void AudioMeter::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stops updates for a meter nobody can see and leaves the member empty, so the next show event
    // subscribes again.
    subscription_.reset();
}

}  // namespace reelmint
