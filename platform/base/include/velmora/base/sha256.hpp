#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4) over OpenSSL's EVP interface: the program's one digest of files, bundle
// entries, models and downloads. A failure is a value; what it means is the caller's to say.
namespace velmora::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Error : std::uint8_t {
    NoContext,  // OpenSSL could not make a digest context (out of memory)
    Refused,    // OpenSSL refused a step of the computation
};

std::string_view message(Sha256Error error);

// A digest fed piece by piece. A failed step is kept and reported by `finish`; the pieces after
// it change nothing. Not shared between threads.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything given since construction or the last `finish`; the computation
    // then starts again.
    std::expected<Sha256Digest, Sha256Error> finish();

private:
    void start();

    void* context_ = nullptr;  // EVP_MD_CTX
    std::optional<Sha256Error> failed_;
};

std::expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes);
std::expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_digits(std::span<const std::uint8_t> bytes);

}  // namespace velmora::base
