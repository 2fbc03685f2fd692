/*
 * Shows running imports as a stack of small cards, rebuilt from the import job store whenever it
 * reports a change. A rebuild first matches the number of cards to the number of jobs, then writes
 * names, status texts and percentages into them, and last sizes and places the stack. The bar
 * inside a card keeps its own drawing state: a fraction that an animation moves towards the latest
 * percentage, or a pulsing block while there is none. The overlay also listens to its window's
 * resize events, because it sits outside any layout and must move itself.
 */
#include "ui/files/import_progress.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "store/import_jobs.h"
#include "ui/files/library_items.h"
#include "ui/pulse.h"
#include "ui/theme.h"

namespace reelmint {

ImportProgressBar::ImportProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    block_ = new QWidget(this);
    block_->setAutoFillBackground(true);
    QPalette palette = block_->palette();
    palette.setColor(QPalette::Window, theme::ACCENT.toQColor());
    block_->setPalette(palette);
    block_->hide();
}

// With no value the running ease is dropped but the drawn fraction stays, so a later percentage
// eases on from where the fill last stood. A repeated call without a value resizes the block and
// leaves its pulse running. On a bar 240 px wide the block is 80 px.
void ImportProgressBar::setPercent(std::optional<int> percent) {
    percent_ = percent;
    if (!percent) {
        if (ease_) delete ease_.data();
        block_->setGeometry(0, 0, std::max(1, width() / 3), height());
        if (block_->isHidden()) {
            block_->show();
            new PulseEffect(block_);
        }
        update();
        return;
    }
    block_->hide();
    // Clamped for drawing only; percent() still returns the value as given. 130 fills the whole
    // bar.
    const double target = std::clamp(*percent, 0, 100) / 100.0;
    // A running ease is deleted first, or two animations would write the same fraction. The new
    // one starts at the fraction on screen: going from 40 to 70 while the fill is still at 0.3
    // animates 0.3 to 0.7.
    if (ease_) delete ease_.data();
    auto* ease = new QVariantAnimation(this);
    ease->setDuration(ImportProgress::EASE_MS);
    ease->setEasingCurve(QEasingCurve::OutCubic);
    ease->setStartValue(shown_);
    ease->setEndValue(target);
    connect(ease, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
    ease_ = ease;
    // The animation deletes itself at its end; the guarded pointer then turns null, so the deletes
    // above can't hit it twice.
    ease->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ImportProgressBar::pulsing() const {
    // isHidden() looks at the block's own flag and not at its ancestors, so this also holds while
    // the window is not yet on screen.
    return !percent_ && !block_->isHidden();
}

void ImportProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::EDGE.toQColor());
    if (percent_) p.fillRect(QRectF(0, 0, width() * shown_, height()), theme::ACCENT.toQColor());
}

ImportProgress::ImportProgress(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("importing media"));
    setFixedWidth(WIDTH_PX);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(theme::SPACE_2);
    if (window) window->installEventFilter(this);
    connect(&useImportJobs(), &ImportJobsStore::changed, this, &ImportProgress::rebuild);
    // Jobs may already be running when the overlay is made, so it doesn't wait for the first
    // change.
    rebuild();
}

void ImportProgress::rebuild() {
    const std::vector<ImportJob>& jobs = useImportJobs().jobs();
    // Cards stay while their job runs, so a bar eases from where it was.
    while (cards_.size() > jobs.size()) {
        // Deleting the card widget takes its labels and bar with it, so the entry's pointers are
        // dropped right after.
        delete cards_.back().name->parentWidget();
        cards_.pop_back();
    }
    while (cards_.size() < jobs.size()) {
        auto* card = new QWidget(this);
        card->setAttribute(Qt::WA_TransparentForMouseEvents);
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; "
                                           "border-radius: 6px;")
                                .arg(theme::PANEL.css(), theme::EDGE.css()));
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(theme::SPACE_3, theme::SPACE_2, theme::SPACE_3, theme::SPACE_2);
        rows->setSpacing(6);
        auto* line = new QHBoxLayout;
        rows->addLayout(line);
        Card made{new QLabel(card), new QLabel(card), new ImportProgressBar(card)};
        for (QLabel* label : {made.name, made.status}) {
            label->setTextFormat(Qt::PlainText);
            label->setFont(theme::uiFont(12));
            label->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1")
                                     .arg(theme::INK.css()));
        }
        made.status->setStyleSheet(made.status->styleSheet() +
                                   QStringLiteral("; color: %1").arg(theme::INK_DIM.css()));
        made.name->setMinimumWidth(1);
        const int lineHeight = made.name->fontMetrics().height() + 2;
        made.name->setFixedHeight(lineHeight);
        made.status->setFixedHeight(lineHeight);
        // The sum of what the layouts will use: both margins, the text line, the row spacing of 6
        // and the bar. Being fixed, it lets place() add up heights before any layout has run.
        card->setFixedHeight(2 * theme::SPACE_2 + lineHeight + 6 + made.bar->height());
        line->addWidget(made.name, 1);
        line->addWidget(made.status);
        rows->addWidget(made.bar);
        column_->addWidget(card);
        cards_.push_back(made);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const ImportJob& job = jobs[i];
        Card& card = cards_[i];
        const QString name = QString::fromStdString(job.name);
        card.name->setText(card.name->fontMetrics().elidedText(name, Qt::ElideMiddle, 200));
        card.name->setToolTip(QString::fromStdString(job.path).toHtmlEscaped());
        card.status->setText(QString::fromStdString(importStatusText(job)));
        const std::optional<int> percent = importPercent(job);
        // Setting a percentage restarts the ease, so an unchanged one is skipped. The second test
        // starts the pulse on a new card, whose bar has no percentage yet and so would compare
        // equal.
        if (percent != card.bar->percent() || (!percent && !card.bar->pulsing()))
            card.bar->setPercent(percent);
    }
    setVisible(!jobs.empty());
    place();
}

// Spacing goes between cards, so the first adds none: two cards of height h need 2h plus one
// spacing. The raise keeps the stack above siblings added to the window since.
void ImportProgress::place() {
    int total = 0;
    for (const Card& card : cards_)
        total += card.name->parentWidget()->height() + (total ? column_->spacing() : 0);
    resize(WIDTH_PX, total);
    if (QWidget* window = parentWidget()) move(MARGIN_PX, window->height() - MARGIN_PX - height());
    raise();
}

bool ImportProgress::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace reelmint
