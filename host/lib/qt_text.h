// Internal to host/lib: the host's UTF-8 names and messages as Qt text.
#pragma once

#include <QString>
#include <string_view>

namespace reelmint::detail {

inline QString qtText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace reelmint::detail
