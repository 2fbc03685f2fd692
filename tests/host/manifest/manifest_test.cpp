/*
 * Pins the values a release depends on: the application's identity, the list of helper programs it
 * ships, and the update address and signing key. Build settings arrive as macros or through the
 * manifest functions and are checked against each other and against fixed texts. Key parsing is
 * tried on a key made at run time by MinisignSigner, then on damaged variants of it.
 */
#include "host/manifest/manifest.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "brand/brand.h"
#include "host/manifest/update_signature.h"
#include "minisign_signer.h"

namespace reelmint {
namespace {

TEST(Manifest, IdentityIsTheBrandsOwn) {
    const AppIdentity identity = appIdentity();
    EXPECT_EQ(identity.productName, BRAND.productName);
    EXPECT_EQ(identity.bundleIdentifier, IDENTITY.bundleIdentifier);
    EXPECT_EQ(mainWindowTitle(), BRAND.displayName);
    // The values installations and the update check match on.
    EXPECT_EQ(identity.productName, "reelmint");
    EXPECT_EQ(identity.bundleIdentifier, "com.tovel.app");
    EXPECT_EQ(identity.version, "0.12.0");
    EXPECT_EQ(identity.authors, "you");
    EXPECT_EQ(identity.description, "Reelmint desktop app");
    EXPECT_EQ(mainWindowTitle(), "Reelmint");
}

TEST(Manifest, ShipsExactlyTheProgramsItRuns) {
    // The install rule's list and the allow-list the runner enforces are the same five.
    const QStringList installed =
        QString::fromUtf8(REELMINT_PACKAGED_SIDECARS).split(QLatin1Char(','));
    std::vector<std::string> expected;
    for (const QString& name : installed) expected.push_back(name.toStdString());
    const auto sidecars = shippedSidecars();
    // The order counts too, since the vectors are compared element by element.
    EXPECT_EQ(std::vector<std::string>(sidecars.begin(), sidecars.end()), expected);
    ASSERT_EQ(sidecars.size(), 5u);
    EXPECT_EQ(sidecars[4], std::string(IDENTITY.sidecarPrefix) + "-browser");
}

TEST(Manifest, UpdaterSettingsAreBothGivenAndUsableOrBothAbsent) {
    const UpdaterSettings settings = updaterSettings();
    // A build without updater settings passes only if both are empty, so one given alone is
    // caught.
    if (!settings.configured()) {
        EXPECT_TRUE(settings.endpoint.empty());
        EXPECT_TRUE(settings.publicKey.empty());
        return;
    }
    EXPECT_TRUE(settings.endpoint.starts_with("https://"));
    EXPECT_TRUE(settings.endpoint.ends_with("/updates/latest.json"));
    std::string error;
    // The key is really parsed, so a mistyped one fails here and not at the first update.
    EXPECT_TRUE(parseMinisignPublicKey(settings.publicKey, &error)) << error;
}

TEST(UpdateKey, TheEncodedKeyFormParsesAndAnythingElseIsRefused) {
    const test::MinisignSigner signer;
    const std::string good = signer.encodedPublicKey();
    // The comment line with its 16-digit key id takes 56 bytes with the newline, and the 42 key
    // bytes take 57 as base64 with theirs. Those 113 bytes encode to 152 characters.
    ASSERT_EQ(good.size(), 152u);
    const auto parsed = parseMinisignPublicKey(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::string(parsed->keyId.begin(), parsed->keyId.end()), signer.keyId());

    // Applies both layers of encoding as the signer does, so a row can spoil one part and keep the
    // rest well formed.
    const auto keyText = [](std::string_view comment, std::string_view bytes) {
        return test::base64(std::string(comment) + "\n" + test::base64(bytes) + "\n");
    };
    const std::string bytes = signer.publicKeyBytes();
    std::string notBase64 = good;
    // Overwrites one character and keeps the length at 152, so the character itself must cause the
    // refusal.
    notBase64[40] = '*';
    const struct {
        // In the rows below, the full key is 42 bytes: 2 for the algorithm, 8 for the key id and
        // 32 for the key. substr(0, 41) therefore drops the last one, and substr(2) replaces only
        // the algorithm.
        const char* name;
        std::string key;
    } refused[] = {
        {"empty", ""},
        {"a character outside base64", notBase64},
        {"the bare key line", test::base64(bytes)},
        {"no untrusted comment", keyText("minisign public key", bytes)},
        {"a key one byte short", keyText("untrusted comment: k", bytes.substr(0, 41))},
        {"another algorithm", keyText("untrusted comment: k", "ED" + bytes.substr(2))},
        {"a third line",
         test::base64("untrusted comment: k\n" + test::base64(bytes) + "\nextra\n")},
    };
    for (const auto& c : refused) {
        // Declared anew for each row, so a message left by an earlier refusal cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(parseMinisignPublicKey(c.key, &error)) << c.name;
        EXPECT_EQ(error, "the update signing key is not a minisign public key") << c.name;
    }
}

}  // namespace
}  // namespace reelmint
