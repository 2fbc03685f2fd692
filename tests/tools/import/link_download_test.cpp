/*
 * Checks which addresses a link download may connect to, by running isPublicAddress over a table
 * of literals and expected answers. Ranges are probed near their borders on both sides, and IPv6
 * forms that carry an IPv4 address must get the answer of the address inside.
 */
#include "tools/import/link_download.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(LinkAddresses, OnlyPublicAddressesMayBeReached) {
    struct Case {
        const char* address;
        bool reachable;
    };
    const Case cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"10.0.0.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        // Special-purpose blocks that are not globally reachable.
        {"255.255.255.255", false},
        {"240.0.0.1", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.17.255.255", true},
        {"198.20.0.0", true},
        {"192.0.0.1", false},
        {"192.0.0.170", false},
        {"192.0.0.9", true},  // global anycast inside the block
        {"192.0.1.1", true},
        {"192.0.2.1", false},
        {"198.51.100.7", false},
        {"203.0.113.200", false},
        {"2606:4700::1111", true},
        {"2001:db8::1", false},
        {"3fff::1", false},
        {"3fff:1000::1", true},
        {"2001::1", false},  // Teredo
        {"2001:2::1", false},
        {"2001:1::1", true},
        {"2001:4:112::1", true},
        {"100::1", false},
        {"5f00::1", false},
        {"fec0::1", false},
        {"feff::1", false},
        {"64:ff9b:1::1", false},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:169.254.169.254", false},
        {"::ffff:100.64.1.1", false},
        {"::ffff:0.0.0.0", false},
        {"::ffff:7f00:1", false},
        // Every other form that carries an IPv4 address is judged by it.
        {"::127.0.0.1", false},
        {"::10.0.0.1", false},
        {"::8.8.8.8", true},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::a9fe:a9fe", false},
        {"64:ff9b::c0a8:101", false},
        {"64:ff9b::808:808", true},
        {"2002:7f00:1::1", false},
        {"2002:a9fe:a9fe::1", false},
        {"2002:c612::1", false},
        {"2002:808:808::1", true},
    };
    for (const Case& c : cases) {
        const QHostAddress address(QString::fromLatin1(c.address));
        // A literal that Qt can't parse becomes a null address, which is refused too, so without
        // this check a mistyped row expecting false would pass unnoticed.
        ASSERT_FALSE(address.isNull()) << c.address;
        EXPECT_EQ(isPublicAddress(address), c.reachable) << c.address;
    }
    // A default-constructed address names no host and has to count as not public.
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
}

}  // namespace
}  // namespace reelmint
