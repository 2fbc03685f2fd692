// The base of the editor's typed errors and the two questions every boundary asks of a
// thrown error: is it an expected outcome (never reported), and what sentence does a
// person see.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace reelmint {

inline constexpr const char* NETWORK_FAILURE_MESSAGE =
    "Couldn't reach the server. Check your connection and try again.";
inline constexpr const char* GENERIC_FAILURE_MESSAGE = "Something went wrong. Please try again.";

// Abstract: only the concrete typed errors are thrown.
class TovelError : public std::runtime_error {
public:
    const std::string& name() const { return name_; }
    // A stable machine code for logs and reports; never shown to a person.
    const std::string& code() const { return code_; }
    // True for a handled control-flow outcome (a limit, a gate rejection).
    bool expected() const { return expected_; }
    // The sentence for a person; the message unless a subclass says otherwise.
    virtual std::string userMessage() const { return what(); }

protected:
    // `name` is the class name of the concrete error ("OpError", "ProjectClosingError", ...).
    TovelError(std::string name, std::string code, std::string message, bool expected = false)
        : std::runtime_error(std::move(message)),
          name_(std::move(name)),
          code_(std::move(code)),
          expected_(expected) {}

private:
    std::string name_;
    std::string code_;
    bool expected_;
};

// A request that never reached the server (no connection, DNS, TLS, refused). Network
// code throws this type; the message of any other error is never searched for hints.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const std::string& message) : std::runtime_error(message) {}
};

// True only for a TovelError whose `expected` is true.
bool isExpected(const std::exception_ptr& error);
bool isExpected(const std::exception& error);

// A TovelError's own user message; a NetworkError the connectivity sentence; anything else
// the generic sentence.
std::string toUserMessage(const std::exception_ptr& error);
std::string toUserMessage(const std::exception& error);

// The error's own text (what()), "unknown error" for a throw of anything else; for logs and
// for messages that name the cause.
std::string errorText(const std::exception_ptr& error);

}  // namespace reelmint
