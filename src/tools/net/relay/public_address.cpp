#include "tools/net/relay/public_address.h"

#include <initializer_list>
#include <optional>

namespace reelmint {

namespace {

// An address block: the first `bits` of `net`.
struct Block4 {
    quint32 net;
    int bits;
};

// The special-purpose blocks of IPv4 that are not reachable across the internet, multicast
// and the reserved rest of 224/3 with them.
constexpr Block4 REFUSED4[] = {
    {0x00000000, 8},   // "this network", unspecified
    {0x0a000000, 8},   // private
    {0x64400000, 10},  // shared (carrier-grade NAT)
    {0x7f000000, 8},   // loopback
    {0xa9fe0000, 16},  // link-local
    {0xac100000, 12},  // private
    {0xc0000000, 24},  // protocol assignments (two anycast addresses excepted below)
    {0xc0000200, 24},  // documentation (TEST-NET-1)
    {0xc0a80000, 16},  // private
    {0xc6120000, 15},  // benchmarking
    {0xc6336400, 24},  // documentation (TEST-NET-2)
    {0xcb007100, 24},  // documentation (TEST-NET-3)
    {0xe0000000, 4},   // multicast
    {0xf0000000, 4},   // reserved, and the limited broadcast 255.255.255.255
};

bool in4(quint32 a, Block4 block) {
    return (a >> (32 - block.bits)) == (block.net >> (32 - block.bits));
}

bool publicIpv4(quint32 a) {
    // The anycast addresses of port control and of relayed traversal are global.
    if (a == 0xc0000009 || a == 0xc000000a) return true;
    for (const Block4& block : REFUSED4)
        if (in4(a, block)) return false;
    return true;
}

// The first `bits` bits of `a` match `prefix`.
bool in6(const Q_IPV6ADDR& a, std::initializer_list<quint8> prefix, int bits) {
    int i = 0;
    for (const quint8 byte : prefix) {
        const int left = bits - 8 * i;
        if (left <= 0) break;
        const quint8 mask = left >= 8 ? 0xff : quint8(0xff << (8 - left));
        if ((a[i] & mask) != (byte & mask)) return false;
        ++i;
    }
    return true;
}

quint32 ipv4At(const Q_IPV6ADDR& a, int at) {
    return quint32(a[at]) << 24 | quint32(a[at + 1]) << 16 | quint32(a[at + 2]) << 8 |
           quint32(a[at + 3]);
}

// The IPv4 address an IPv6 one carries and is routed by: mapped (::ffff:0:0/96), compatible
// (::/96), NAT64 (64:ff9b::/96) and 6to4 (2002::/16).
std::optional<quint32> embeddedIpv4(const Q_IPV6ADDR& a) {
    bool zeroHead = true;  // the first 80 bits
    for (int i = 0; i < 10; ++i) zeroHead = zeroHead && a[i] == 0;
    if (zeroHead && ((a[10] == 0xff && a[11] == 0xff) || (a[10] == 0 && a[11] == 0)))
        return ipv4At(a, 12);
    if (in6(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return ipv4At(a, 12);
    if (in6(a, {0x20, 0x02}, 16)) return ipv4At(a, 2);
    return std::nullopt;
}

bool publicIpv6(const Q_IPV6ADDR& a) {
    if (const std::optional<quint32> v4 = embeddedIpv4(a)) return publicIpv4(*v4);
    // The global anycast and delegated blocks inside the protocol assignments (2001::/23).
    const bool globalAssignment =
        in6(a, {0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128) ||
        in6(a, {0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128) ||
        in6(a, {0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 128) ||
        in6(a, {0x20, 0x01, 0x00, 0x03}, 32) ||              // AMT
        in6(a, {0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48) ||  // AS112
        in6(a, {0x20, 0x01, 0x00, 0x20}, 28) ||              // ORCHIDv2
        in6(a, {0x20, 0x01, 0x00, 0x30}, 28);                // drone identifiers
    if (globalAssignment) return true;
    return !(in6(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)  // local-use translation
             || in6(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64)     // discard-only
             || in6(a, {0x01, 0x00, 0, 0, 0, 0, 0, 1}, 64)     // dummy prefix
             || in6(a, {0x20, 0x01, 0x00}, 23)        // protocol assignments (Teredo, benchmarking)
             || in6(a, {0x20, 0x01, 0x0d, 0xb8}, 32)  // documentation
             || in6(a, {0x3f, 0xff, 0x00}, 20)        // documentation
             || in6(a, {0x5f, 0x00}, 16)              // segment routing identifiers
             || in6(a, {0xfc}, 7)                     // unique-local
             || in6(a, {0xfe, 0x80}, 10)              // link-local
             || in6(a, {0xfe, 0xc0}, 10)              // site-local (deprecated)
             || in6(a, {0xff}, 8));                   // multicast
}

}  // namespace

bool isPublicAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return publicIpv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return false;
    return publicIpv6(address.toIPv6Address());
}

}  // namespace reelmint
