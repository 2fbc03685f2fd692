/*
 * Builds one scrubbed JSON event on the thread that caught the error, then queues its text to the
 * main thread, where a single sender posts it. The switch, release, ids and user share one
 * mutex-guarded state, while the sender pointer belongs to the main thread and has no lock. A
 * counter rises as a body is queued and falls once when that body is posted, dropped or finds no
 * sender. Errors captured before initialisation are discarded, not kept for later.
 */
#include "observability/error_reporting.h"

#include <cxxabi.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "lib/random.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "observability/report_sender.h"
#include "observability/scrub.h"

namespace reelmint {
namespace {

// The type of an error that has only a message, and of a thrown base exception.
constexpr std::string_view GENERIC_TYPE = "Error";

// Every field is read and written under `mutex`. Shutdown clears `enabled` and `userId` but leaves
// `ids`, which correlationBody() serves even while reporting is off.
struct ReportingState {
    std::mutex mutex;
    bool enabled = false;
    std::string release;
    std::string environment;
    Correlation ids;
    std::optional<std::string> userId;
};

ReportingState& state() {
    static ReportingState s;
    return s;
}

std::atomic<std::size_t> g_pending{0};

// Main thread only.
QPointer<ReportSender>& sender() {
    // Turns null by itself when the sender is destroyed, also when its parent application object
    // deletes it, so a body delivered late never meets a dangling pointer.
    static QPointer<ReportSender> s;
    return s;
}

void settleOne() {
    g_pending.fetch_sub(1, std::memory_order_acq_rel);
}

bool acceptableAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QHostAddress host(url.host());
    return host == QHostAddress(QHostAddress::LocalHost) ||
           host == QHostAddress(QHostAddress::LocalHostIPv6);
}

std::string demangledName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates the name with malloc, so it must be released with free, not delete.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& id) {
    if (id && !id->empty()) return id;
    return std::nullopt;
}

void addTag(Json& tags, const char* key, const std::optional<std::string>& id) {
    if (id) tags[key] = std::string(utf16Prefix(*id, CORRELATION_TAG_MAX_UNITS));
}

void post(std::string body) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    // Counted before queueing: the main thread could otherwise settle the body first and wrap the
    // unsigned counter below zero.
    g_pending.fetch_add(1, std::memory_order_acq_rel);
    QMetaObject::invokeMethod(
        app,
        [body = QByteArray::fromStdString(body)] {
            // send() takes over the duty to settle. Without a sender, as after a shutdown, the
            // count has to be lowered here or it would stay raised.
            if (auto* s = sender().data())
                s->send(body);
            else
                settleOne();
        },
        Qt::QueuedConnection);
}

void report(std::string_view type, std::string_view value, const Json& context) {
    // Nothing to act on: no type beyond the generic one and no message.
    if ((type.empty() || type == GENERIC_TYPE) && jsTrim(value).empty()) return;

    Json event = Json::object();
    {
        auto& s = state();
        // One lock covers the switch, the ids and the user, so an event cannot mix values from
        // before and after a change made on another thread.
        std::lock_guard lock(s.mutex);
        if (!s.enabled) return;
        event["event_id"] = randomHex(32);
        event["timestamp"] =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        event["release"] = s.release;
        event["environment"] = s.environment;
        event["level"] = "error";
        // Only the message is scrubbed; the type goes out as given.
        event["exception"] = Json{{"type", type}, {"value", scrubText(value)}};
        Json tags = Json::object();
        addTag(tags, "project_id", s.ids.projectId);
        addTag(tags, "transcript_id", s.ids.transcriptId);
        addTag(tags, "model_id", s.ids.modelId);
        event["tags"] = std::move(tags);
        if (s.userId) event["user"] = Json{{"id", *s.userId}};
    }
    // Done after the lock is released, so walking a large context does not hold up other threads.
    if (!context.is_null()) event["extra"] = scrubContext(context);
    post(toJsonText(event, 0));
}

}  // namespace

bool initErrorReporting(const ErrorReportingOptions& options) {
    const auto trimmed = jsTrim(options.address);
    if (trimmed.empty() || options.developmentBuild) return false;
    const QUrl address(QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())),
                       QUrl::StrictMode);
    if (!acceptableAddress(address)) return false;

    // A repeated call starts afresh: posts of the old sender are aborted and the user is
    // forgotten, while the correlation ids carry over.
    shutdownErrorReporting();
    sender() = new ReportSender(address, options.timeout, MAX_REPORTS_IN_FLIGHT, settleOne,
                                QCoreApplication::instance());
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.release = options.release;
    s.environment = options.environment;
    s.enabled = true;
    return true;
}

void shutdownErrorReporting() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.enabled = false;
        s.userId.reset();
    }
    // The destructor settles each post still in flight, so pendingReports() does not count them
    // forever. Deleting null does nothing.
    delete sender().data();
}

bool errorReportingEnabled() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.enabled;
}

void captureError(const std::exception& error, const Json& context) {
    if (const auto* typed = dynamic_cast<const TovelError*>(&error)) {
        report(typed->name(), error.what(), context);
        return;
    }
    // A plain std::exception's what() is the library's placeholder, not a message.
    if (typeid(error) == typeid(std::exception)) return;
    // typeid on the reference gives the thrown class, so a std::runtime_error is reported under
    // that name and not as its base.
    report(demangledName(typeid(error)), error.what(), context);
}

void captureError(const std::exception_ptr& error, const Json& context) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        captureError(e, context);
    } catch (...) {
        // Not an exception object: no type, no message, nothing to act on.
    }
}

void captureErrorMessage(std::string_view message, const Json& context) {
    // With the generic type, a message of nothing but whitespace is dropped in report().
    report(GENERIC_TYPE, message, context);
}

void setCorrelation(const Correlation& ids) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.ids = {nonEmpty(ids.projectId), nonEmpty(ids.transcriptId), nonEmpty(ids.modelId)};
}

// Ids are returned whole, unlike the shortened tags, and the model id is left out.
Json correlationBody() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    Json body = Json::object();
    if (s.ids.projectId) body["project_id"] = *s.ids.projectId;
    if (s.ids.transcriptId) body["transcript_id"] = *s.ids.transcriptId;
    return body;
}

std::string opaqueUserId(std::string_view token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // If hashing fails, a fixed word stands in for the digest, so no part of the token is used as
    // the id.
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length < 8)
        return "tester";
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < 8; ++i) {
        // High half first: a byte 0x3a becomes "3" then "a", and 8 bytes give 16 digits.
        id.push_back(hex[digest[i] >> 4]);
        id.push_back(hex[digest[i] & 0xf]);
    }
    return id;
}

void identifyUser(const std::optional<std::string>& token) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A token given while reporting is off is not remembered, so the user has to be identified
    // again after initialisation.
    if (!s.enabled) return;
    if (token && !token->empty())
        s.userId = opaqueUserId(*token);
    else
        s.userId.reset();
}

std::size_t pendingReports() {
    return g_pending.load(std::memory_order_acquire);
}

}  // namespace reelmint
