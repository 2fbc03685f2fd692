/*
 * Shows the editable properties of the selected clip, or of the canvas when no clip is selected. A
 * watch on the editor's timeline, selection and playhead calls refresh(), which gathers them into
 * a View, rebuilds the widgets if the clip or its kind is another one, and then runs the
 * refreshers. The Builder makes the rows; a row's refresher carries values from the View to its
 * control, and its callback sends edits to the editor's commands. Callbacks outlive the Builder
 * that made them, so they hold copies of it and reach the current View through a pointer. That
 * View must be stored before any of them runs.
 */
#include "ui/inspector/inspector.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <optional>

#include "lib/async.h"
#include "lib/numbers.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "timeline/model/animation.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"
#include "ui/inspector/inspector_icons.h"
#include "ui/inspector/inspector_math.h"
#include "ui/inspector/keyframe_field.h"
#include "ui/inspector/keyframe_lane.h"
#include "ui/inspector/scrub_input.h"
#include "ui/pane_section.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int ROW_LABEL_PX = 64;
// Below this width a row's control goes under its label.
constexpr int ROW_WRAP_PX = 200;

using View = Inspector::View;

// A label and its control; the control wraps under the label in a narrow pane.
class FormRow : public QWidget {
public:
    // The label is upper-cased for display only; controls get their accessible names from the
    // caller's own spelling.
    FormRow(const QString& label, QWidget* control, QWidget* parent) : QWidget(parent) {
        box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        box_->setContentsMargins(0, 0, 0, 0);
        box_->setSpacing(theme::SPACE_1);
        auto* name = new QLabel(label.toUpper(), this);
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme::uiFont(theme::TEXT_MICRO, QFont::DemiBold));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
        name->setFixedWidth(ROW_LABEL_PX);
        name->setBuddy(control);
        box_->addWidget(name);
        box_->addWidget(control, 1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // At 199 px the control goes below, at 200 beside. The direction is set on a change alone,
        // because setting it invalidates the layout, which could lead to yet another resize.
        const auto direction =
            width() < ROW_WRAP_PX ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (box_->direction() != direction) box_->setDirection(direction);
    }

private:
    QBoxLayout* box_ = nullptr;
};

QLabel* plainLabel(const QString& text, QWidget* parent, bool dim = false) {
    auto* label = new QLabel(text, parent);
    // Fixed to plain text, so markup-like characters in a clip's title show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    if (dim) label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    return label;
}

// Gives a null value for a missing key or a non-object, so calls can be nested: a clip without
// "style" still answers for "style" then "font". The reference points into `object` and must not
// outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A missing key, a null and a value of another type are treated alike: they show the fallback.
double numberOr(const Json& value, double fallback) {
    return value.is_number() ? value.get<double>() : fallback;
}

std::string stringOr(const Json& value, std::string fallback) {
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

// Returns a copy, which callers change and send back as a patch.
Json objectOr(const Json& value) {
    return value.is_object() ? value : Json::object();
}

EditorCommands& commands() {
    // Looked up at the time of each call, so a callback kept in a widget uses the store that is
    // active when the edit happens.
    return activeEditorStore()->commands();
}

// The command is started and not awaited. The controls get their stored values from the next
// refresh, not from here.
void writeClip(const std::string& clipId, Json patch) {
    fireAndForget(commands().setClipProperties(clipId, std::move(patch)));
}

void setPlayheadSeconds(double seconds) {
    activeEditorStore()->setPlayhead(seconds);
}

std::optional<Transition> transitionOf(const Clip& clip) {
    return parseTransitionIn(clip);
}

// The builders share the Inspector's current view and its refresher list.
struct Builder {
    Inspector* inspector;
    const View* view;  // the view as it is at each refresh
    // Filled while the rows are built and run in that order. The functions hold raw widget
    // pointers, so the list must be cleared before the widgets go.
    std::vector<std::function<void(const View&)>>* refreshers;

    // Needs a selected clip; callbacks that can run later test view->clip before they use it.
    const std::string& clipId() const { return view->clip->id(); }

    PaneSection* section(QVBoxLayout* column, const QString& title) const {
        // The title is part of the section's key, as in "inspector.Text", and Inspector::section()
        // searches by it too. Renaming a section therefore changes both.
        auto* s = new PaneSection(title, "inspector." + title.toStdString(), true,
                                  column->parentWidget());
        s->setAccessibleName(title);
        column->addWidget(s);
        return s;
    }

    void row(PaneSection* into, const QString& label, QWidget* control) const {
        into->addWidget(new FormRow(label, control, into->body()));
    }

    // A number row with one function for each direction: `read` fills it from the View and `write`
    // takes the user's change. An absent `min` or `max` leaves that side open.
    ScrubInput* scrub(PaneSection* into, const QString& label, double step,
                      std::optional<double> min, std::optional<double> max, int precision,
                      const QString& suffix, std::function<double(const View&)> read,
                      std::function<void(double)> write) const {
        auto* input = new ScrubInput(label, into->body());
        input->setStep(step);
        input->setRange(min, max);
        input->setPrecision(precision);
        input->setSuffix(suffix);
        input->setOnChange(std::move(write));
        row(into, label, input);
        // No value is set while building; refresh() runs this right after the build and again for
        // later changes of the timeline or playhead.
        refreshers->push_back([input, read](const View& v) { input->setValue(read(v)); });
        return input;
    }

    // Collects what a keyframe field needs at one moment. Value, relative frame, clip start and
    // rate all change during editing, so the whole set is made anew for every refresh.
    KeyframeFieldProps fieldProps(const View& v, const QString& label, std::string path,
                                  double fallback, std::optional<double> min,
                                  std::optional<double> max, double step, int precision,
                                  const QString& suffix) const {
        KeyframeFieldProps props;
        props.name = label.toStdString();
        props.value = readAnim(v.clip->json(), path);
        props.fallback = fallback;
        props.relFrame = v.relFrame;
        props.timelineIn = v.clip->timelineIn().value_or(0);
        props.fps = v.fps;
        props.setPlayhead = setPlayheadSeconds;
        const View* current = view;
        // Reads the clip when the edit arrives, not when the props were made. The patch is then
        // built on the clip's present data, and other keys changed meanwhile are not put back.
        props.write = [current, path](Json next) {
            if (!current->clip) return;
            writeClip(current->clip->id(), writeAnim(current->clip->json(), path, std::move(next)));
        };
        props.min = min;
        props.max = max;
        props.step = step;
        props.precision = precision;
        props.suffix = suffix;
        return props;
    }

    void field(PaneSection* into, const QString& label, const std::string& path, double fallback,
               std::optional<double> min, std::optional<double> max, double step, int precision,
               const QString& suffix = {}) const {
        auto* f = new KeyframeField(
            fieldProps(*view, label, path, fallback, min, max, step, precision, suffix),
            into->body());
        row(into, label, f);
        // A copy, because `this` is a local of the build function and is gone by the time the
        // refresher runs.
        const Builder self = *this;
        refreshers->push_back(
            [self, f, label, path, fallback, min, max, step, precision, suffix](const View& v) {
                f->setProps(
                    self.fieldProps(v, label, path, fallback, min, max, step, precision, suffix));
            });
    }

    QComboBox* choice(PaneSection* into, const QString& label,
                      const std::vector<std::pair<QString, QString>>& items,
                      std::function<QString(const View&)> read,
                      std::function<void(const QString&)> write) const {
        auto* box = new QComboBox(into->body());
        box->setAccessibleName(label);
        for (const auto& [text, data] : items) box->addItem(text, data);
        // `activated` comes from the user's choice alone, so the refresher's setCurrentIndex can't
        // write the value back to the clip.
        QObject::connect(box, &QComboBox::activated, box,
                         [box, write](int index) { write(box->itemData(index).toString()); });
        row(into, label, box);
        refreshers->push_back([box, read](const View& v) {
            // A stored value that isn't among the items gives -1, and the box keeps the entry it
            // has.
            const int index = box->findData(read(v));
            const QSignalBlocker quiet(box);
            if (index >= 0 && box->currentIndex() != index) box->setCurrentIndex(index);
        });
        return box;
    }

    // A single-line text field whose every edit writes; a field being typed in is not
    // overwritten by the store's (older) value.
    QLineEdit* line(PaneSection* into, const QString& label,
                    std::function<QString(const View&)> read,
                    std::function<void(const QString&)> write) const {
        auto* edit = new QLineEdit(into->body());
        edit->setAccessibleName(label);
        // `textEdited` is not sent for setText, so filling the field from the store doesn't start
        // a write.
        QObject::connect(edit, &QLineEdit::textEdited, edit, std::move(write));
        row(into, label, edit);
        refreshers->push_back([edit, read](const View& v) {
            const QString text = read(v);
            // Equal text is not set again, which would move the cursor to the end.
            if (!edit->hasFocus() && edit->text() != text) edit->setText(text);
        });
        return edit;
    }

    // Writes `style` with one key replaced.
    void style(const char* key, Json value) const {
        if (!view->clip) return;
        // Starts from the stored style so the other keys survive: {"font": "serif", "size": 40}
        // with size 48 sends {"style": {"font": "serif", "size": 48}}. A clip without a style gets
        // an object with this one key.
        Json next = objectOr(member(view->clip->json(), "style"));
        next[key] = std::move(value);
        writeClip(clipId(), Json{{"style", std::move(next)}});
    }

    void textSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Text"));
        auto* area = new QPlainTextEdit(s->body());
        area->setAccessibleName(QStringLiteral("text content"));
        area->setTabChangesFocus(true);
        // Room for two lines; the document's margin is added once above and once below.
        const int lines = area->fontMetrics().lineSpacing() * 2;
        area->setFixedHeight(lines + 2 * int(area->document()->documentMargin()) + 4);
        // QPlainTextEdit reports typing and setPlainText through the same signal. This flag marks
        // the refresher's own changes, so that they are not written back as edits. It is shared
        // because both lambdas live on after this function.
        auto syncing = std::make_shared<bool>(false);
        const View* current = view;
        QObject::connect(area, &QPlainTextEdit::textChanged, area, [area, syncing, current] {
            if (*syncing || !current->clip) return;
            writeClip(current->clip->id(), Json{{"text", area->toPlainText().toStdString()}});
        });
        s->addWidget(area);
        refreshers->push_back([area, syncing](const View& v) {
            const QString text =
                QString::fromStdString(stringOr(member(v.clip->json(), "text"), ""));
            // Replacing the text resets the cursor and the undo history, so a focused or already
            // equal area is left alone.
            if (area->hasFocus() || area->toPlainText() == text) return;
            *syncing = true;
            area->setPlainText(text);
            *syncing = false;
        });
        const Builder self = *this;
        line(
            s, QStringLiteral("Font"),
            [](const View& v) {
                return QString::fromStdString(
                    stringOr(member(member(v.clip->json(), "style"), "font"), "sans-serif"));
            },
            [self](const QString& text) { self.style("font", text.toStdString()); });
        scrub(
            s, QStringLiteral("Size"), 1, 1, std::nullopt, 0, {},
            [](const View& v) {
                const Json& canvas = v.timeline->canvas();
                // Without a stored size the row shows 6% of the canvas height: at 1080 that is
                // 64.8, rounded to 65. Showing it doesn't write it to the clip.
                const double height = numberOr(member(canvas, "height"), DEFAULT_CANVAS.height);
                return numberOr(member(member(v.clip->json(), "style"), "size"),
                                jsRound(height * 0.06));
            },
            [self](double v) { self.style("size", jsonNumber(jsRound(v))); });

        auto* colour = new QPushButton(s->body());
        colour->setAccessibleName(QStringLiteral("Color"));
        colour->setCursor(Qt::PointingHandCursor);
        // The button's text is the current colour and also seeds the dialog, so the refresher
        // below must keep it up to date.
        QObject::connect(colour, &QPushButton::clicked, colour, [colour, self] {
            auto* dialog = new QColorDialog(QColor(colour->text()), colour->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setAccessibleName(QStringLiteral("Text color"));
            // The button is the connection's context. If the pane is rebuilt while the dialog is
            // open, the button goes and the connection with it, so a late pick doesn't write to
            // another clip.
            QObject::connect(
                dialog, &QColorDialog::colorSelected, colour,
                [self](const QColor& picked) { self.style("color", picked.name().toStdString()); });
            // Opens without blocking, so the pane can refresh or be rebuilt meanwhile; the dialog
            // deletes itself when closed.
            dialog->open();
        });
        row(s, QStringLiteral("Color"), colour);
        refreshers->push_back([colour](const View& v) {
            const QString name = QString::fromStdString(
                stringOr(member(member(v.clip->json(), "style"), "color"), "#ffffff"));
            colour->setText(name);
            // The text shows the stored string as it is, but the style sheet gets the parsed
            // colour's own name. A string that is no colour gives no swatch, and none of it
            // reaches the style sheet.
            const QColor c(name);
            colour->setStyleSheet(c.isValid()
                                      ? QStringLiteral("border-left: 12px solid %1;").arg(c.name())
                                      : QString());
        });
        choice(
            s, QStringLiteral("Align"),
            {{QStringLiteral("left"), QStringLiteral("left")},
             {QStringLiteral("center"), QStringLiteral("center")},
             {QStringLiteral("right"), QStringLiteral("right")}},
            [](const View& v) {
                return QString::fromStdString(
                    stringOr(member(member(v.clip->json(), "style"), "align"), "center"));
            },
            [self](const QString& align) { self.style("align", align.toStdString()); });
    }

    // Apart from Fit, these rows can be animated and go through keyframe fields addressed by a
    // dotted path. Fit is a plain choice stored directly on the clip.
    void transformSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Transform"));
        field(s, QStringLiteral("Pos X"), "transform.position.x", 0.5, 0, 1, 0.01, 3);
        field(s, QStringLiteral("Pos Y"), "transform.position.y", 0.5, 0, 1, 0.01, 3);
        // The lower limit of 0.01 keeps a scale from reaching zero or turning negative; upwards it
        // is open.
        field(s, QStringLiteral("Scale"), "transform.scale", 1, 0.01, std::nullopt, 0.01, 3);
        field(s, QStringLiteral("Scale X"), "transform.scale_x", 1, 0.01, std::nullopt, 0.01, 3);
        field(s, QStringLiteral("Scale Y"), "transform.scale_y", 1, 0.01, std::nullopt, 0.01, 3);
        const Builder self = *this;
        choice(
            s, QStringLiteral("Fit"),
            {{QStringLiteral("contain"), QStringLiteral("contain")},
             {QStringLiteral("cover"), QStringLiteral("cover")},
             {QStringLiteral("stretch"), QStringLiteral("stretch")}},
            [](const View& v) {
                return QString::fromStdString(stringOr(member(v.clip->json(), "fit"), "contain"));
            },
            [self](const QString& fit) {
                writeClip(self.clipId(), Json{{"fit", fit.toStdString()}});
            });
        // Without limits, so a rotation can pass a full turn or go below zero.
        field(s, QStringLiteral("Rotate"), "rotate", 0, std::nullopt, std::nullopt, 1, 0,
              QStringLiteral("°"));
        field(s, QStringLiteral("Opacity"), "opacity", 1, 0, 1, 0.02, 2);
    }

    void playbackSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Playback"));
        const Builder self = *this;
        scrub(
            s, QStringLiteral("Speed"), 0.05, 0.1, std::nullopt, 2, QStringLiteral("x"),
            [](const View& v) { return numberOr(member(v.clip->json(), "speed"), 1); },
            [self](double speed) {
                if (!self.view->clip) return;
                // The patch is computed from the clip as well as the speed, so it must see the
                // clip as it is now.
                writeClip(self.clipId(), inspector::speedPatch(*self.view->clip, speed));
            });
    }

    void cropSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Crop"));
        const Builder self = *this;
        // One row per edge, reading and writing its own key of the shared "crop" object. The loop
        // variable points at a string literal, so the lambdas can keep it.
        for (const char* edge : {"left", "right", "top", "bottom"}) {
            QString label = QString::fromLatin1(edge);
            label[0] = label[0].toUpper();
            scrub(
                s, label, 0.01, 0, 0.99, 2, {},
                [edge](const View& v) {
                    return numberOr(member(member(v.clip->json(), "crop"), edge), 0);
                },
                [self, edge](double value) {
                    if (!self.view->clip) return;
                    const Json& stored = member(self.view->clip->json(), "crop");
                    // The crop is sent with its four edges, absent ones as 0. With {"left": 0.1}
                    // stored, setting top to 0.2 sends left 0.1, right 0, top 0.2 and bottom 0.
                    // The edited edge is set last, over its old value.
                    Json crop = Json::object();
                    for (const char* e : {"left", "right", "top", "bottom"})
                        crop[e] = jsonNumber(numberOr(member(stored, e), 0));
                    crop[edge] = jsonNumber(value);
                    writeClip(self.clipId(), Json{{"crop", std::move(crop)}});
                });
        }
    }

    void colorSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Color"));
        const Builder self = *this;
        struct Knob {
            const char* label;
            const char* key;
            double fallback;
            double min;
            double max;
        };
        // Label, stored key, the value shown when nothing is stored, and the limits. A new knob
        // needs only a line here, since reading and writing go by the key.
        static constexpr Knob KNOBS[] = {{"Bright", "brightness", 0, -1, 1},
                                         {"Contrast", "contrast", 1, 0, 4},
                                         {"Sat", "saturation", 1, 0, 4},
                                         {"Gamma", "gamma", 1, 0.1, 4}};
        for (const Knob& knob : KNOBS) {
            scrub(
                s, QString::fromLatin1(knob.label), 0.02, knob.min, knob.max, 2, {},
                [knob](const View& v) {
                    return numberOr(member(member(v.clip->json(), "color"), knob.key),
                                    knob.fallback);
                },
                [self, knob](double value) {
                    if (!self.view->clip) return;
                    // Unlike the crop, knobs without a stored value stay absent, so touching one
                    // doesn't write defaults for the rest.
                    Json color = objectOr(member(self.view->clip->json(), "color"));
                    color[knob.key] = jsonNumber(value);
                    writeClip(self.clipId(), Json{{"color", std::move(color)}});
                });
        }
        auto* reset = new QPushButton(QStringLiteral("Reset color"), s->body());
        reset->setAccessibleName(QStringLiteral("Reset color"));
        QObject::connect(reset, &QPushButton::clicked, reset, [self] {
            // Sends null for the whole object in place of a set of defaults. The rows read a null
            // and a missing object alike, and go back to their fallbacks.
            writeClip(self.clipId(), Json{{"color", nullptr}});
        });
        s->addWidget(reset);
    }

    void transitionSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Transition"));
        auto* host = new QWidget(s->body());
        auto* rows = new QVBoxLayout(host);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(theme::SPACE_1);
        s->addWidget(host);
        // What the refresher remembers between runs: the set of rows it last made and the controls
        // in them. The guarded pointers become null if a control is deleted.
        struct Rows {
            std::string shape;
            QPointer<QComboBox> kinds;
            QPointer<ScrubInput> length;
            QPointer<QLineEdit> expr;
        };
        auto state = std::make_shared<Rows>();
        const Builder self = *this;
        // This section's rows depend on the clip before it and on the transition's kind, which can
        // change while the same clip stays selected. The pane isn't rebuilt then, so the refresher
        // swaps the rows itself.
        refreshers->push_back([self, host, rows, state](const View& v) {
            const TrackPtr& track = v.track;
            const ClipPtr previous = track ? inspector::previousClip(*track, *v.clip) : nullptr;
            const std::optional<Transition> current = transitionOf(*v.clip);
            // Names the set of rows needed: a hint, the kind box alone, kind with length, or those
            // with the expression. A change between two ordinary kinds stays "set" and keeps its
            // rows.
            const std::string shape = !previous                   ? "alone"
                                      : !current                  ? "none"
                                      : current->kind == "custom" ? "custom"
                                                                  : "set";
            const double largest = previous ? inspector::largestTransition(*v.clip, *previous) : 1;
            if (shape != state->shape) {
                state->shape = shape;
                state->kinds = nullptr;
                state->length = nullptr;
                state->expr = nullptr;
                // This can run inside a signal of one of these very widgets, for instance after a
                // kind is picked. They are hidden and detached at once but deleted later, when
                // their own events are over.
                for (QWidget* w : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    w->hide();
                    w->setParent(nullptr);
                    w->deleteLater();
                }
                if (!previous) {
                    rows->addWidget(plainLabel(
                        QStringLiteral("Needs a clip before it on the same track."), host, true));
                } else {
                    auto* kinds = new QComboBox(host);
                    kinds->setAccessibleName(QStringLiteral("In"));
                    // The empty data is what chooseTransition() takes as removing the transition.
                    kinds->addItem(QStringLiteral("None"), QString());
                    for (const TransitionLabel& l : TRANSITION_LABELS)
                        kinds->addItem(QString::fromUtf8(l.label.data(), l.label.size()),
                                       QString::fromUtf8(l.kind.data(), l.kind.size()));
                    QObject::connect(kinds, &QComboBox::activated, kinds, [self, kinds](int i) {
                        self.chooseTransition(kinds->itemData(i).toString().toStdString());
                    });
                    rows->addWidget(new FormRow(QStringLiteral("In"), kinds, host));
                    state->kinds = kinds;
                    // Without a transition there is no length to edit, so the kind box stands
                    // alone.
                    if (current) {
                        auto* length = new ScrubInput(QStringLiteral("Length"), host);
                        length->setSuffix(QStringLiteral("f"));
                        length->setOnChange([self](double frames) {
                            // Reads the transition afresh and changes only its length, so the kind
                            // and expression in force at the edit are kept. If it was removed
                            // meanwhile, nothing is sent.
                            const auto now =
                                self.view->clip ? transitionOf(*self.view->clip) : std::nullopt;
                            if (!now) return;
                            Transition next = *now;
                            next.duration = jsRound(frames);
                            fireAndForget(commands().setTransition(self.clipId(), next));
                        });
                        rows->addWidget(new FormRow(QStringLiteral("Length"), length, host));
                        state->length = length;
                    }
                    if (current && current->kind == "custom") {
                        auto* expr = new QLineEdit(host);
                        expr->setAccessibleName(QStringLiteral("Expr"));
                        QObject::connect(
                            expr, &QLineEdit::textEdited, expr, [self](const QString& text) {
                                const auto now =
                                    self.view->clip ? transitionOf(*self.view->clip) : std::nullopt;
                                if (!now) return;
                                // A copy with the new text, so typing leaves the kind and length
                                // alone.
                                Transition next = *now;
                                next.expr = text.toStdString();
                                fireAndForget(commands().setTransition(self.clipId(), next));
                            });
                        rows->addWidget(new FormRow(QStringLiteral("Expr"), expr, host));
                        state->expr = expr;
                    }
                }
            }
            if (state->kinds) {
                const QSignalBlocker quiet(state->kinds);
                // Entry 0 is "None". A kind that has no label gives -1, which is raised to 0.
                const int index =
                    current ? state->kinds->findData(QString::fromStdString(current->kind)) : 0;
                state->kinds->setCurrentIndex(std::max(0, index));
            }
            if (state->length && current) {
                // The upper limit depends on this clip and the one before it, so trimming either
                // moves it; it is set again at every refresh.
                state->length->setRange(1, largest);
                state->length->setValue(current->duration);
            }
            // As with the other text fields, what is being typed is not replaced by the stored
            // value.
            if (state->expr && current && !state->expr->hasFocus()) {
                const QString text = QString::fromStdString(current->expr.value_or(""));
                if (state->expr->text() != text) state->expr->setText(text);
            }
        });
    }

    // Sets, changes or removes the transition into the clip. An empty kind removes it, and this
    // comes before the search for a neighbour, so removal works without one.
    void chooseTransition(const std::string& kind) const {
        if (!view->clip) return;
        if (kind.empty()) {
            fireAndForget(commands().setTransition(clipId(), std::nullopt));
            return;
        }
        const std::optional<Transition> current = transitionOf(*view->clip);
        const ClipPtr previous =
            view->track ? inspector::previousClip(*view->track, *view->clip) : nullptr;
        if (!previous) return;
        Transition next;
        next.kind = kind;
        // Changing the kind keeps the length. A first transition gets 15 frames, or less if the
        // clips allow less: a largest length of 8 gives 8.
        next.duration = current
                            ? current->duration
                            : std::min(15.0, inspector::largestTransition(*view->clip, *previous));
        // Kept for other kinds as well, so the text isn't dropped from the transition on a change
        // away from "custom".
        if (current) next.expr = current->expr;
        fireAndForget(commands().setTransition(clipId(), next));
    }

    void audioSection(QVBoxLayout* column) const {
        PaneSection* s = section(column, QStringLiteral("Audio"));
        field(s, QStringLiteral("Volume"), "volume", 1, 0, 2, 0.02, 2);
        const Builder self = *this;
        // One row per fade, in whole frames. The stored object is sent with both ends: with {"in":
        // 12}, setting the fade out to 20.4 sends in 12 and out 20.
        for (const char* edge : {"in", "out"}) {
            const QString label =
                QString::fromLatin1(std::string_view(edge) == "in" ? "Fade in" : "Fade out");
            scrub(
                s, label, 1, 0, std::nullopt, 0, QStringLiteral("f"),
                [edge](const View& v) {
                    return numberOr(member(member(v.clip->json(), "fade"), edge), 0);
                },
                [self, edge](double value) {
                    if (!self.view->clip) return;
                    const Json& stored = member(self.view->clip->json(), "fade");
                    Json fade = Json::object();
                    for (const char* e : {"in", "out"})
                        fade[e] = jsonNumber(numberOr(member(stored, e), 0));
                    fade[edge] = jsonNumber(jsRound(value));
                    writeClip(self.clipId(), Json{{"fade", std::move(fade)}});
                });
        }
    }
};

// The parts of the editor's state that the pane is drawn from. The playhead is among them because
// keyframe fields and the lane show values at its position.
struct Watched {
    TimelinePtr timeline;
    std::optional<std::string> selection;
    double playhead = 0;
    bool operator==(const Watched&) const = default;
};

}  // namespace

Inspector::Inspector(std::function<void()> onHide, QWidget* parent)
    : Pane(QStringLiteral("Inspector"), std::move(onHide), parent) {
    setAccessibleName(QStringLiteral("Inspector"));
    // The stretch stays last and takes up spare height; build() inserts the content above it at
    // index 0.
    bodyLayout()->addStretch(1);
    watch_ = useEditor<Watched>(
        [](const EditorState& s) {
            return Watched{s.timeline, s.selection, s.playhead};
        },
        [this](const Watched&) { refresh(); });
}

Inspector::~Inspector() = default;

PaneSection* Inspector::section(const QString& title) const {
    // Nothing has been built before the first refresh.
    if (!content_) return nullptr;
    for (PaneSection* s : content_->findChildren<PaneSection*>())
        if (s->title() == title) return s;
    return nullptr;
}

QStringList Inspector::sectionTitles() const {
    QStringList titles;
    if (!content_) return titles;
    for (PaneSection* s : content_->findChildren<PaneSection*>()) titles << s->title();
    return titles;
}

// Takes a snapshot of the editor's state, rebuilds if needed and updates the controls. A selection
// whose id is not found in the timeline leaves the clip empty, and the canvas is shown instead.
void Inspector::refresh() {
    const EditorState& state = getState();
    View next;
    next.timeline = state.timeline;
    next.playhead = state.playhead;
    if (next.timeline) {
        next.fps = canvasFps(*next.timeline);
        if (state.selection)
            for (const TrackPtr& track : next.timeline->tracks()) {
                for (const ClipPtr& clip : track->clips())
                    if (clip && clip->id() == *state.selection) {
                        next.clip = clip;
                        next.track = track;
                        break;
                    }
                // The inner break leaves just the clip loop; this one ends the search over the
                // tracks.
                if (next.clip) break;
            }
    }
    // A key for the set of widgets needed. It holds the clip's id and kind but no values, so
    // dragging a slider or moving the playhead keeps the widgets, their focus and any drag in
    // progress.
    std::string shape = "none";
    if (next.clip) {
        next.kind = inspector::kindFromTrack(*next.track);
        next.relFrame =
            inspector::relFrame(next.playhead, next.fps, next.clip->timelineIn().value_or(0),
                                next.clip->timelineOut().value_or(0));
        shape = "clip\n" + next.clip->id() + "\n" + next.kind;
    } else if (next.timeline) {
        shape = "canvas";
    }
    // Stored before building, since the rows made there keep pointers to this member and read it
    // at once.
    view_ = std::move(next);
    if (shape != shape_) {
        shape_ = shape;
        build(view_);
    }
    // Also needed straight after a build, because most rows are created empty. Clip refreshers use
    // the clip without a test: they exist only while the key says "clip", and losing the clip
    // changes the key and clears them first.
    for (const auto& refresher : refreshers_) refresher(view_);
}

void Inspector::build(const View& view) {
    ++builds_;
    // Goes first, because the refreshers hold raw pointers to widgets of the old content. The lane
    // belongs to that content too, so its pointer is reset as well.
    refreshers_.clear();
    lane_ = nullptr;
    if (content_) {
        // Out of the tree at once (nothing finds the old rows), deleted once its events end.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(body());
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(theme::SPACE_2, theme::SPACE_2, theme::SPACE_2, theme::SPACE_2);
    column->setSpacing(theme::SPACE_2);
    bodyLayout()->insertWidget(0, content_);
    if (view.clip)
        buildClip(view, column);
    else
        buildCanvas(view, column);
}

void Inspector::buildCanvas(const View& view, QVBoxLayout* column) {
    column->addWidget(plainLabel(QStringLiteral("Project"), content_, true));
    // Without a timeline there is no canvas to edit; no refresher is added, so none can read the
    // missing timeline.
    if (!view.timeline) {
        column->addWidget(plainLabel(QStringLiteral("No clip selected."), content_, true));
        return;
    }
    const Builder b{this, &view_, &refreshers_};
    PaneSection* s = b.section(column, QStringLiteral("Canvas"));
    const auto canvasValue = [](const View& v, const char* key, double fallback) {
        return numberOr(member(v.timeline->canvas(), key), fallback);
    };
    // The canvas edit takes a size only as width and height together, so each row sends the
    // other edge as it stands.
    const View* current = &view_;
    // Shared by two rows: it fills the width control, and the height row uses it for the edge it
    // doesn't change.
    const auto width = [canvasValue](const View& v) {
        return canvasValue(v, "width", DEFAULT_CANVAS.width);
    };
    const auto height = [canvasValue](const View& v) {
        return canvasValue(v, "height", DEFAULT_CANVAS.height);
    };
    b.scrub(s, QStringLiteral("Width"), 2, 16, std::nullopt, 0, {}, width,
            [current, height](double v) {
                if (!current->timeline) return;
                // On a canvas of 1920 by 1080, setting the width to 1280 sends 1280 and 1080 and
                // leaves the rate empty. The height is read at the time of the edit.
                fireAndForget(commands().setCanvas(CanvasPatch{jsRound(v), height(*current), {}}));
            });
    b.scrub(s, QStringLiteral("Height"), 2, 16, std::nullopt, 0, {}, height,
            [current, width](double v) {
                if (!current->timeline) return;
                fireAndForget(commands().setCanvas(CanvasPatch{width(*current), jsRound(v), {}}));
            });
    b.scrub(
        s, QStringLiteral("FPS"), 1, 1, 120, 0, {}, [](const View& v) { return v.fps; },
        [](double v) {
            // The two sizes stay empty together, which leaves the canvas size out of the edit.
            fireAndForget(commands().setCanvas(CanvasPatch{{}, {}, jsRound(v)}));
        });
}

void Inspector::buildClip(const View& view, QVBoxLayout* column) {
    auto* heading = new QWidget(content_);
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(theme::SPACE_1);
    auto* icon = new QLabel(heading);
    // Set once, not in a refresher: the kind is part of the key, so another kind means a rebuild.
    icon->setPixmap(inspector::kindPixmap(view.kind, theme::INK.toQColor()));
    icon->setAccessibleName(QString::fromStdString(view.kind));
    auto* title = plainLabel(QString(), heading);
    title->setObjectName(QStringLiteral("clipTitle"));
    title->setFont(theme::uiFont(theme::TEXT_SMALL, QFont::DemiBold));
    title->setWordWrap(true);
    line->addWidget(icon);
    line->addWidget(title, 1);
    column->addWidget(heading);
    refreshers_.push_back([title](const View& v) {
        const QString text = QString::fromStdString(inspector::clipTitle(*v.clip, v.kind));
        // The title may follow the clip's content, so it is updated here, and set only when
        // different to spare a new layout.
        if (title->text() != text) title->setText(text);
        title->setAccessibleName(text);
    });

    lane_ = new KeyframeLane(content_);
    column->addWidget(lane_);
    // The refresher keeps this pointer and not the member, so it needs no access to the Inspector.
    KeyframeLane* lane = lane_;
    const View* current = &view_;
    refreshers_.push_back([lane, current](const View& v) {
        KeyframeLaneProps props;
        props.clip = v.clip;
        props.clipId = v.clip->id();
        props.kind = v.kind;
        props.duration =
            std::max(0.0, v.clip->timelineOut().value_or(0) - v.clip->timelineIn().value_or(0));
        props.relFrame = v.relFrame;
        props.onSeek = [current](double frame) {
            // Frames to seconds at the current rate: 45 at 30 fps is 1.5. The test prevents a
            // division by zero.
            if (current->fps > 0) setPlayheadSeconds(frame / current->fps);
        };
        // Held by value, unlike the rows that go through the current View. An edit from the lane
        // therefore names the clip whose keyframes it was showing, even if the selection has moved
        // on.
        const std::string id = v.clip->id();
        props.setEase = [id](const std::string& path, double t, double value,
                             const std::string& ease) {
            // The keyframe's time and value go back as the lane gave them, together with the new
            // ease.
            fireAndForget(commands().setKeyframe(id, path, t, value, KeyframeOptions{t, ease}));
        };
        props.setProperties = [id](Json patch) { writeClip(id, std::move(patch)); };
        lane->setProps(std::move(props));
    });

    // A local is enough, since its callbacks copy what they need; the members it points to last as
    // long as the Inspector.
    const Builder b{this, &view_, &refreshers_};
    // Text and audio have their own sets. Any other kind gets the full picture set, so a new kind
    // of track lands there unless it is given a branch.
    if (view.kind == "text") {
        b.textSection(column);
        b.transformSection(column);
    } else if (view.kind == "audio") {
        b.audioSection(column);
    } else {
        b.transformSection(column);
        b.playbackSection(column);
        b.cropSection(column);
        b.colorSection(column);
        b.transitionSection(column);
    }
}

}  // namespace reelmint
