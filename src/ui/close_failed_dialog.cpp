/*
 * Mirrors the close coordinator's state into a title, a text and three buttons. The constructor
 * builds and connects the widgets once; each button passes the flow on to the function that
 * carries out its choice. The coordinator's changed signal then leads back to sync(), which
 * rewrites the wording, the enabled state and the visibility, so the click handlers touch no
 * widget themselves.
 */
#include "ui/close_failed_dialog.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>

#include "lib/async.h"
#include "store/close_coordinator.h"
#include "ui/button.h"

namespace reelmint {
namespace {

struct Texts {
    const char* accessibleName;
    const char* title;
    const char* text;
    const char* keep;
    const char* discard;
    const char* save;
};

// A failed save reads the same whether the project is being closed or the program quit. For the
// other kind `exit` decides: true gives "Save and quit", false "Save and close". The members point
// at string literals, so they stay valid after the return.
Texts textsFor(const PendingClose& pending) {
    if (pending.kind == PendingCloseKind::Failed)
        return {"close failed",
                "Couldn't save this project",
                "The final save failed, so the project wasn't closed and your work is still "
                "here. Retry the save, discard the unsaved changes, or keep editing.",
                "Keep editing",
                "Discard",
                "Retry save"};
    return {"unsaved changes",
            pending.exit ? "Save changes before quitting?" : "Save changes before closing?",
            "This project has edits that haven't reached disk yet.",
            "Cancel",
            "Discard changes",
            pending.exit ? "Save and quit" : "Save and close"};
}

// The dialog's own button looks, kept when disabled: while busy the whole button is drawn
// at half opacity instead.
QString buttonSheet(theme::Colour fill, theme::Colour ink) {
    return QStringLiteral("QPushButton, QPushButton:disabled { background: %1; color: %2; }")
        .arg(fill.css(), ink.css());
}

Button* dialogButton(const char* name, const QString& sheet, QWidget* parent) {
    auto* button = new Button({}, ButtonVariant::Default, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(sheet);
    // Each button gets an effect of its own, since a widget takes ownership of the one set on it.
    // While disabled the effect leaves the button at full opacity; sync() switches it with the
    // busy state.
    auto* fade = new QGraphicsOpacityEffect(button);
    fade->setOpacity(CLOSE_FAILED_BUSY_OPACITY);
    fade->setEnabled(false);
    button->setGraphicsEffect(fade);
    return button;
}

}  // namespace

// The title starts empty because sync() sets it, and the callback does nothing, so the pending
// close stays undecided until a button is pressed.
CloseFailedDialog::CloseFailedDialog(QWidget* host, CloseFlow flow)
    : Overlay(
          host, {}, [] {},
          [] {
              OverlayOptions options;
              options.scrimOpacity = CLOSE_FAILED_SCRIM_OPACITY;
              options.boxWidth = CLOSE_FAILED_BOX_WIDTH;
              options.layer = CLOSE_FAILED_LAYER;
              options.boxPadding = CLOSE_FAILED_SPACING;
              options.boxMargin = CLOSE_FAILED_SPACING;
              options.titleSize = CLOSE_FAILED_TITLE_SIZE;
              return options;
          }()),
      flow_(std::move(flow)) {
    setObjectName(QStringLiteral("closeFailedDialog"));
    setClosesOnEscape(false);
    QWidget* content = box();

    text_ = new QLabel(content);
    text_->setObjectName(QStringLiteral("closeFailedText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(theme::uiFont(theme::TEXT_SMALL));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    addWidget(text_);

    auto* row = new QHBoxLayout();
    row->setSpacing(theme::SPACE_2);
    row->addStretch(1);
    keep_ = dialogButton("closeFailedKeep", buttonSheet(theme::GREY_800, theme::GREY_100), content);
    discard_ =
        dialogButton("closeFailedDiscard", buttonSheet(theme::GREY_800, theme::RED), content);
    save_ = dialogButton("closeFailedSave", buttonSheet(theme::GREY_100, theme::GREY_900), content);
    for (Button* button : {keep_, discard_, save_}) row->addWidget(button);
    contentLayout()->addSpacing(theme::SPACE_2);
    contentLayout()->addLayout(row);

    connect(keep_, &QPushButton::clicked, this, [this] { keepEditing(flow_); });
    connect(discard_, &QPushButton::clicked, this,
            [this] { fireAndForget(discardAndFinish(flow_)); });
    connect(save_, &QPushButton::clicked, this, [this] { fireAndForget(saveAndFinish(flow_)); });
    connect(flow_.coordinator, &CloseCoordinator::changed, this, &CloseFailedDialog::sync);
    // A close may already be pending at construction, before any changed signal could be heard;
    // without one this hides the dialog.
    sync();
}

CloseFailedDialog::~CloseFailedDialog() = default;

void CloseFailedDialog::sync() {
    const std::optional<PendingClose>& pending = flow_.coordinator->pending();
    // The old texts stay in place unseen; the next pending close rewrites them before show().
    if (!pending) {
        hide();
        return;
    }
    const Texts texts = textsFor(*pending);
    const bool busy = flow_.coordinator->busy();
    setTitle(QString::fromUtf8(texts.title));
    setAccessibleName(QString::fromUtf8(texts.accessibleName));
    text_->setText(QString::fromUtf8(texts.text));
    keep_->setText(QString::fromUtf8(texts.keep));
    discard_->setText(QString::fromUtf8(texts.discard));
    save_->setText(busy ? QStringLiteral("Saving…") : QString::fromUtf8(texts.save));
    // The effect pointer needs no null check: all three buttons come from dialogButton(), which
    // installs one.
    for (Button* button : {keep_, discard_, save_}) {
        button->setEnabled(!busy);
        button->graphicsEffect()->setEnabled(busy);
    }
    show();
}

}  // namespace reelmint
