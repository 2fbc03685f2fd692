// What a task ended with, for tests that check refusals by their type and text.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <string>

#include "lib/tovel_error.h"
#include "support/run_until_done.h"

namespace reelmint::test {

// The exception `task` ended with, or null when it succeeded.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        runUntilDone(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// "<error name>: <message>" for a typed error, "<message>" for any other exception, "" for
// none.
inline std::string describe(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const TovelError& e) {
        return e.name() + ": " + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not an exception)";
    }
}

}  // namespace reelmint::test
