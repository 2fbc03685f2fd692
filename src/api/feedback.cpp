/*
 * Posts one feedback payload and reduces every outcome to a bool, with the whole exchange inside a
 * single try block.
 */
#include "api/feedback.h"

#include "api/api_base.h"
#include "api/auth_hooks.h"
#include "api/json_fields.h"
#include "api/req.h"

namespace reelmint {

QCoro::Task<bool> submitFeedback(FeedbackPayload payload) {
    try {
        QCoro::Task<HeaderList> headers = jsonRequestHeaders();
        FetchInit init;
        init.method = "POST";
        init.headers = co_await std::move(headers);
        init.body = toJsonText(feedbackPayloadJson(payload), 0);
        QCoro::Task<FetchResponsePtr> sending =
            fetch(apiBase() + "/telemetry/feedback", std::move(init));
        const FetchResponsePtr response = co_await std::move(sending);
        // The hook runs first, then the 401 falls through to the check below and returns false.
        if (response->status() == 401) notifyAuthFailure();
        if (!response->ok()) co_return false;
        QCoro::Task<std::string> reading = response->text();
        const std::string text = co_await std::move(reading);
        const std::optional<Json> answer = parseJson(text);
        const Json* ok = answer ? detail::member(*answer, "ok") : nullptr;
        // A missing or non-boolean member counts as not stored, so {"ok": 1} gives false.
        co_return ok && ok->is_boolean() && ok->get<bool>();
    } catch (...) {
        co_return false;
    }
}

}  // namespace reelmint
