/*
 * Sorts a caught error by its dynamic type to decide whether it was expected and which sentence a
 * person reads. The exception_ptr overloads rethrow to get the object back and pass it to the
 * reference overloads, so the type rules live in one place.
 */
#include "lib/tovel_error.h"

namespace reelmint {

bool isExpected(const std::exception& error) {
    const auto* typed = dynamic_cast<const TovelError*>(&error);
    return typed != nullptr && typed->expected();
}

bool isExpected(const std::exception_ptr& error) {
    // Tested before the try: std::rethrow_exception requires a non-null pointer.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isExpected(e);
    } catch (...) {
        return false;
    }
}

std::string toUserMessage(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const TovelError*>(&error)) return typed->userMessage();
    if (dynamic_cast<const NetworkError*>(&error) != nullptr) return NETWORK_FAILURE_MESSAGE;
    return GENERIC_FAILURE_MESSAGE;
}

std::string toUserMessage(const std::exception_ptr& error) {
    if (!error) return GENERIC_FAILURE_MESSAGE;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return toUserMessage(e);
    } catch (...) {
        return GENERIC_FAILURE_MESSAGE;
    }
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace reelmint
