/*
 * Checks how a server address is judged, normalised, kept and announced, and how the build's own
 * texts become a default address and rate limits. The first cases are tables over free functions,
 * each row an input with its expected answer. The fixture cases drive an ApiBaseSetting on top of
 * a LocalStorage: set() takes raw text, and its effect is looked for in the address in use, the
 * stored key and the subscribers. The store is built before the setting that gets its address, and
 * outlives it.
 */
#include "api/api_base.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/build_settings.h"
#include "lib/local_storage.h"

namespace reelmint {
namespace {

// No sentence means the address is accepted. A text of nothing but space, a no-break space
// included, counts as empty rather than as malformed.
TEST(ApiBase, ValidationSentences) {
    const char* invalid = "That isn't a valid address — include http:// or https://";
    const char* scheme = "The address must start with http:// or https://";
    const struct {
        std::string url;
        std::optional<std::string> sentence;
    } cases[] = {
        {"", "Enter a server address."},
        {" \t\u00A0", "Enter a server address."},
        {"example.com", invalid},
        {"/api", invalid},
        {"http://", invalid},
        {"http://exa mple.com", invalid},
        {"not a url", invalid},
        {"ftp://files.example.com", scheme},
        {"file:///etc/passwd", scheme},
        {"localhost:8000", scheme},  // reads as the scheme "localhost"
        {"javascript:alert(1)", scheme},
        {"https://api.example.com", std::nullopt},
        {"HTTPS://API.Example.com/v1/", std::nullopt},
        {"  http://127.0.0.1:8000/  ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validateApiBase(c.url), c.sentence) << c.url;
}

// The trailing slashes all go, not just one, and the path itself stays. Space has to come off
// first: in the third row the mark at the end hides the last slash, so "/api/" plus the mark
// becomes "/api/" and then "/api".
TEST(ApiBase, NormalisedWithoutSurroundingSpaceOrTrailingSlashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.example", "https://a.example"},
        {"  https://a.example///  ", "https://a.example"},
        {"\u00A0https://a.example/api/\uFEFF", "https://a.example/api"},
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeApiBase(in), out) << in;
}

TEST(ApiBase, CredentialsTravelOnlyEncryptedOrToThisMachine) {
    const struct {
        const char* base;
        bool carries;
    } cases[] = {
        {"https://api.example.com", true},
        {"HTTPS://API.EXAMPLE.COM:8443", true},
        {"http://127.0.0.1:8000", true},
        {"http://127.45.6.7", true},
        {"http://localhost:8000", true},
        {"http://LocalHost", true},
        {"http://[::1]:8000", true},
        {"http://api.example.com", false},
        {"http://10.0.0.5:8000", false},
        {"http://192.168.1.20", false},
        {"http://0.0.0.0:8000", false},
        {"http://[::2]", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:8000", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(carriesCredentials(c.base), c.carries) << c.base;
}

TEST(BuildSettings, DefaultAddressAndRateLimitsFromTheirTexts) {
    EXPECT_EQ(defaultApiBaseFrom(""), "http://127.0.0.1:8000");
    EXPECT_EQ(defaultApiBaseFrom("   "), "http://127.0.0.1:8000");
    EXPECT_EQ(defaultApiBaseFrom(" https://api.example.com/ "), "https://api.example.com");

    // The two texts of a row are parsed separately. Retries end up between 0 and 10 and the cap
    // between 1 and 3600 seconds, so "11" gives 10 and a cap of "0" gives 1. Trailing words or hex
    // spelling void the whole text: "2 minutes" gives 120, not 2.
    const struct {
        std::string retries, cap;
        int wantRetries, wantCap;
    } cases[] = {
        {"", "", 3, 120},  // unset
        {"5", "60", 5, 60},
        {"2.9", "60.7", 2, 60},    // truncated, not rounded
        {"-1", "0", 0, 1},         // clamped up
        {"11", "4000", 10, 3600},  // clamped down
        {"1e1", "1e9", 10, 3600},
        {" 7 ", " 30 ", 7, 30},
        {"abc", "2 minutes", 3, 120},  // not a number: the default
        {"NaN", "0x10", 3, 120},
    };
    for (const auto& c : cases) {
        const RateLimitConfig config = parseRateLimitConfig(c.retries, c.cap);
        EXPECT_EQ(config.retries, c.wantRetries) << c.retries;
        EXPECT_EQ(config.capS, c.wantCap) << c.cap;
        EXPECT_EQ(config.baseS, 15);
        EXPECT_EQ(config.transientBackoffS, 1);
    }
}

class ApiBaseSettingTest : public ::testing::Test {
protected:
    QString iniPath() const { return dir.filePath(QStringLiteral("prefs.ini")); }
    QTemporaryDir dir;
};

TEST_F(ApiBaseSettingTest, OnlyARealChangeNotifiesAndItNotifiesOnce) {
    const std::string fallback = "https://default.example";
    const struct {
        const char* name;
        std::optional<std::string> initial;
        std::optional<std::string> next;
        std::vector<std::string> heard;
        std::string inUse;
    } cases[] = {
        {"set", std::nullopt, " https://a.example/ ", {"https://a.example"}, "https://a.example"},
        {"same again", "https://a.example", "https://a.example//", {}, "https://a.example"},
        {"another",
         "https://a.example",
         "https://b.example",
         {"https://b.example"},
         "https://b.example"},
        {"clear", "https://a.example", std::nullopt, {fallback}, fallback},
        {"clear none", std::nullopt, std::nullopt, {}, fallback},
        {"the default as override", std::nullopt, fallback, {fallback}, fallback},
    };
    for (const auto& c : cases) {
        LocalStorage store(iniPath());
        // The rows share one ini file, so the override left by the row before has to go before the
        // new setting reads the store.
        store.removeItem(API_BASE_STORAGE_KEY);
        ApiBaseSetting setting(fallback, &store);
        setting.set(c.initial);
        std::vector<std::string> heard;
        // Subscribing after the first set() keeps the starting value out of heard.
        Subscription sub = setting.onChange([&](std::string base) { heard.push_back(base); });
        setting.set(c.next);
        EXPECT_EQ(heard, c.heard) << c.name;
        EXPECT_EQ(setting.apiBase(), c.inUse) << c.name;
        EXPECT_EQ(setting.isOverridden(), c.next.has_value()) << c.name;
    }
}

TEST_F(ApiBaseSettingTest, AnInvalidAddressThrowsItsSentenceAndChangesNothing) {
    LocalStorage store(iniPath());
    ApiBaseSetting setting("https://default.example", &store);
    setting.set("https://a.example");
    int heard = 0;
    Subscription sub = setting.onChange([&](std::string) { ++heard; });
    try {
        setting.set("ftp://a.example");
        // Reached only if set() returned. FAIL() records the failure and leaves the test, so it
        // isn't taken for the expected exception.
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The address must start with http:// or https://");
    }
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(setting.apiBase(), "https://a.example");
    EXPECT_EQ(store.getItem(API_BASE_STORAGE_KEY), "https://a.example");
}

TEST_F(ApiBaseSettingTest, ASubscriberMayLeaveWhileBeingNotified) {
    LocalStorage store(iniPath());
    ApiBaseSetting setting("https://default.example", &store);
    std::vector<std::string> heard;
    Subscription first;
    first = setting.onChange([&](std::string base) {
        heard.push_back("first " + base);
        first.reset();
    });
    Subscription second = setting.onChange([&](std::string base) { heard.push_back(base); });
    // The first set() reaches both callbacks in the order they subscribed, even though the first
    // one leaves midway; the second set() reaches only the one that stayed.
    setting.set("https://a.example");
    setting.set("https://b.example");
    EXPECT_EQ(heard, (std::vector<std::string>{"first https://a.example", "https://a.example",
                                               "https://b.example"}));
}

TEST_F(ApiBaseSettingTest, TheOverrideSurvivesARestart) {
    {
        // The block ends the life of this store and setting before the file is opened again, so
        // the value read below has to come from what was saved.
        LocalStorage store(iniPath());
        ApiBaseSetting setting("https://default.example", &store);
        setting.set("  https://mine.example/ ");
    }
    LocalStorage reopened(iniPath());
    EXPECT_EQ(reopened.getItem(API_BASE_STORAGE_KEY), "https://mine.example");
    ApiBaseSetting restarted("https://default.example", &reopened);
    EXPECT_TRUE(restarted.isOverridden());
    EXPECT_EQ(restarted.apiBase(), "https://mine.example");

    restarted.set(std::nullopt);
    // Clearing removes the key; it doesn't save an empty text or the default.
    EXPECT_EQ(reopened.getItem(API_BASE_STORAGE_KEY), std::nullopt);
    ApiBaseSetting again("https://default.example", &reopened);
    EXPECT_FALSE(again.isOverridden());
}

TEST_F(ApiBaseSettingTest, AStoredValueThatIsNoAddressIsNoOverride) {
    for (const char* stored : {"", "   ", "not an address", "ftp://x.example"}) {
        LocalStorage store(iniPath());
        store.setItem(API_BASE_STORAGE_KEY, stored);
        ApiBaseSetting setting("https://default.example", &store);
        EXPECT_FALSE(setting.isOverridden()) << stored;
        EXPECT_EQ(setting.apiBase(), "https://default.example") << stored;
    }
}

TEST_F(ApiBaseSettingTest, AFailingStoreChangesMemoryOnly) {
    // The folder the file should live in is a regular file: nothing can be written.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a regular file can't be created, so saving fails whatever rights the user has.
    const QString path = dir.filePath(QStringLiteral("blocker/prefs.ini"));
    LocalStorage store(path);
    ApiBaseSetting setting("https://default.example", &store);
    std::vector<std::string> heard;
    Subscription sub = setting.onChange([&](std::string base) { heard.push_back(base); });

    // The failed save isn't an error to the caller: the new address holds in memory and
    // subscribers hear of it.
    setting.set("https://a.example");
    EXPECT_EQ(setting.apiBase(), "https://a.example");
    EXPECT_EQ(heard, std::vector<std::string>{"https://a.example"});

    setting.set(std::nullopt);
    EXPECT_EQ(setting.apiBase(), "https://default.example");
    EXPECT_EQ(heard.size(), 2u);
    // Nothing reached the disk.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("blocker"))).isFile());
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("blocker"))).size(), 0);
}

}  // namespace
}  // namespace reelmint
