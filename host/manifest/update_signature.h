// The check every downloaded update package passes before it is installed: a minisign
// (ed25519) signature made by the release signing key.
//
// Keys and signatures travel as base64 of their minisign text, so each fits on one line of a
// build setting or a release feed. A public key's text is an untrusted comment line and the
// base64 of "Ed" + key id (8 bytes) + key (32 bytes); a signature's text is an untrusted
// comment line, the base64 of algorithm (2 bytes) + key id + signature (64 bytes), a
// "trusted comment: " line, and the base64 of the global signature over the signature and
// the trusted comment. Algorithm "ED" signs the BLAKE2b-512 digest of the package, so any
// size is checked in a stream; the older "Ed" signs the package itself, which is only read
// whole up to MAX_HEAP_READ_BYTES.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED" rather than "Ed"
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{};
};

// Either parse gives nullopt and fills `error` when the text is not in its form.
std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view encoded,
                                                        std::string* error = nullptr);
std::optional<MinisignSignature> parseMinisignSignature(std::string_view encoded,
                                                        std::string* error = nullptr);

// The key id as minisign prints it: the little-endian number in 16 upper-case hex digits.
std::string minisignKeyIdText(const std::array<unsigned char, 8>& keyId);

struct [[nodiscard]] SignatureCheck {
    std::string error;  // why the package is refused; empty when it verified
    bool verified() const { return error.empty(); }
};

// Verifies the package file at `packagePath`: the key ids match, the signature holds for the
// package's bytes, and the trusted comment is the one that was signed. Blocking; reads the
// file once.
SignatureCheck verifyPackageSignature(const std::string& packagePath,
                                      const MinisignSignature& signature,
                                      const MinisignPublicKey& key);

// The same, from the encoded signature and key.
SignatureCheck verifyUpdatePackage(const std::string& packagePath, std::string_view signature,
                                   std::string_view publicKey);

}  // namespace reelmint
