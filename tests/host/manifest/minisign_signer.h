// A release signer made at test time: a fresh ed25519 key pair and key id, written out in
// the encoded minisign forms the updater reads.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/manifest/update_signature.h"

namespace reelmint::test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string detachedSignature(std::string_view message, const unsigned char* secretKey) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secretKey);
    return signature;
}

// The pieces of one signature, open to tampering before they are encoded.
struct SignatureParts {
    std::string untrustedLine = "untrusted comment: signature from minisign secret key";
    std::string algorithm;  // "ED" or "Ed"
    std::string keyId;      // 8 bytes
    std::string signature;  // 64 bytes
    std::string trustedLine;
    std::string globalSignature;  // 64 bytes

    std::string encoded() const {
        return base64(untrustedLine + "\n" + base64(algorithm + keyId + signature) + "\n" +
                      trustedLine + "\n" + base64(globalSignature) + "\n");
    }
};

class MinisignSigner {
public:
    MinisignSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(publicKey_.data(), secretKey_.data());
        randombytes_buf(keyId_.data(), keyId_.size());
    }

    std::string keyId() const { return std::string(keyId_.begin(), keyId_.end()); }

    // "Ed", the key id and the key: what the second line of the key text encodes.
    std::string publicKeyBytes() const {
        return "Ed" + keyId() + std::string(publicKey_.begin(), publicKey_.end());
    }

    // The public key in its 152-character form.
    std::string encodedPublicKey() const {
        return base64("untrusted comment: minisign public key " + minisignKeyIdText(keyId_) + "\n" +
                      base64(publicKeyBytes()) + "\n");
    }

    // Signs `package` as minisign does: "ED" over its BLAKE2b-512 digest, "Ed" over the bytes.
    SignatureParts sign(std::string_view package, std::string_view algorithm,
                        std::string_view trustedComment) const {
        SignatureParts parts;
        parts.algorithm = std::string(algorithm);
        parts.keyId = keyId();
        if (algorithm == "ED") {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(),
                               reinterpret_cast<const unsigned char*>(package.data()),
                               package.size(), nullptr, 0);
            parts.signature = detachedSignature(
                std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                secretKey_.data());
        } else {
            parts.signature = detachedSignature(package, secretKey_.data());
        }
        parts.trustedLine = "trusted comment: " + std::string(trustedComment);
        parts.globalSignature =
            detachedSignature(parts.signature + std::string(trustedComment), secretKey_.data());
        return parts;
    }

    // "ED" over the BLAKE2b-512 digest of the file at `path`, read in chunks, so a package of
    // any size is signed without holding it.
    SignatureParts signFile(const std::string& path, std::string_view trustedComment) const {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) std::abort();
        std::vector<unsigned char> buffer(1 << 20);
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
            crypto_generichash_update(&state, buffer.data(), got);
        std::fclose(file);
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        SignatureParts parts;
        parts.algorithm = "ED";
        parts.keyId = keyId();
        parts.signature = detachedSignature(
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
            secretKey_.data());
        parts.trustedLine = "trusted comment: " + std::string(trustedComment);
        parts.globalSignature =
            detachedSignature(parts.signature + std::string(trustedComment), secretKey_.data());
        return parts;
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey_{};
    std::array<unsigned char, 8> keyId_{};
};

}  // namespace reelmint::test
