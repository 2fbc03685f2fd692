// Which addresses count as the public internet: the one test every fetch of a link the
// model named passes, in the editor and in the programs it runs.
#pragma once

#include <QHostAddress>

namespace reelmint {

// False for every special-purpose block that is not reachable across the internet (loopback,
// private, link-local, shared, unspecified, documentation, benchmarking, reserved, the
// limited broadcast, unique-local, site-local, discard-only, ...) and for multicast. An IPv6
// address that carries an IPv4 one (mapped, compatible, NAT64, 6to4) is judged by the IPv4
// address.
bool isPublicAddress(const QHostAddress& address);

}  // namespace reelmint
