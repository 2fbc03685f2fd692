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
        {"2606:4700::1111", true},
        {"2001:db8::1", true},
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
    };
    for (const Case& c : cases) {
        const QHostAddress address(QString::fromLatin1(c.address));
        ASSERT_FALSE(address.isNull()) << c.address;
        EXPECT_EQ(isPublicAddress(address), c.reachable) << c.address;
    }
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
}

}  // namespace
}  // namespace reelmint
