#include "tools/net/relay/public_address.h"

namespace reelmint {

namespace {

bool publicIpv4(quint32 a) {
    const auto in = [a](quint32 net, int bits) {
        return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return !(in(0x00000000, 8)       // unspecified ("this network")
             || in(0x7f000000, 8)    // loopback
             || in(0x0a000000, 8)    // private
             || in(0xac100000, 12)   // private
             || in(0xc0a80000, 16)   // private
             || in(0xa9fe0000, 16)   // link-local
             || in(0x64400000, 10)   // shared (carrier-grade NAT)
             || in(0xe0000000, 4));  // multicast
}

}  // namespace

bool isPublicAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return publicIpv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    bool zeroHead = true;  // the first 80 bits
    for (int i = 0; i < 10; ++i) zeroHead = zeroHead && a[i] == 0;
    if (zeroHead && a[10] == 0xff && a[11] == 0xff)  // IPv4-mapped
        return publicIpv4(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 |
                          quint32(a[15]));
    bool zeroToLast =
        zeroHead && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
    if (zeroToLast && (a[15] == 0 || a[15] == 1)) return false;  // unspecified, loopback
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;     // link-local
    if ((a[0] & 0xfe) == 0xfc) return false;                     // unique-local
    if (a[0] == 0xff) return false;                              // multicast
    return true;
}

}  // namespace reelmint
