#include "api/base64.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <optional>
#include <string>

namespace reelmint::test {
namespace {

// Every byte value appears, in an order that puts each at every position of a group.
std::string bytesOfLength(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(char((i * 151 + 7) % 256));
    return out;
}

TEST(Base64, EncodesAsTheStandardAndRoundTripsEveryLengthUpTo64) {
    const struct {
        std::string bytes;
        std::string text;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"},
                   {std::string("\xfb\xff\xbf", 3), "+/+/"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(toB64(v.bytes), v.text);
        EXPECT_EQ(fromB64(v.text), v.bytes) << v.text;
    }
    for (std::size_t n = 0; n <= 64; ++n) {
        const std::string bytes = bytesOfLength(n);
        const std::string text = toB64(bytes);
        // Qt's encoder is an independent reference.
        EXPECT_EQ(text, QByteArray(bytes.data(), qsizetype(n)).toBase64().toStdString()) << n;
        EXPECT_EQ(fromB64(text), bytes) << n;
        // Padding left out decodes the same.
        std::string bare = text;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        EXPECT_EQ(fromB64(bare), bytes) << n;
    }
    std::string appended = "{\"b64\":\"";
    appendB64(appended, "foob");
    EXPECT_EQ(appended, "{\"b64\":\"Zm9vYg==");
}

TEST(Base64, DecodesForgivinglyAsBrowsersDo) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"Zm9v YmFy", "foobar"},
        {"\tZm9v\nYmE=\r\n", "fooba"},
        {" Zm9vYg = = ", "foob"},  // white space inside the padding too
        {"\fZg", "f"},
        {"Zm8", "fo"},
        {"   ", ""},
        {"YR", "a"},              // bits left over in the last group are dropped
        {"YQ=", std::nullopt},    // padding only completes a group of four
        {"YQ===", std::nullopt},  // too much padding
        {"====", std::nullopt},
        {"=YQ=", std::nullopt},       // "=" before the end
        {"Zm9v=YmFy", std::nullopt},  // "=" in the middle
        {"Z", std::nullopt},          // one lone character
        {"Zm9vY", std::nullopt},
        {"Zm9v\vYmFy", std::nullopt},        // vertical tab is not white space here
        {"Zm9v\xc2\xa0YmFy", std::nullopt},  // nor is a no-break space
        {"Zm9-YmFy", std::nullopt},          // the URL-safe alphabet is another one
        {"Zm9_", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fromB64(c.text), c.bytes) << '"' << c.text << '"';

    // Line-wrapped base64 (76 characters a line) as mail and PEM files carry it.
    const std::string bytes = bytesOfLength(1000);
    const std::string flat = toB64(bytes);
    std::string wrapped;
    for (std::size_t at = 0; at < flat.size(); at += 76) wrapped += flat.substr(at, 76) + "\r\n";
    EXPECT_EQ(fromB64(wrapped), bytes);
    EXPECT_EQ(fromB64(wrapped + "!"), std::nullopt);
}

}  // namespace
}  // namespace reelmint::test
