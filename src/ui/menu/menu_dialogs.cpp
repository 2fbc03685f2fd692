/*
 * Builds the three menu dialogs on top of Overlay, each as a title, some content rows and a Close
 * button. The About and shortcuts dialogs go through closingOverlay, so closing them deletes them,
 * while the agent dialog's handler only closes its store. Every close path ends in the Overlay's
 * handler, which is where a dialog's lifetime is decided. aboutLines is kept apart from the
 * widgets and turns contract state into plain strings.
 */
#include "ui/menu/menu_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <memory>

#include "brand/brand.h"
#include "store/mcp_panel.h"
#include "ui/button.h"
#include "ui/mcp/mcp_panel.h"
#include "ui/overlay.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

QString displayName() {
    return QString::fromUtf8(BRAND.displayName);
}

QLabel* plainLabel(const QString& text, int pixelSize, const theme::Colour& colour,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps characters such as "<" in a message from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2;").arg(pixelSize).arg(colour.toQColor().name()));
    return label;
}

void addCloseRow(Overlay* dialog) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new Button(QStringLiteral("Close"), ButtonVariant::Primary, dialog->box());
    close->setAccessibleName(QStringLiteral("Close"));
    QObject::connect(close, &Button::clicked, dialog, [dialog] { dialog->requestClose(); });
    row->addWidget(close);
    dialog->contentLayout()->addLayout(row);
}

// Deleted when closed (the button, Escape, the scrim).
Overlay* closingOverlay(QWidget* host, const QString& title) {
    // The handler has to be passed to the constructor before the overlay's address exists, so it
    // captures this shared slot, filled just below. The slot holds a QPointer, which owns nothing
    // and turns null if the host deletes the dialog first. deleteLater is used because the handler
    // runs inside the overlay's own requestClose.
    auto holder = std::make_shared<QPointer<Overlay>>();
    auto* dialog = new Overlay(host, title, [holder] {
        if (*holder) (*holder)->deleteLater();
    });
    *holder = dialog;
    return dialog;
}

}  // namespace

AboutLines aboutLines(const std::string& version, const ContractHealth& health) {
    AboutLines lines;
    // Version "3" gives "Timeline contract v3", and an empty version gives "Timeline contract v?".
    lines.contract = QStringLiteral("Timeline contract v") +
                     (version.empty() ? QStringLiteral("?") : QString::fromStdString(version));
    // The two checks are independent, so a failed catalog and a mismatch together give two
    // warnings, the catalog one first.
    if (health.status == ContractStatus::Error)
        lines.warnings.push_back(QString::fromUtf8(CATALOG_FAILED_LINE));
    if (health.mismatch)
        lines.warnings.push_back(
            QStringLiteral(
                "⚠ This app may be out of date — some AI tools might misbehave. Update ") +
            displayName() + '.');
    return lines;
}

Overlay* openAboutDialog(QWidget* host) {
    Overlay* dialog = closingOverlay(host, QStringLiteral("About ") + displayName());
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    QWidget* box = dialog->box();
    dialog->addWidget(
        plainLabel(displayName() + QStringLiteral(" — ") + QString::fromUtf8(BRAND.tagline) + '.',
                   theme::TEXT_BODY, theme::INK, box));
    const ToolContract& contract = toolContract();
    const AboutLines lines = aboutLines(contract.version(), contract.health());
    dialog->addWidget(plainLabel(lines.contract, theme::TEXT_SMALL, theme::INK_DIM, box));
    for (const QString& warning : lines.warnings)
        dialog->addWidget(plainLabel(warning, theme::TEXT_SMALL, theme::AMBER, box));
    addCloseRow(dialog);
    dialog->show();
    return dialog;
}

Overlay* openShortcutsDialog(QWidget* host, const std::function<QWidget*(QWidget*)>& sheet) {
    Overlay* dialog = closingOverlay(host, QStringLiteral("Keyboard shortcuts"));
    dialog->setObjectName(QStringLiteral("shortcutsDialog"));
    // An empty std::function would throw when called, so without a sheet the dialog holds just the
    // Close row.
    if (sheet) dialog->addWidget(sheet(dialog->box()));
    addCloseRow(dialog);
    dialog->show();
    return dialog;
}

Overlay* buildMcpDialog(QWidget* host) {
    // The handler leaves the widget in place, so whoever holds the returned pointer must hide or
    // delete it once the store closes.
    auto* dialog =
        new Overlay(host, QStringLiteral("Connect an AI agent"), [] { useMcpPanel().close(); });
    dialog->setObjectName(QStringLiteral("mcpDialog"));
    dialog->addWidget(new McpPanel(dialog->box()));
    addCloseRow(dialog);
    return dialog;
}

}  // namespace reelmint
