/*
 * Describes the standard stem model, finds its file, checks the file's SHA-256 against an expected
 * digest and picks a thread count for running it. verify_model hashes a packed file through
 * PackedModel and a plain one block by block, then compares either result in the same way. It
 * returns the resolved path, which is the one that was hashed. Cancellation is polled between
 * steps, and progress in this stage goes from 0.02 to 0.08.
 */
#include "velmora/demix/stem_model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "velmora/base/sha256.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/packed_model.hpp"

namespace velmora::demix {

namespace {

constexpr std::size_t hash_block_bytes = 262'144;

// Lower-case hex SHA-256 of a plain file, read in 256 KiB blocks with a cancel check before
// every read.
std::expected<std::string, SeparationError> hash_plain_file(const std::filesystem::path& path,
                                                            const SeparationOptions& options) {
    const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(SeparationError::io(base::system_error_text(errno)));
    base::Sha256 sha;
    std::vector<unsigned char> block(hash_block_bytes);
    for (;;) {
        if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0) {
            // A read interrupted by a signal is retried by way of the cancel check, so a cancel
            // that arrives with the signal is seen.
            if (errno == EINTR) continue;
            return std::unexpected(SeparationError::io(base::system_error_text(errno)));
        }
        if (n == 0) break;
        sha.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    }
    const auto digest = sha.finish();
    if (!digest) return std::unexpected(SeparationError::inference_failed("SHA-256 is not available"));
    return base::hex_digits(*digest);
}

// Only the computed digest is folded to lower case, so the expected one must already be lower
// case. The length test keeps the loop inside both views.
bool equals_digest(std::string_view computed, std::string_view expected) {
    if (computed.size() != 64 || expected.size() != 64) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = (computed[i] >= 'A' && computed[i] <= 'Z') ? static_cast<char>(computed[i] - 'A' + 'a')
                                                                   : computed[i];
        if (c != expected[i]) return false;
    }
    return true;
}

}  // namespace

// The name and kind lists run in parallel and must change together; WavSink creates its files in
// the order of the names.
const StemModelSpec& StemModelSpec::standard() {
    static const StemModelSpec spec{
        "htdemucs_6s_onnx",
        "htdemucs-6s-fp16weights",
        velmora::universal::stem_model_file_name,
        ModelPins::built_in().stem_model.sha256,
        {"drums", "bass", "other", "vocals", "guitar", "piano"},
        {StemKind::Drums, StemKind::Bass, StemKind::Other, StemKind::Vocals, StemKind::Guitar, StemKind::Piano},
        343'980,
        257'985,
    };
    return spec;
}

namespace universal {

// A failed lookup becomes ModelNotFound and keeps the lookup's own text.
std::expected<std::filesystem::path, SeparationError> locate_model(const ModelLookup& lookup) {
    auto found = velmora::universal::locate_model(lookup);
    if (!found) return std::unexpected(SeparationError::with_text(SeparationErrorCode::ModelNotFound, found.error()));
    return std::move(*found);
}

std::expected<std::filesystem::path, SeparationError> verify_model(const std::filesystem::path& path,
                                                                   const SeparationOptions& options,
                                                                   std::string_view expected_digest) {
    // Without the model's identity no file is worth reading.
    if (expected_digest.empty()) {
        return std::unexpected(SeparationError::with_text(
            SeparationErrorCode::BackendUnavailable, message(ModelPins::built_in().stem_model.not_in_build())));
    }
    const auto resolved = PackedModel::resolve_path(path);
    if (!resolved) {
        return std::unexpected(SeparationError::with_text(SeparationErrorCode::ModelNotFound, display_path(path)));
    }
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    options.report(SeparationStage::VerifyingModel, 0.02f);

    std::string computed;
    if (PackedModel::is_packed_file(*resolved)) {
        // The digest call below is not given the options, so this is the last check before the
        // whole digest is computed.
        if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
        auto digest = PackedModel::model_file_digest(*resolved);
        if (!digest) return std::unexpected(SeparationError::inference_failed(message(digest.error())));
        computed = std::move(digest->sha256);
    } else {
        auto digest = hash_plain_file(*resolved, options);
        if (!digest) return std::unexpected(std::move(digest.error()));
        computed = std::move(*digest);
    }
    if (!equals_digest(computed, expected_digest)) {
        return std::unexpected(SeparationError::model_integrity(std::string(expected_digest), computed));
    }

    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    options.report(SeparationStage::VerifyingModel, 0.08f);
    // Checked again because a progress callback may itself set the cancel flag.
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    return *resolved;
}

// A setting counts only if it is all digits after one optional plus sign, greater than zero and
// within 64 bits; otherwise the available count is used, or 1 without that. The result is at most
// 8: "+4" gives 4, while "0" with 16 available gives 8.
unsigned intra_op_threads(std::optional<std::string_view> setting, std::optional<unsigned> available) {
    std::optional<std::uint64_t> chosen;
    if (setting) {
        std::string_view digits = *setting;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::uint64_t value = 0;
        bool valid = !digits.empty();
        for (const char c : digits) {
            // Tested before the multiplication, so that value * 10 + 9 cannot pass the 64-bit
            // maximum and wrap to a small number.
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
                valid = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (valid && value > 0) chosen = value;
    }
    const std::uint64_t n = chosen ? *chosen : (available && *available > 0 ? *available : 1u);
    // The cap is applied in 64 bits, as narrowing to 32 bits first would turn 4,294,967,296 into
    // 0.
    return static_cast<unsigned>(std::min<std::uint64_t>(n, 8));
}

unsigned intra_op_threads() {
    const char* value = std::getenv("AUDIO_CORE_ORT_INTRA_THREADS");
    return intra_op_threads(value ? std::optional<std::string_view>(value) : std::nullopt,
                            onnx::available_parallelism());
}

}  // namespace universal
}  // namespace velmora::demix
