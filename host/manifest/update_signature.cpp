/*
 * Decides whether a package file carries a valid minisign signature made with a given public key.
 * verifyUpdatePackage parses the key and then the signature, and hands both to
 * verifyPackageSignature, which compares key ids, checks the signature over the file and last the
 * one over the trusted comment. A parser that refuses returns no value and puts the reason in
 * `error`; the final SignatureCheck is built from a reason on refusal and from nothing on success.
 * readPackage supplies the file in chunks to a callback that either hashes or collects them.
 */
#include "host/manifest/update_signature.h"

#include <sodium.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <functional>
#include <vector>

#include "lib/paths.h"

namespace reelmint {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Once decoded, the line is two algorithm letters, eight key-id bytes and the signature, 74 bytes
// in all. The parsers' fixed offsets 2 and 10 depend on this layout, which the key line shares
// with 32 bytes at the end.
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + 8 + 64;
constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + 32;
constexpr qint64 READ_CHUNK_BYTES = 1 << 20;

// The static runs sodium_init once, even with several threads calling. It returns 1 when the
// library was already started, so only a negative result is a failure.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 with padding: every character must belong to it.
std::optional<std::string> decodeBase64(std::string_view text) {
    // Sized to be at least the decoded length: 8 characters give 8 / 4 * 3 + 3 = 9 bytes for at
    // most 6 decoded. The resize below trims the excess.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // With no ignore list and no end pointer, libsodium fails on a leftover character, such as a
    // newline, instead of stopping in front of it.
    if (text.empty() || sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                          text.data(), text.size(), nullptr, &length, nullptr,
                                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of an encoded minisign text, when it has `count` lines and opens with an
// untrusted comment. A final newline, and carriage returns before newlines, are not content.
std::optional<std::vector<std::string>> minisignLines(std::string_view encoded, std::size_t count) {
    const std::optional<std::string> decoded = decodeBase64(encoded);
    if (!decoded) return std::nullopt;
    std::vector<std::string> lines;
    // This view points into `decoded`, which ends with the function, so the lines are stored as
    // copies.
    std::string_view text = *decoded;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // Text without a final newline ends here; with one, the next step empties the view and the
        // loop stops. "a\nb" and "a\nb\n" both give two lines, while "a\n\n" also gives two, the
        // second empty.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The count is compared first, so lines[0] is not read when the decoded text was empty;
    // callers pass 2 or 4.
    if (lines.size() != count || !lines[0].starts_with(UNTRUSTED_PREFIX)) return std::nullopt;
    return lines;
}

// A base64 line that must hold exactly `size` bytes.
std::optional<std::string> decodeBytes(std::string_view line, std::size_t size) {
    std::optional<std::string> bytes = decodeBase64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

// Copies the first N bytes and ignores the rest. `from` must hold at least N, which the parsers
// ensure by checking the decoded length first.
template <std::size_t N>
void copyBytes(std::array<unsigned char, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

// Returning nullopt_t lets both parsers use this although their optionals hold different types. A
// null `error` simply drops the message.
std::nullopt_t refuse(std::string* error, std::string_view message) {
    if (error) *error = message;
    return std::nullopt;
}

// Feeds the package to `take` in chunks; false with `error` set when it cannot be read.
bool readPackage(const std::string& path, const std::function<bool(std::string_view)>& take,
                 std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "could not read the update package: " + file.errorString().toStdString();
        return false;
    }
    std::vector<char> buffer(READ_CHUNK_BYTES);
    for (;;) {
        const qint64 got = file.read(buffer.data(), READ_CHUNK_BYTES);
        if (got < 0) {
            error = "could not read the update package: " + file.errorString().toStdString();
            return false;
        }
        if (got == 0) return true;
        // When `take` stops the read, nothing is written to `error` here, so the callback must set
        // its own reason.
        if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
    }
}

}  // namespace

std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view encoded,
                                                        std::string* error) {
    constexpr std::string_view NOT_A_KEY = "the update signing key is not a minisign public key";
    const auto lines = minisignLines(encoded, 2);
    const auto bytes = lines ? decodeBytes((*lines)[1], KEY_LINE_BYTES) : std::nullopt;
    // Only "Ed" is accepted for a key; the "ED" spelling belongs to prehashed signatures.
    if (!bytes || !bytes->starts_with("Ed")) return refuse(error, NOT_A_KEY);
    MinisignPublicKey key;
    copyBytes(key.keyId, std::string_view(*bytes).substr(2));
    copyBytes(key.key, std::string_view(*bytes).substr(10));
    return key;
}

std::optional<MinisignSignature> parseMinisignSignature(std::string_view encoded,
                                                        std::string* error) {
    constexpr std::string_view NOT_A_SIGNATURE = "the update signature is not a minisign signature";
    const auto lines = minisignLines(encoded, 4);
    const auto bytes = lines ? decodeBytes((*lines)[1], SIGNATURE_LINE_BYTES) : std::nullopt;
    if (!bytes) return refuse(error, NOT_A_SIGNATURE);
    MinisignSignature signature;
    const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return refuse(error, "the update signature uses an unknown algorithm");
    // This flag picks the branch in verifyPackageSignature: "ED" signs a hash of the package, "Ed"
    // the package itself.
    signature.prehashed = algorithm == "ED";
    copyBytes(signature.keyId, std::string_view(*bytes).substr(2));
    copyBytes(signature.signature, std::string_view(*bytes).substr(10));
    const std::string& trusted = (*lines)[2];
    if (!trusted.starts_with(TRUSTED_PREFIX))
        return refuse(error, "the update signature has no trusted comment");
    signature.trustedComment = trusted.substr(TRUSTED_PREFIX.size());
    const auto global = decodeBytes((*lines)[3], signature.globalSignature.size());
    if (!global) return refuse(error, NOT_A_SIGNATURE);
    copyBytes(signature.globalSignature, *global);
    return signature;
}

std::string minisignKeyIdText(const std::array<unsigned char, 8>& keyId) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first, so the id prints as a little-endian number: bytes 01
    // 02 03 04 05 06 07 08 become 0807060504030201.
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        text.push_back(HEX[*byte >> 4]);
        text.push_back(HEX[*byte & 0xF]);
    }
    return text;
}

SignatureCheck verifyPackageSignature(const std::string& packagePath,
                                      const MinisignSignature& signature,
                                      const MinisignPublicKey& key) {
    if (!sodiumReady()) return {"the signature library could not start"};
    // Compared before the file is opened, so a different key gets a message naming both ids rather
    // than a plain verification failure.
    if (signature.keyId != key.keyId)
        return {"the update is signed with key " + minisignKeyIdText(signature.keyId) +
                ", not with the release key " + minisignKeyIdText(key.keyId)};

    std::string error;
    bool signatureHolds = false;
    if (signature.prehashed) {
        crypto_generichash_state state;
        // Unkeyed BLAKE2b with a 64-byte result. The length is part of the hash's parameters, so
        // it must match the one given to crypto_generichash_final.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        const auto hash = [&](std::string_view chunk) {
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      chunk.size());
            return true;
        };
        if (!readPackage(packagePath, hash, error)) return {error};
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        signatureHolds = crypto_sign_verify_detached(signature.signature.data(), digest.data(),
                                                     digest.size(), key.key.data()) == 0;
    } else {
        // The legacy form signs the bytes themselves, so they must all be in memory at once.
        constexpr std::string_view TOO_LARGE =
            "the update package is over 64 MiB and its signature is not prehashed";
        const qint64 size = QFileInfo(QString::fromStdString(packagePath)).size();
        // Checked before the reserve, so an oversized package costs no memory. A missing file
        // reports size 0, passes here and is refused when readPackage cannot open it.
        if (size > MAX_HEAP_READ_BYTES) return {std::string(TOO_LARGE)};
        std::string package;
        package.reserve(static_cast<std::size_t>(size));
        const auto keep = [&](std::string_view chunk) {
            // The file may have grown since its size was read.
            if (static_cast<std::int64_t>(package.size() + chunk.size()) > MAX_HEAP_READ_BYTES) {
                error = TOO_LARGE;
                return false;
            }
            package.append(chunk);
            return true;
        };
        if (!readPackage(packagePath, keep, error)) return {error};
        signatureHolds =
            crypto_sign_verify_detached(signature.signature.data(),
                                        reinterpret_cast<const unsigned char*>(package.data()),
                                        package.size(), key.key.data()) == 0;
    }
    if (!signatureHolds) return {"the update package's signature does not verify"};

    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this one signature. The order must stay, or valid
    // signatures would fail.
    std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()),
                              signature.signature.size());
    signedComment += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0)
        return {"the update signature's trusted comment does not verify"};
    return {};
}

SignatureCheck verifyUpdatePackage(const std::string& packagePath, std::string_view signature,
                                   std::string_view publicKey) {
    std::string error;
    // The key is parsed first, so when both texts are malformed the reason returned is the key's.
    const std::optional<MinisignPublicKey> key = parseMinisignPublicKey(publicKey, &error);
    if (!key) return {error};
    const std::optional<MinisignSignature> parsed = parseMinisignSignature(signature, &error);
    if (!parsed) return {error};
    return verifyPackageSignature(packagePath, *parsed, *key);
}

}  // namespace reelmint
