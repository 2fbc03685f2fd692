// Sets or unsets one environment variable for a scope and restores it afterwards.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <string>

namespace reelmint::test {

class ScopedEnv {
public:
    // nullopt unsets the variable.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (qEnvironmentVariableIsSet(name_.c_str())) saved_ = qgetenv(name_.c_str());
        apply(value ? std::optional<QByteArray>(QByteArray::fromStdString(*value)) : std::nullopt);
    }
    ~ScopedEnv() { apply(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_.c_str(), *value);
        else
            qunsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<QByteArray> saved_;
};

}  // namespace reelmint::test
