/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, in pieces with the Sha256 class or in
 * one call with sha256. A failure in any step is remembered in failed_, makes later updates do
 * nothing and is reported by finish, so callers check for errors in one place.
 */
#include "velmora/base/sha256.hpp"

#include <openssl/evp.h>

namespace velmora::base {

std::string_view message(Sha256Error error) {
    switch (error) {
        case Sha256Error::NoContext: return "no SHA-256 context";
        case Sha256Error::Refused: return "SHA-256 computation refused";
    }
    return "SHA-256 computation refused";
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { start(); }

// EVP_MD_CTX_free accepts null, so a failed allocation needs no special case.
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::start() {
    // A missing context is not allocated again, so such an object reports NoContext from every
    // finish.
    if (context_ == nullptr) {
        failed_ = Sha256Error::NoContext;
    } else if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        failed_ = Sha256Error::Refused;
    } else {
        failed_.reset();
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (failed_ || bytes.empty()) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        failed_ = Sha256Error::Refused;
    }
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Sha256Digest, Sha256Error> Sha256::finish() {
    std::expected<Sha256Digest, Sha256Error> result = Sha256Digest{};
    unsigned int length = 0;
    if (failed_) {
        result = std::unexpected(*failed_);
    } else if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), result->data(), &length) != 1 ||
               length != result->size()) {
        result = std::unexpected(Sha256Error::Refused);
    }
    // A finalized context takes no more data until it is initialized again. Restarting comes after
    // failed_ was read, since it clears the error, and leaves the object ready for a new message.
    start();
    return result;
}

std::expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first: 0x3f becomes 3f.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

}  // namespace velmora::base
