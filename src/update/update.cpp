/*
 * Asks the host whether a newer release exists and has it install one, both only on the desktop
 * platform. The check turns a refused or unreadable answer into no update and a debug line,
 * whereas the install throws the host's error for its caller to show.
 */
#include "update/update.h"

#include <stdexcept>
#include <string>

#include "host/lib/host_bridge.h"
#include "platform/platform.h"

namespace reelmint {

// Debug lines show only when asked for (QT_LOGGING_RULES="reelmint.update.debug=true").
Q_LOGGING_CATEGORY(updateLog, "reelmint.update", QtInfoMsg)

namespace {

void logCheckFailure(const std::string& error) {
    qCDebug(updateLog).noquote() << "[update] check failed (staying on the installed build)"
                                 << QString::fromStdString(error);
}

}  // namespace

QCoro::Task<std::optional<UpdateInfo>> checkForUpdate() {
    if (platform().name != "desktop") co_return std::nullopt;
    QCoro::Task<HostReply> asking = invokeHost("check_for_update");
    const HostReply reply = co_await std::move(asking);
    if (!reply.ok()) {
        logCheckFailure(reply.error);
        co_return std::nullopt;
    }
    if (reply.value.is_null()) co_return std::nullopt;
    std::optional<UpdateInfo> info = updateInfoFromJson(reply.value);
    // A JSON null has already returned without a log line, as it is the normal answer when nothing
    // is newer; this line reports an answer that could not be read.
    if (!info) logCheckFailure("the host's answer is not an update: " + reply.value.dump());
    co_return info;
}

QCoro::Task<void> installUpdate() {
    if (platform().name != "desktop") throw std::runtime_error("updates are desktop-only");
    QCoro::Task<HostReply> asking = invokeHost("install_update");
    const HostReply reply = co_await std::move(asking);
    if (!reply.ok()) throw std::runtime_error(reply.error);
}

}  // namespace reelmint
