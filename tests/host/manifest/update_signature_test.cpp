/*
 * Signs generated packages with test keys, writes them to a temporary file and checks what
 * verifyUpdatePackage says about the file, the encoded signature and the encoded public key. The
 * first test starts from a valid signature and applies one change per case, after signing, so that
 * each refusal can be traced to a single cause. The second spoils one of the three arguments at a
 * time. Errors are compared by prefix, because some end in text that varies, such as a key id or a
 * system message.
 */
#include "host/manifest/update_signature.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "lib/paths.h"
#include "minisign_signer.h"

namespace reelmint {
namespace {

constexpr std::size_t SMALL = 10'000;
// Cast to std::size_t because the cases use it as a package length, both as it is and plus one, to
// test the two sides of the limit.
constexpr auto WHOLE_READ_LIMIT = static_cast<std::size_t>(MAX_HEAP_READ_BYTES);
// The tampered comment case looks for "0.13.0" in here. Without that text its find returns npos
// and the replace throws, so change the two together.
constexpr const char* COMMENT = "timestamp:1741057509\tfile:reelmint_0.13.0_amd64.tar.gz";

// Zeros with a marker byte every 4093 positions, which keeps packages past the limit cheap to
// build. For example, offset 0 holds 7 and offset 4093 holds 126890 mod 256 = 170. A size of 0
// skips the loop and gives an empty package.
std::string packageOf(std::size_t bytes) {
    std::string package(bytes, '\0');
    for (std::size_t i = 0; i < bytes; i += 4093) package[i] = static_cast<char>(i * 31 + 7);
    return package;
}

// WriteOnly truncates, so a short package fully replaces a longer one left by the previous case. A
// failed ASSERT leaves only this helper, and the calling test carries on.
void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

TEST(UpdateSignature, OnlyAnIntactPackageSignedByTheReleaseKeyVerifies) {
    const test::MinisignSigner signer;
    // A second key pair, for signatures that are well formed but come from the wrong key.
    const test::MinisignSigner other;
    using Tamper = std::function<void(std::string & package, test::SignatureParts & parts)>;
    const Tamper none = [](std::string&, test::SignatureParts&) {};
    // Flips one bit in the middle, at offset 5000 for a SMALL package. The package must not be
    // empty.
    const Tamper flipByte = [](std::string& package, test::SignatureParts&) {
        package[package.size() / 2] ^= 0x01;
    };
    const struct {
        const char* name;
        const char* algorithm;
        std::size_t packageBytes;
        Tamper tamper;
        std::string refusal;  // empty: verifies
    } cases[] = {
        {"prehashed", "ED", SMALL, none, ""},
        {"legacy", "Ed", SMALL, none, ""},
        {"empty package", "ED", 0, none, ""},
        {"prehashed past the whole-read limit", "ED", WHOLE_READ_LIMIT + 1, none, ""},
        {"legacy at the whole-read limit", "Ed", WHOLE_READ_LIMIT, none, ""},
        {"legacy past the whole-read limit", "Ed", WHOLE_READ_LIMIT + 1, none,
         "the update package is over 64 MiB and its signature is not prehashed"},
        {"prehashed, a flipped byte", "ED", SMALL, flipByte,
         "the update package's signature does not verify"},
        {"legacy, a flipped byte", "Ed", SMALL, flipByte,
         "the update package's signature does not verify"},
        {"another key id", "ED", SMALL,
         [&](std::string& package, test::SignatureParts& parts) {
             // Replaces all the parts, so the signature is consistent in itself and only its key
             // is wrong. The expected refusal stops before the key id, which depends on the
             // signer.
             parts = other.sign(package, "ED", COMMENT);
         },
         "the update is signed with key "},
        {"another key under the release key's id", "ED", SMALL,
         [&](std::string& package, test::SignatureParts& parts) {
             // With the release key's id put on the other key's signature, the id comparison
             // passes and the signature check itself has to refuse.
             parts = other.sign(package, "ED", COMMENT);
             parts.keyId = signer.keyId();
         },
         "the update package's signature does not verify"},
        {"tampered trusted comment", "ED", SMALL,
         [](std::string&, test::SignatureParts& parts) {
             // The package signature does not cover the trusted comment, so this edit leaves it
             // valid. Only the global signature, made over the signature and the comment, can
             // reveal it.
             parts.trustedLine.replace(parts.trustedLine.find("0.13.0"), 6, "9.99.9");
         },
         "the update signature's trusted comment does not verify"},
        {"global signature of another key", "ED", SMALL,
         [&](std::string& package, test::SignatureParts& parts) {
             // The package signature is still the release key's, so checking gets past it and
             // fails at the global one.
             parts.globalSignature = other.sign(package, "ED", COMMENT).globalSignature;
         },
         "the update signature's trusted comment does not verify"},
        {"no trusted comment line", "ED", SMALL,
         [](std::string&, test::SignatureParts& parts) {
             // Cutting the first eight characters leaves a line that no longer starts with
             // "trusted ", so it isn't recognised as the trusted comment.
             parts.trustedLine = parts.trustedLine.substr(std::string("trusted ").size());
         },
         "the update signature has no trusted comment"},
        {"unknown algorithm", "ED", SMALL,
         [](std::string&, test::SignatureParts& parts) { parts.algorithm = "Ex"; },
         "the update signature uses an unknown algorithm"},
        {"truncated signature", "ED", SMALL,
         [](std::string&, test::SignatureParts& parts) { parts.signature.pop_back(); },
         "the update signature is not a minisign signature"},
        {"truncated global signature", "ED", SMALL,
         [](std::string&, test::SignatureParts& parts) { parts.globalSignature.resize(63); },
         "the update signature is not a minisign signature"},
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("package"));
    for (const auto& c : cases) {
        std::string package = packageOf(c.packageBytes);
        test::SignatureParts parts = signer.sign(package, c.algorithm, COMMENT);
        // Must come after signing and before writing: the signature covers the original bytes,
        // while the file and the encoded parts carry the change.
        c.tamper(package, parts);
        writeFile(path, package);
        const SignatureCheck check =
            verifyUpdatePackage(path.toStdString(), parts.encoded(), signer.encodedPublicKey());
        if (c.refusal.empty()) {
            EXPECT_TRUE(check.verified()) << c.name << ": " << check.error;
        } else {
            EXPECT_FALSE(check.verified()) << c.name;
            EXPECT_TRUE(check.error.starts_with(c.refusal)) << c.name << ": " << check.error;
        }
    }
}

TEST(UpdateSignature, AMissingOrMalformedPieceIsRefusedWithItsReason) {
    const test::MinisignSigner signer;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string package = packageOf(SMALL);
    const QString path = dir.filePath(QStringLiteral("package"));
    writeFile(path, package);
    const std::string signature = signer.sign(package, "ED", COMMENT).encoded();

    // Each row keeps two arguments valid and spoils the third, so the refusal has to name the
    // right piece. The path "gone" is never created, and the cut lengths of 120 and 148 characters
    // leave the signature and the key incomplete.
    const struct {
        const char* name;
        std::string path;
        std::string signature;
        std::string key;
        std::string refusal;
    } cases[] = {
        {"missing package", dir.filePath(QStringLiteral("gone")).toStdString(), signature,
         signer.encodedPublicKey(), "could not read the update package: "},
        {"signature cut short", path.toStdString(), signature.substr(0, 120),
         signer.encodedPublicKey(), "the update signature is not a minisign signature"},
        {"signature not encoded", path.toStdString(), "untrusted comment: x",
         signer.encodedPublicKey(), "the update signature is not a minisign signature"},
        {"key cut short", path.toStdString(), signature, signer.encodedPublicKey().substr(0, 148),
         "the update signing key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        const SignatureCheck check = verifyUpdatePackage(c.path, c.signature, c.key);
        EXPECT_TRUE(check.error.starts_with(c.refusal)) << c.name << ": " << check.error;
    }
}

}  // namespace
}  // namespace reelmint
