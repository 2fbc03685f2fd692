/*
 * Builds the row of small buttons for one track and keeps them in step with the track's stored
 * flags. The constructor makes the buttons once and then calls setTrack(), which can run again for
 * each newer state of the same track. A click travels outwards as toggled() or deleteRequested()
 * and alters nothing here; the look changes when setTrack() is next given different flags. The id
 * and kind are fixed at construction, so a track of another kind needs a new strip.
 */
#include "ui/timeline/track_strip.h"

#include <QHBoxLayout>
#include <QStyle>
#include <utility>

#include "timeline/model/track_flags.h"
#include "ui/audio_meter.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int BUTTON_W = 18;
// Equal to LABEL_H in timeline_layout.h, the height a row keeps above its lane; a taller strip
// would not fit there.
constexpr int STRIP_H = 14;
constexpr int METER_W = 32;

// A strip button whose pressed state is the track's flag: a click asks for the change and
// the store's answer sets the state, so a refused edit never leaves it showing a lie.
class StripButton final : public QToolButton {
public:
    StripButton(const QString& objectName, QWidget* parent) : QToolButton(parent) {
        setObjectName(objectName);
        setAutoRaise(true);
        // Tab reaches the button, but a mouse click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(BUTTON_W, STRIP_H);
        setFont(theme::uiFont(theme::TEXT_MICRO));
    }

    // Hides QWidget::show(), so a call needs the StripButton type; that is why setTrack() casts
    // its QToolButton pointers. `checked` has no effect on a button that is not checkable, such as
    // delete.
    void show(const QString& text, const QString& tip, const QString& name, bool checked,
              const char* tone) {
        setText(text);
        setToolTip(tip.toHtmlEscaped());
        setAccessibleName(name);
        setChecked(checked);
        // The panel's style sheet colours a button by its tone.
        if (property("tone").toString() != QLatin1String(tone)) {
            // Qt matches property selectors when it polishes a widget, so a new tone needs the
            // unpolish and polish pair to appear. The test above skips that work while the tone
            // stays the same.
            setProperty("tone", QString::fromLatin1(tone));
            style()->unpolish(this);
            style()->polish(this);
        }
    }

protected:
    // QAbstractButton calls this on a click before it emits clicked(); doing nothing leaves the
    // checked state to setChecked() while the signal still goes out.
    void nextCheckState() override {}
};

}  // namespace

bool trackSyncLocked(const Track& track) {
    const Json* sync = track.find("sync_locked");
    // The type is tested before the value is read, so a null, a number or the string "false" also
    // counts as locked.
    return !(sync && sync->is_boolean() && !sync->get<bool>());
}

TrackStrip::TrackStrip(const Track& track, std::string label, QWidget* parent)
    : QWidget(parent), trackId_(track.id()), kind_(track.kind()) {
    setObjectName(QStringLiteral("trackStrip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(1);
    // meter_ stays null for other kinds, which is why setTrack() and sizeHint() test it.
    if (kind_ == "audio") {
        meter_ = new AudioMeter(trackId_, QString(), Qt::Horizontal, this);
        meter_->setFixedSize(METER_W, STRIP_H - 4);
        row->addWidget(meter_, 0, Qt::AlignVCenter);
    }
    flag_ =
        new StripButton(kind_ == "audio" ? QStringLiteral("mute") : QStringLiteral("hide"), this);
    sync_ = new StripButton(QStringLiteral("syncLock"), this);
    lock_ = new StripButton(QStringLiteral("lock"), this);
    solo_ = new StripButton(QStringLiteral("solo"), this);
    for (QToolButton* b : {flag_, sync_, lock_, solo_}) {
        b->setCheckable(true);
        row->addWidget(b);
    }
    delete_ = new StripButton(QStringLiteral("delete"), this);
    row->addWidget(delete_);
    // The signal names the flag and not the wanted value, so the receiver has to work out the new
    // state itself.
    connect(flag_, &QToolButton::clicked, this,
            [this] { Q_EMIT toggled(TrackToggle::MuteOrHide); });
    connect(sync_, &QToolButton::clicked, this, [this] { Q_EMIT toggled(TrackToggle::SyncLock); });
    connect(lock_, &QToolButton::clicked, this, [this] { Q_EMIT toggled(TrackToggle::Lock); });
    connect(solo_, &QToolButton::clicked, this, [this] { Q_EMIT toggled(TrackToggle::Solo); });
    connect(delete_, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(); });
    // Comes last because setTrack() uses all five buttons and the meter.
    setTrack(track, std::move(label));
}

void TrackStrip::setTrack(const Track& track, std::string label) {
    label_ = std::move(label);
    const QString l = QString::fromStdString(label_);
    if (meter_) meter_->setAccessibleName(l + QStringLiteral(" level"));
    auto* flag = static_cast<StripButton*>(flag_);
    if (kind_ == "audio") {
        const bool muted = trackFlag(track, "mute");
        // Glyph and tip follow the state, but the accessible name stays "mute a1" in both, since
        // the checked state already tells a screen reader which one holds.
        flag->show(muted ? QStringLiteral("🔇") : QStringLiteral("🔊"),
                   muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"),
                   QStringLiteral("mute ") + l, muted, muted ? "red" : "");
    } else {
        const bool hidden = trackFlag(track, "hidden");
        flag->show(hidden ? QStringLiteral("🙈") : QStringLiteral("👁"),
                   hidden ? QStringLiteral("Show") : QStringLiteral("Hide"),
                   QStringLiteral("hide ") + l, hidden, hidden ? "red" : "");
    }
    // Sync runs the other way round from the other flags: checked is the default and has no tone,
    // and amber marks a released track.
    const bool sync = trackSyncLocked(track);
    static_cast<StripButton*>(sync_)->show(
        sync ? QStringLiteral("🔒") : QStringLiteral("🔓"),
        sync ? QStringLiteral("Sync locked: ripple edits shift this track to stay aligned — "
                              "click to release")
             : QStringLiteral("Sync released: ripple edits leave this track in place — click to "
                              "lock"),
        QStringLiteral("sync lock ") + l, sync, sync ? "" : "amber");
    const bool locked = trackFlag(track, "locked");
    static_cast<StripButton*>(lock_)->show(
        locked ? QStringLiteral("🔏") : QStringLiteral("✎"),
        locked ? QStringLiteral("Locked: every edit on this track is refused — click to unlock")
               : QStringLiteral("Lock the track (refuses every edit to its clips)"),
        QStringLiteral("lock ") + l, locked, locked ? "red" : "");
    const bool solo = trackFlag(track, "solo");
    static_cast<StripButton*>(solo_)->show(
        QStringLiteral("S"), solo ? QStringLiteral("Soloed") : QStringLiteral("Solo this track"),
        QStringLiteral("solo ") + l, solo, solo ? "amber" : "");
    static_cast<StripButton*>(delete_)->show(QStringLiteral("✕"), QStringLiteral("Delete track"),
                                             QStringLiteral("delete ") + l, false, "");
}

QSize TrackStrip::sizeHint() const {
    // Each button counts with one pixel of spacing, and the last 2 is the right margin: 33 + 95 +
    // 2 = 130 for audio, 97 otherwise. The 5 has to follow the number of buttons.
    return {(meter_ ? METER_W + 1 : 0) + 5 * (BUTTON_W + 1) + 2, STRIP_H};
}

}  // namespace reelmint
