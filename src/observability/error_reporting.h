// Reports the editor's own unexpected errors to an outside error-reporting service, and
// only errors. Every event is scrubbed down to identifiers and metadata; correlation ids
// (project, conversation, model) tie an event to the transcript the client keeps. Off
// unless the build names a reporting address, and always off in a development build.
//
// Each event is one JSON POST to the address: {event_id, timestamp, release, environment,
// level, exception {type, value}, tags, user {id}, extra}. Posts are never retried, give up
// after the timeout, follow no redirects, and at most MAX_REPORTS_IN_FLIGHT run at once;
// more are dropped, so an error loop cannot pile up requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "observability/build_settings.h"

namespace reelmint {

inline constexpr std::size_t MAX_REPORTS_IN_FLIGHT = 8;
inline constexpr std::size_t CORRELATION_TAG_MAX_UNITS = 200;

struct ErrorReportingOptions {
    // Must be https://, or http:// to 127.0.0.1 or ::1; anything else leaves reporting off.
    std::string address{BUILD_ERROR_REPORTING_ADDRESS};
    bool developmentBuild = IS_DEVELOPMENT_BUILD;
    std::string release{BUILD_RELEASE};
    std::string environment{BUILD_ENV};
    std::chrono::milliseconds timeout{10000};
};

// Turns reporting on for the process; false when it stays off. Main thread.
bool initErrorReporting(const ErrorReportingOptions& options = {});
// Turns reporting off again and abandons posts in flight. Main thread.
void shutdownErrorReporting();
bool errorReportingEnabled();

// Reports a handled error; `context` (an object, or null for none) becomes the event's
// extra data once scrubbed. Safe from any thread: the event is built and scrubbed at once
// and posted from the main thread. Nothing while reporting is off. A thrown value that is
// not a std::exception, or a plain std::exception (which carries no message of its own),
// is dropped: nobody could act on it.
void captureError(const std::exception_ptr& error, const Json& context = nullptr);
void captureError(const std::exception& error, const Json& context = nullptr);
// Reports an error that exists only as a sentence.
void captureErrorMessage(std::string_view message, const Json& context = nullptr);

// The current turn's ids; an absent or empty id is removed. Kept even while reporting is
// off, because the paid-call proxy forwards them. While on, later events are tagged with
// each id, cut to CORRELATION_TAG_MAX_UNITS.
struct Correlation {
    std::optional<std::string> projectId;
    std::optional<std::string> transcriptId;
    std::optional<std::string> modelId;
};
void setCorrelation(const Correlation& ids);
// {project_id, transcript_id}, with only the ids that are set.
Json correlationBody();

// While on: the reported user becomes an opaque id derived from the bearer token (never the
// token itself); nullopt or an empty token clears it.
void identifyUser(const std::optional<std::string>& token);
// The first 8 bytes of the token's SHA-256 digest as 16 lower-case hex digits.
std::string opaqueUserId(std::string_view token);

// Events captured and not yet finished (waiting for the main thread or posted). Lets a
// caller that is about to exit wait for its reports to go out.
std::size_t pendingReports();

}  // namespace reelmint
