/*
 * Logs each escaped error locally, and reports it only while the handlers are installed and it is
 * neither expected nor a cancellation. Exceptions nobody awaited arrive through the installed hook
 * and others by a direct call, so both follow one path.
 */
#include "observability/global_handlers.h"

#include <QDebug>
#include <atomic>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/tovel_error.h"
#include "observability/error_reporting.h"

namespace reelmint {
namespace {

std::atomic<bool> g_installed{false};

// The message for the local log; reports carry a scrubbed form instead.
QString logLine(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("a value that is not an exception");
    }
}

void report(const std::exception_ptr& error, const std::string& scope) {
    if (isExpected(error) || isAbortError(error)) return;
    Json context{{"scope", scope}};
    // Rethrown just to read a typed error's code; the catch-all swallows other types, which are
    // still reported below with the scope alone.
    try {
        std::rethrow_exception(error);
    } catch (const TovelError& typed) {
        context["code"] = typed.code();
    } catch (...) {
    }
    captureError(error, context);
}

}  // namespace

void handleEscapedError(const std::exception_ptr& error, const std::string& scope) {
    if (!error) return;
    qWarning().noquote() << "[" + QString::fromStdString(scope) + "] uncaught:" << logLine(error);
    if (g_installed.load(std::memory_order_acquire)) report(error, scope);
}

Subscription installGlobalErrorHandlers() {
    auto previous = unhandledExceptionSeam().install(
        [](std::exception_ptr error) { handleEscapedError(error, SCOPE_UNHANDLED); });
    g_installed.store(true, std::memory_order_release);
    return Subscription([previous = std::move(previous)]() mutable {
        // Lowered before the earlier hook returns, so errors escaping from then on are only logged
        // by handleEscapedError().
        g_installed.store(false, std::memory_order_release);
        unhandledExceptionSeam().install(std::move(previous));
    });
}

}  // namespace reelmint
