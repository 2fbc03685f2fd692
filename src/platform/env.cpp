#include "platform/env.h"

#include <QByteArray>
#include <QtGlobal>

#include "lib/text.h"

namespace reelmint {

std::optional<std::string> getEnv(const std::string& name) {
    // qgetenv takes Qt's environment lock, so it is safe beside qputenv on other threads.
    if (name.empty() || !qEnvironmentVariableIsSet(name.c_str())) return std::nullopt;
    const QByteArray raw = qgetenv(name.c_str());
    std::string value(raw.constData(), std::size_t(raw.size()));
    if (toValidUtf8(value) != value) return std::nullopt;
    return value;
}

}  // namespace reelmint
