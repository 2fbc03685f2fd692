/*
 * Lists a clip's animated properties as rows of key widgets and turns presses on them into seeks,
 * ease changes and deletions. KeyframeLane::setProps() picks the animated paths, rebuilds rows if
 * that list changed, then hands each track its curve; the track in turn rebuilds its marks only if
 * times or eases changed, and places them. Marks and tracks keep a pointer to the lane and read
 * its current props when pressed. Edits leave through the props' callbacks, and the lane shows
 * them when setProps() is called again.
 */
#include "ui/inspector/keyframe_lane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/model/animation.h"
#include "ui/inspector/inspector_math.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int LABEL_PX = 64;
constexpr int TRACK_PX = 16;
constexpr int KEY_PX = 10;
constexpr int MENU_MIN_PX = 150;
// The track's ends sit this far in, so a key at either end shows whole.
constexpr int TRACK_INSET_PX = KEY_PX / 2 + 2;

// `label` is the menu text; `ease` is the string passed to setEase.
struct EaseChoice {
    const char* label;
    const char* ease;
};
constexpr EaseChoice EASES[] = {{"Linear", "linear"},
                                {"Hold (step)", "hold"},
                                {"Ease in", "ease-in"},
                                {"Ease out", "ease-out"},
                                {"Ease in-out", "ease-in-out"}};

// Empty when there is no key at `t` or it names no ease as a string. The tooltip then leaves the
// ease out.
std::string easeOf(const Json& value, double t) {
    const Json* key = keyframeAt(value, t);
    if (!key) return {};
    const auto it = key->find("ease");
    return it != key->end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString frameText(double t) {
    return QString::fromStdString(formatNumber(t));
}

// One key on a lane track.
class KeyMark : public QWidget {
public:
    KeyMark(KeyframeLane* lane, KeyframeLaneTrack* track, double t, double v, std::string ease)
        : QWidget(track), lane_(lane), track_(track), t_(t), v_(v), ease_(std::move(ease)) {
        // The square is 14 px and half of it, 7, equals TRACK_INSET_PX, so a mark centred on the
        // first or last frame still fits inside the track. The 4 px beyond KEY_PX leave room for
        // the ring.
        setFixedSize(KEY_PX + 4, KEY_PX + 4);
        setCursor(Qt::PointingHandCursor);
        QString tip = QStringLiteral("frame ") + frameText(t);
        if (!ease_.empty()) tip += QStringLiteral(" · ") + QString::fromStdString(ease_);
        // Qt tooltips detect rich text, so the ease string is escaped to keep it literal; the
        // accessible name is plain text and is not.
        setToolTip(tip.toHtmlEscaped());
        setAccessibleName(tip);
    }

    double t() const { return t_; }
    void setCurrent(bool current) {
        // place() calls this for each mark whenever the playhead or size changes, so an unchanged
        // state skips the repaint.
        if (current == current_) return;
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (current_) {
            p.setPen(QPen(theme::ACCENT.toQColor(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        p.setPen(Qt::NoPen);
        // A hold key is an amber square; other eases, and a key without one, share the diamond.
        if (ease_ == "hold") {
            p.setBrush(theme::AMBER.toQColor());
            p.drawRect(box.adjusted(1, 1, -1, -1));
            return;
        }
        p.setBrush(theme::GREY_200.toQColor());
        QPainterPath diamond;
        const QPointF c = box.center();
        diamond.moveTo(c.x(), box.top());
        diamond.lineTo(box.right(), c.y());
        diamond.lineTo(c.x(), box.bottom());
        diamond.lineTo(box.left(), c.y());
        diamond.closeSubpath();
        p.drawPath(diamond);
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();  // never seeks through the track
        if (event->button() == Qt::RightButton) {
            lane_->openKeyMenuFor(track_->path(), t_, event->globalPosition().toPoint());
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        const KeyframeLaneProps& props = lane_->props();
        // `t_` counts from the clip's in point and onSeek takes a timeline frame: in point 60 and
        // key 15 seek to 75. The key's exact time is used, not the pointer position.
        if (props.onSeek && props.clip) props.onSeek(props.clip->timelineIn().value_or(0) + t_);
    }

private:
    KeyframeLane* lane_;
    KeyframeLaneTrack* track_;
    double t_;
    double v_;
    std::string ease_;
    bool current_ = false;
};

}  // namespace

KeyframeLane::KeyframeLane(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, theme::SPACE_1, 0, theme::SPACE_1);
    column->setSpacing(2);
    auto* heading = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Keyframes"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme::uiFont(theme::TEXT_MICRO, QFont::DemiBold));
    auto* hint = new QLabel(QStringLiteral("right-click a key"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(theme::uiFont(theme::TEXT_MICRO));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(hint);
    column->addLayout(heading);
    // Rows live in a widget of their own so that setProps() can clear them by its direct children
    // without touching the heading.
    rowsHost_ = new QWidget(this);
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    column->addWidget(rowsHost_);
    setAccessibleName(QStringLiteral("Keyframes"));
    // The lane stays hidden until setProps() finds an animated property.
    hide();
}

void KeyframeLane::setProps(KeyframeLaneProps props) {
    props_ = std::move(props);
    std::vector<std::string> paths;
    std::vector<const AnimProp*> props2;
    // Without a clip both lists stay empty, so old rows are removed, the lane hides and the last
    // loop never reaches the null clip.
    if (props_.clip)
        for (const AnimProp& prop : animPropsFor(props_.kind))
            if (isAnimated(readAnim(props_.clip->json(), prop.path))) {
                paths.emplace_back(prop.path);
                props2.push_back(&prop);
            }
    // The order counts as well as the contents. While the list is the same the row widgets
    // survive, so a playhead move or a key edit does not replace the track under the pointer.
    if (paths != paths_) {
        for (QWidget* child : rowsHost_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->hide();
            // Detaching takes the row out of the host at once, so the next child search cannot
            // find it. Deletion waits for the event loop, since a press handler of a widget inside
            // the row may still be running.
            child->setParent(nullptr);
            child->deleteLater();
        }
        tracks_.clear();
        counts_.clear();
        paths_ = paths;
        for (const AnimProp* prop : props2) {
            auto* row = new QWidget(rowsHost_);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(theme::SPACE_1);
            // The label's length is passed explicitly, so it need not end in a null character.
            const QString name = QString::fromUtf8(prop->label.data(), prop->label.size());
            auto* label = new QLabel(name, row);
            label->setTextFormat(Qt::PlainText);
            label->setFont(theme::uiFont(theme::TEXT_MICRO));
            label->setFixedWidth(LABEL_PX);
            auto* track = new KeyframeLaneTrack(this, std::string(prop->path), row);
            track->setAccessibleName(name + QStringLiteral(" keys"));
            auto* count = new QLabel(row);
            count->setTextFormat(Qt::PlainText);
            count->setFont(theme::uiFont(theme::TEXT_MICRO));
            count->setMinimumWidth(16);
            count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(label);
            line->addWidget(track, 1);
            line->addWidget(count);
            rows_->addWidget(row);
            tracks_.push_back(track);
            counts_.push_back(count);
        }
    }
    setVisible(!paths_.empty());
    // Runs on every call, because keys, duration and playhead can change while the paths do not.
    // tracks_, counts_ and paths_ share one index.
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Json& value = readAnim(props_.clip->json(), paths_[i]);
        tracks_[i]->setCurve(value, props_.duration, props_.relFrame);
        counts_[i]->setText(QString::number(Curve::read(value).keys().size()));
    }
}

KeyframeLaneTrack* KeyframeLane::track(const std::string& path) const {
    for (KeyframeLaneTrack* t : tracks_)
        if (t->path() == path) return t;
    return nullptr;
}

QMenu* KeyframeLane::keyMenu() const {
    // A closed menu is deleted a little later, so for a while the pointer is set but the menu is
    // no longer visible. QPointer turns null after the deletion.
    return menu_ && menu_->isVisible() ? menu_.data() : nullptr;
}

// popup() returns at once, so the actions run after this call has ended. They capture copies of
// the path, time and value, and look up the callbacks in props_ when triggered.
void KeyframeLane::openKeyMenuFor(const std::string& path, double t, QPoint globalPos) {
    if (!props_.clip) return;
    // Replaces a menu that is still around, so at most the newest one is tracked by menu_.
    if (menu_) menu_->deleteLater();
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    menu_->setAccessibleName(QStringLiteral("keyframe options"));
    menu_->setMinimumWidth(MENU_MIN_PX);
    const Json* key = keyframeAt(readAnim(props_.clip->json(), path), t);
    // A key without a numeric `v` is reported to setEase with the value 0.
    const double v =
        key && key->contains("v") && (*key)["v"].is_number() ? (*key)["v"].get<double>() : 0;
    for (const EaseChoice& choice : EASES) {
        QAction* action = menu_->addAction(QString::fromUtf8(choice.label));
        const std::string ease = choice.ease;
        connect(action, &QAction::triggered, this, [this, path, t, v, ease] {
            if (props_.setEase) props_.setEase(path, t, v, ease);
        });
    }
    menu_->addSeparator();
    QAction* remove = menu_->addAction(QStringLiteral("Delete keyframe"));
    remove->setObjectName(QStringLiteral("deleteKeyframe"));
    connect(remove, &QAction::triggered, this, [this, path, t] { deleteKey(path, t); });
    menu_->popup(globalPos);
}

void KeyframeLane::deleteKey(const std::string& path, double t) {
    if (!props_.clip || !props_.setProperties) return;
    const Json& value = readAnim(props_.clip->json(), path);
    const Json* key = keyframeAt(value, t);
    // The key is looked up again here because the clip may have changed while the menu was open;
    // if the key has gone, nothing is sent.
    if (!key) return;
    Json next;
    // A lone key holding 0.5 turns the property into the constant 0.5, which ends its animation
    // and drops its row at the next setProps(). With two or more keys only this one is taken out.
    if (Curve::read(value).keys().size() <= 1) {
        // The last key: the property becomes the constant it held.
        next = jsonNumber(key->contains("v") && (*key)["v"].is_number() ? (*key)["v"].get<double>()
                                                                        : 0);
    } else {
        next = removeKeyframe(value, t);
    }
    props_.setProperties(writeAnim(props_.clip->json(), path, std::move(next)));
}

KeyframeLaneTrack::KeyframeLaneTrack(KeyframeLane* lane, std::string path, QWidget* parent)
    : QWidget(parent), lane_(lane), path_(std::move(path)) {
    setFixedHeight(TRACK_PX);
    // Lets the track shrink with a narrow pane, which is why span() can reach zero or less.
    setMinimumWidth(0);
}

void KeyframeLaneTrack::setCurve(Json value, double length, double relFrame) {
    value_ = std::move(value);
    length_ = length;
    relFrame_ = relFrame;
    std::vector<std::pair<double, std::string>> keys;
    const Curve curve = Curve::read(value_);
    for (const CurveKey& key : curve.keys()) keys.emplace_back(key.t, easeOf(value_, key.t));
    // Only times and eases affect how a mark looks. A change of value alone keeps the widgets, and
    // openKeyMenuFor() reads the value from the clip when it is needed.
    if (keys != shownKeys_) {
        for (QWidget* w : keyWidgets_) {
            w->hide();
            w->setParent(nullptr);
            // Deferred for the same reason as the rows: the mark may be the widget whose press led
            // here.
            w->deleteLater();
        }
        keyWidgets_.clear();
        shownKeys_ = keys;
        for (std::size_t i = 0; i < curve.keys().size(); ++i) {
            auto* mark =
                new KeyMark(lane_, this, curve.keys()[i].t, curve.keys()[i].v, keys[i].second);
            // A child added to a parent that is already visible stays hidden until it is shown.
            mark->show();
            keyWidgets_.push_back(mark);
        }
    }
    // Needed even when the marks were kept, since a new length moves them and a new playhead
    // changes which one is current.
    place();
    update();
}

std::vector<QWidget*> KeyframeLaneTrack::keys() const {
    return keyWidgets_;
}

void KeyframeLaneTrack::place() {
    // The playhead can lie between frames, so it is rounded before the exact comparison: 12.4
    // makes the key at 12 current.
    const double current = jsRound(relFrame_);
    for (QWidget* w : keyWidgets_) {
        // The cast holds because setCurve() puts nothing but KeyMark objects into keyWidgets_.
        auto* mark = static_cast<KeyMark*>(w);
        // In a track 214 px wide the span is 200, so key 25 of 100 is centred at 7 + 50 = 57 and
        // the 14 px mark starts at 50.
        const double x = TRACK_INSET_PX + inspector::laneKeyX(mark->t(), length_) * span();
        mark->move(int(std::lround(x)) - mark->width() / 2, (height() - mark->height()) / 2);
        mark->setCurrent(mark->t() == current);
    }
}

void KeyframeLaneTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::GREY_800.toQColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 3, 0, -3), 3, 3);
    // Uses the same mapping as place(), so the playhead line runs through the centre of a key at
    // that frame. The marks are child widgets and paint above it.
    const double x = TRACK_INSET_PX + inspector::laneKeyX(relFrame_, length_) * span();
    p.setPen(QPen(theme::ACCENT.toQColor(), 1));
    p.drawLine(QPointF(x, 0), QPointF(x, height()));
}

void KeyframeLaneTrack::mousePressEvent(QMouseEvent* event) {
    // Presses on a key do not arrive here, as KeyMark accepts them; other buttons get the default
    // handling.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const KeyframeLaneProps& props = lane_->props();
    if (!props.onSeek || !props.clip) return;
    // Undoes the mapping of place() by using the same inset and span, so pressing where a key
    // would sit seeks to its frame. The result is rounded and kept within the clip.
    props.onSeek(inspector::laneSeekFrame(event->position().x(), TRACK_INSET_PX, span(),
                                          props.clip->timelineIn().value_or(0), length_));
}

double KeyframeLaneTrack::span() const {
    // A 10 px track gives −4; laneSeekFrame() then answers with the in point instead of dividing
    // by it.
    return width() - 2.0 * TRACK_INSET_PX;
}

void KeyframeLaneTrack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the marks, so they have to be moved by hand when the width changes.
    place();
}

}  // namespace reelmint
