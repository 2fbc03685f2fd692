// Which addresses count as the public internet: the one test every fetch of a link the
// model named passes, in the editor and in the programs it runs.
#pragma once

#include <QHostAddress>

namespace reelmint {

// False for loopback, private, link-local, unique-local, 100.64/10 (shared), unspecified
// and multicast addresses, IPv4-mapped IPv6 forms judged as their IPv4 address.
bool isPublicAddress(const QHostAddress& address);

}  // namespace reelmint
