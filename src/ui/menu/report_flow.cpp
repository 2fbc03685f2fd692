/*
 * Sends a note as report feedback through the current project's chat, giving false without a bar
 * or project; the bar is tested again after the await because it may be destroyed meanwhile.
 */
#include "store/chat/chat_store.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

QCoro::Task<bool> sendReport(QPointer<MenuBar> bar, std::string note) {
    if (!bar) co_return false;
    const std::optional<std::string> id = bar->projectId();
    if (!id) co_return false;
    const ChatStorePtr chat = getChatStore(*id);
    const bool sent = co_await chat->sendFeedback(FeedbackKind::Report, std::move(note));
    if (sent && bar) bar->showMessage(QStringLiteral("Report sent — thank you"), TOAST_SHORT);
    co_return sent;
}

}  // namespace reelmint
