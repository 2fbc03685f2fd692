/*
 * Drives a dialog with two faces from the shared export job: the settings form while the phase is
 * Idle, the progress view in the other phases. The combo boxes write into settings_, which the
 * Export button hands to the start handler. The job store's changed signal then runs sync(), which
 * derives the texts, the bar and the buttons from the job. Hiding the dialog leaves a running job
 * alone, while dismissing it or opening it again resets a finished one, so the form returns. The
 * bar paints itself, eases its fill and has its own accessibility object.
 */
#include "ui/export_dialog.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <string_view>

#include "lib/numbers.h"
#include "ui/button.h"
#include "ui/pulse.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

constexpr int EXPORT_BAR_HEIGHT_PX = 6;

// `value` is stored as the combo item's data and ends up in the settings; `label` is only shown,
// so it can be reworded freely.
struct Choice {
    const char* value;
    const char* label;
};

constexpr std::array<Choice, 6> RESOLUTIONS{{{"source", "Same as project"},
                                             {"2160p", "2160p (4K)"},
                                             {"1440p", "1440p"},
                                             {"1080p", "1080p"},
                                             {"720p", "720p"},
                                             {"480p", "480p"}}};
constexpr std::array<Choice, 3> QUALITIES{{{"high", "High — Near-lossless, large file"},
                                           {"medium", "Medium — The usual delivery trade-off"},
                                           {"low", "Low — Small file, visible compression"}}};
constexpr std::array<int, 5> FRAME_RATES{24, 25, 30, 50, 60};

QString exportText(std::string_view text) {
    // The size is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Idle belongs neither here nor to the finished phases, so callers have to test for it separately.
bool exportRunningPhase(ExportPhase phase) {
    return phase == ExportPhase::Preparing || phase == ExportPhase::Rendering;
}

bool exportFinishedPhase(ExportPhase phase) {
    return phase == ExportPhase::Done || phase == ExportPhase::Failed ||
           phase == ExportPhase::Cancelled;
}

// A rendering job without a fraction reads "Starting…", one at 0.374 reads "37%". Idle falls out
// of the switch to the empty text.
QString statusText(const ExportJob& job) {
    switch (job.phase) {
        case ExportPhase::Preparing:
            return QStringLiteral("Preparing…");
        case ExportPhase::Rendering:
            if (!job.fraction) return QStringLiteral("Starting…");
            return QString::number(roundToInt(*job.fraction * 100)) + QLatin1Char('%');
        case ExportPhase::Done:
            return QStringLiteral("Done");
        case ExportPhase::Failed:
            return QStringLiteral("Failed");
        case ExportPhase::Cancelled:
            return QStringLiteral("Cancelled");
        case ExportPhase::Idle:
            break;
    }
    return {};
}

// Joins two optional parts: a speed of 2.5 gives "2.5× · ", and a known remaining time is added
// with " left" after it. A speed of zero or below leaves out the first part, and phases other than
// Rendering give no text.
QString rateText(const ExportJob& job) {
    if (job.phase != ExportPhase::Rendering) return {};
    QString text;
    if (job.speed > 0) text += exportText(toFixed(job.speed, 1)) + QStringLiteral("× · ");
    const std::string eta = formatEta(job.etaSec);
    if (job.etaSec && !eta.empty()) text += exportText(eta) + QStringLiteral(" left");
    return text;
}

// Either kind of slash marks a path: "/tmp/a.mp4" becomes "Saved to /tmp/a.mp4", while a bare
// "a.mp4" becomes "Saved a.mp4 to Downloads."
QString savedText(const ExportJob& job) {
    if (!job.savedTo) return {};
    const QString where = exportText(*job.savedTo);
    // A bare file name is what the tool answers for its default folder.
    if (job.savedTo->find_first_of("/\\") != std::string::npos)
        return QStringLiteral("Saved to ") + where;
    return QStringLiteral("Saved ") + where + QStringLiteral(" to Downloads.");
}

QLabel* exportLine(const char* name, theme::Colour colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Paths and ffmpeg's own error text are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.css()));
    return label;
}

QComboBox* exportCombo(const char* name, const QString& accessibleName, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(accessibleName);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Lets assistive technology read the bar, including the state in which progress is unknown.
// QProgressBar::reset() puts the value one below the minimum, here -1, and known() takes such a
// value to mean that there is none.
class ExportBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ExportBarAccessible(ExportProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar), bar_(bar) {}

    // The base class does not know of the value interface, so it is handed out here; the
    // static_cast also adjusts the pointer to that second base, which a plain void* of `this`
    // would not.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return known() ? QString::number(bar_->value()) + QLatin1Char('%') : QString();
        return QAccessibleWidget::text(t);
    }
    // An unknown fraction has no value at all, rather than a made-up one.
    QVariant currentValue() const override {
        return known() ? QVariant(bar_->value()) : QVariant();
    }
    // Progress is read-only, so a request to change it is dropped.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar_->maximum(); }
    QVariant minimumValue() const override { return bar_->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    bool known() const { return bar_->value() >= bar_->minimum(); }
    ExportProgressBar* bar_;
};

// Null for other objects lets Qt go on to its remaining factories. The dialog gets the Dialog role
// here, which a plain widget would not report.
QAccessibleInterface* exportAccessible(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<ExportProgressBar*>(object)) return new ExportBarAccessible(bar);
    if (auto* dialog = qobject_cast<ExportDialog*>(object))
        return new QAccessibleWidget(dialog, QAccessible::Dialog);
    return nullptr;
}

// The function-local static makes the installation happen once, however many bars and dialogs are
// built.
void installExportAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(&exportAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

ExportProgressBar::ExportProgressBar(QWidget* parent) : QProgressBar(parent) {
    // Comes first because Qt keeps the interface it has once made for an object; one made before
    // the factory was known would lack the value handling above.
    installExportAccessible();
    setObjectName(QStringLiteral("exportProgress"));
    setAccessibleName(QStringLiteral("export progress"));
    setRange(0, 100);
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ease_ = new QVariantAnimation(this);
    ease_->setDuration(EXPORT_BAR_EASE_MS);
    ease_->setEasingCurve(QEasingCurve::InOutQuad);
    // drawn_ is the fraction on screen and may lag behind value(), which holds the real percentage
    // at once.
    connect(ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
    // Starts without a value, so accessibility reports none until setProgress() brings one.
    reset();
}

// Sets the value at once and lets the fill follow. A percentage of 40 gives value 40 and target
// 0.4, and 130 is clamped to 100. With nullopt the value is reset, the fill heads for a fixed
// fraction and the bar pulses.
void ExportProgressBar::setProgress(std::optional<int> percent, Tone tone) {
    tone_ = tone;
    if (percent)
        setValue(std::clamp(*percent, 0, 100));
    else
        reset();
    const double target = percent ? value() / 100.0 : EXPORT_BAR_UNKNOWN_FRACTION;
    // The installed effect is itself the record of pulsing, so repeated calls neither add a second
    // one nor restart it. Setting a null effect makes Qt delete the old one.
    if (!percent && !pulsing())
        new PulseEffect(this);
    else if (percent && pulsing())
        setGraphicsEffect(nullptr);
    // An ease already heading for this target is left to finish, since restarting it on each
    // update would repeat the curve's slow start. Otherwise it sets off from the fraction drawn
    // now, so a new percentage arriving midway causes no jump. The target comes from a whole
    // percentage, so equal inputs compare equal exactly.
    if (ease_->endValue().toDouble() != target || ease_->state() != QAbstractAnimation::Running) {
        ease_->stop();
        // The fill is already in place, but the tone may have changed, so a repaint is still
        // needed.
        if (drawn_ == target) {
            update();
            return;
        }
        ease_->setStartValue(drawn_);
        ease_->setEndValue(target);
        ease_->start();
    }
}

bool ExportProgressBar::pulsing() const {
    return qobject_cast<PulseEffect*>(graphicsEffect()) != nullptr;
}

QColor ExportProgressBar::fillColour() const {
    switch (tone_) {
        case Tone::Done:
            return theme::GREEN.toQColor();
        case Tone::Failed:
            return theme::RED.toQColor();
        case Tone::Accent:
            break;
    }
    return theme::ACCENT.toQColor();
}

QSize ExportProgressBar::sizeHint() const {
    return {200, EXPORT_BAR_HEIGHT_PX};
}

QSize ExportProgressBar::minimumSizeHint() const {
    return {20, EXPORT_BAR_HEIGHT_PX};
}

void ExportProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    // Half the height rounds the ends fully: 3 px for a bar 6 px high.
    const double radius = track.height() / 2;
    p.setBrush(theme::GREY_800.toQColor());
    p.drawRoundedRect(track, radius, radius);
    const double w = track.width() * std::clamp(drawn_, 0.0, 1.0);
    // Nothing to fill yet, so only the track is seen.
    if (w <= 0) return;
    p.setBrush(fillColour());
    p.drawRoundedRect(QRectF(track.left(), track.top(), w, track.height()), radius, radius);
}

// The dismiss callback captures `this` while the base is still being built, so it must not run
// before construction ends.
ExportDialog::ExportDialog(QWidget* host, CancelHandler onCancel, StartHandler onStart)
    : Overlay(
          host, QStringLiteral("Export video"), [this] { dismiss(); },
          OverlayOptions{0.5, EXPORT_DIALOG_WIDTH}),
      onCancel_(std::move(onCancel)),
      onStart_(std::move(onStart)) {
    installExportAccessible();
    setObjectName(QStringLiteral("exportDialog"));
    setAccessibleName(QStringLiteral("export video"));

    // Only the shown view takes room, so the box is as tall as what it shows.
    settingsView_ = buildSettings();
    progressView_ = buildProgress();
    addWidget(settingsView_);
    addWidget(progressView_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(theme::SPACE_2);
    buttons->addStretch(1);
    // Buttons stand in the row in the order they are created. All five exist from the start and
    // sync() picks the visible ones: Hide and Cancel render while running, Close once finished,
    // Cancel and Export when idle.
    const auto button = [&](const QString& text, ButtonVariant variant, const char* name) {
        auto* b = new Button(text, variant, box());
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    hide_ = button(QStringLiteral("Hide"), ButtonVariant::Ghost, "exportHide");
    cancelRender_ = button(QStringLiteral("Cancel render"), ButtonVariant::Ghost, "exportCancel");
    // The disabled state needs a rule of its own, as the first rule's colour would otherwise apply
    // to it too.
    cancelRender_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }"
                                                "QPushButton:disabled { color: %2; }")
                                     .arg(theme::RED.css(), theme::RED.css(0.4)));
    close_ = button(QStringLiteral("Close"), ButtonVariant::Primary, "exportClose");
    cancel_ = button(QStringLiteral("Cancel"), ButtonVariant::Ghost, "exportSettingsCancel");
    start_ = button(QStringLiteral("Export"), ButtonVariant::Primary, "exportStart");
    contentLayout()->addLayout(buttons);

    connect(hide_, &QPushButton::clicked, this, &ExportDialog::hideDialog);
    connect(cancel_, &QPushButton::clicked, this, &ExportDialog::hideDialog);
    // The dialog stays open after the abort; the phase the store reports next decides what it
    // shows.
    connect(cancelRender_, &QPushButton::clicked, this, [] {
        // A copy: the abort may finish the job, which forgets it.
        const ExportJobStore::Abort abort = useExportJob().abort();
        if (abort) abort();
    });
    // Close is visible only for a finished job, so this reset drops no running render.
    connect(close_, &QPushButton::clicked, this, [this] {
        useExportJob().reset();
        hideDialog();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        if (onStart_) onStart_(settings_);
    });
    connect(&useExportJob(), &ExportJobStore::changed, this, &ExportDialog::sync);

    // Settles which view and buttons show for the current job, then keeps the dialog hidden until
    // open(). It needs all the widgets, so it comes after both views and the buttons are built.
    sync();
    hide();
}

QWidget* ExportDialog::buildSettings() {
    auto* view = new QWidget(box());
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_3);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(theme::SPACE_3);
    grid->setVerticalSpacing(theme::SPACE_2);
    grid->setColumnStretch(1, 1);

    resolution_ = exportCombo("exportResolution", QStringLiteral("resolution"), view);
    for (const Choice& c : RESOLUTIONS)
        resolution_->addItem(QString::fromUtf8(c.label), QString::fromLatin1(c.value));
    quality_ = exportCombo("exportQuality", QStringLiteral("quality"), view);
    for (const Choice& c : QUALITIES)
        quality_->addItem(QString::fromUtf8(c.label), QString::fromLatin1(c.value));
    frameRate_ = exportCombo("exportFrameRate", QStringLiteral("frame rate"), view);
    // The invalid variant stands for the project's own rate: the handler below turns it into
    // nullopt, while the entry "24 fps" stores 24.
    frameRate_->addItem(QStringLiteral("Same as project"), QVariant());
    for (const int fps : FRAME_RATES) frameRate_->addItem(QStringLiteral("%1 fps").arg(fps), fps);

    const std::array<std::pair<const char*, QComboBox*>, 3> rows{
        {{"Resolution", resolution_}, {"Quality", quality_}, {"Frame rate", frameRate_}}};
    for (int row = 0; row < int(rows.size()); ++row) {
        auto* label = new QLabel(QString::fromLatin1(rows[row].first), view);
        label->setFont(theme::uiFont(theme::TEXT_SMALL));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
        label->setBuddy(rows[row].second);
        grid->addWidget(label, row, 0);
        grid->addWidget(rows[row].second, row, 1);
    }
    column->addLayout(grid);

    auto* note = exportLine("exportNote", theme::INK_DIM, view);
    note->setWordWrap(true);
    note->setText(QStringLiteral(
        "Never upscales: a preset larger than the project is left at the project's own size."));
    column->addWidget(note);

    // Selects the initial entries by stored value, not by label. The handlers are connected only
    // afterwards, so filling the boxes does not write back into settings_. A value missing from
    // the list gives index -1, which leaves the box without a selection.
    resolution_->setCurrentIndex(resolution_->findData(exportText(settings_.resolution)));
    quality_->setCurrentIndex(quality_->findData(exportText(settings_.quality)));
    frameRate_->setCurrentIndex(0);
    connect(resolution_, &QComboBox::currentIndexChanged, this,
            [this] { settings_.resolution = resolution_->currentData().toString().toStdString(); });
    connect(quality_, &QComboBox::currentIndexChanged, this,
            [this] { settings_.quality = quality_->currentData().toString().toStdString(); });
    connect(frameRate_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant fps = frameRate_->currentData();
        settings_.fps = fps.isValid() ? std::optional<int>(fps.toInt()) : std::nullopt;
    });
    return view;
}

// Lays out the bar, then the status on the left with the rate on the right, then the saved path
// and the error. The labels are created empty, as sync() supplies their texts.
QWidget* ExportDialog::buildProgress() {
    auto* view = new QWidget(box());
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_2);
    bar_ = new ExportProgressBar(view);
    column->addWidget(bar_);
    auto* texts = new QHBoxLayout();
    status_ = exportLine("exportStatus", theme::INK, view);
    rate_ = exportLine("exportRate", theme::INK_DIM, view);
    texts->addWidget(status_);
    texts->addStretch(1);
    texts->addWidget(rate_);
    column->addLayout(texts);
    saved_ = exportLine("exportSaved", theme::INK_DIM, view);
    saved_->setWordWrap(true);
    // Selectable, so the user can copy the path, as with the error text below.
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(saved_);
    error_ = exportLine("exportError", theme::RED, view);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);
    return view;
}

// A job that finished earlier is reset, so opening offers the form again, while a running one
// appears with its progress.
void ExportDialog::open() {
    if (exportFinishedPhase(useExportJob().job().phase)) useExportJob().reset();
    sync();
    show();
    // The phase is read again after the possible reset, so the focus goes to a widget of the
    // visible view: the first combo box when idle, otherwise Hide.
    QWidget* focus = useExportJob().job().phase == ExportPhase::Idle
                         ? static_cast<QWidget*>(resolution_)
                         : static_cast<QWidget*>(hide_);
    focus->setFocus(Qt::OtherFocusReason);
}

// The common way out: it only hides the dialog and tells the owner through onCancel_. A render
// goes on in the background; stopping it is left to the Cancel render button.
void ExportDialog::hideDialog() {
    hide();
    if (onCancel_) onCancel_();
}

// Unlike Hide, this clears a finished job on the way out. A running one keeps going and can be
// seen again through open().
void ExportDialog::dismiss() {
    if (exportFinishedPhase(useExportJob().job().phase)) useExportJob().reset();
    hideDialog();
}

// Works everything out from the job on each call and remembers no earlier phase, so repeated calls
// with the same job end in the same state.
void ExportDialog::sync() {
    const ExportJobStore& store = useExportJob();
    const ExportJob& job = store.job();
    const bool idle = job.phase == ExportPhase::Idle;
    const bool running = exportRunningPhase(job.phase);
    settingsView_->setVisible(idle);
    progressView_->setVisible(!idle);

    // Done counts as 100 even if the last fraction was 0.98 or missing. Other phases use the
    // fraction, 0.25 giving 25, and without one the percentage stays unset, which the bar shows as
    // unknown.
    std::optional<int> percent;
    if (job.phase == ExportPhase::Done)
        percent = 100;
    else if (job.fraction)
        percent = int(roundToInt(*job.fraction * 100));
    const auto tone = job.phase == ExportPhase::Failed ? ExportProgressBar::Tone::Failed
                      : job.phase == ExportPhase::Done ? ExportProgressBar::Tone::Done
                                                       : ExportProgressBar::Tone::Accent;
    // While idle the bar is hidden, so it is left as it was.
    if (!idle) bar_->setProgress(percent, tone);

    status_->setText(statusText(job));
    rate_->setText(rateText(job));
    // An empty line is hidden rather than left blank, so it takes up no height or width in the
    // layout.
    rate_->setVisible(!rate_->text().isEmpty());
    saved_->setText(savedText(job));
    saved_->setVisible(!saved_->text().isEmpty());
    error_->setText(job.error ? exportText(*job.error) : QString());
    error_->setVisible(job.error.has_value());

    cancel_->setVisible(idle);
    start_->setVisible(idle);
    hide_->setVisible(running);
    cancelRender_->setVisible(running);
    // A running job may have no abort function to offer, and the button stays visible but disabled
    // for as long as that lasts.
    cancelRender_->setEnabled(running && static_cast<bool>(store.abort()));
    close_->setVisible(!idle && !running);
}

}  // namespace reelmint
