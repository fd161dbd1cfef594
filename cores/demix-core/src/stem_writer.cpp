/*
 * Creates one WAV file per stem in a new folder, converts float samples to 16 bits and rates the
 * finished stems by loudness. WavSink::create opens the files, the caller feeds samples to each
 * StemWriter and adds to its energy, and finish then closes the files. write_sample does not
 * update energy, so the confidences depend on the caller doing so.
 */
#include "stem_writer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/wav/wav_error.hpp"

namespace velmora::demix {

namespace {

constexpr std::uint32_t stem_rate = 44'100;

SeparationError encode_failure(const wav::WavError& error) {
    return SeparationError::with_text(SeparationErrorCode::Encode, wav::message(error));
}

SeparationError encode_failure(std::error_code error) { return encode_failure(wav::WavError::io(error)); }

}  // namespace

StemWriter::StemWriter(std::filesystem::path path, StemKind kind, wav::WavStreamWriter writer)
    : path_(std::move(path)), kind_(std::move(kind)), writer_(std::move(writer)) {}

// For example, 1.0 is stored as 32767, -1.0 as -32767 and 0.5 as 16383, from 16383.5.
std::expected<void, SeparationError> StemWriter::write_sample(float value) {
    const float clamped = std::fmin(std::fmax(value, -1.0f), 1.0f);  // NaN becomes −1
    const float scaled = std::fmin(std::fmax(clamped * 32767.0f, -32768.0f), 32767.0f);
    const auto sample = static_cast<std::int16_t>(scaled);  // truncates toward zero
    if (auto ok = writer_.write_raw(static_cast<std::uint16_t>(sample)); !ok) {
        return std::unexpected(encode_failure(ok.error()));
    }
    return {};
}

std::expected<void, SeparationError> StemWriter::close() {
    // The separator refuses inputs whose stems would not fit before it writes anything.
    if (auto ok = writer_.finish(); !ok) return std::unexpected(encode_failure(ok.error()));
    return {};
}

std::expected<WavSink, SeparationError> WavSink::create(const std::filesystem::path& scratch,
                                                        const StemModelSpec& spec) {
    std::string pattern = (scratch / "stems-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so folder_ can be set only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(SeparationError::io(base::last_system_error().message()));
    WavSink sink;
    sink.folder_ = pattern;
    const base::UniqueFd dir(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(encode_failure(base::last_system_error()));
    for (std::size_t s = 0; s < spec.stem_names.size(); ++s) {
        const std::string name = std::string(spec.stem_names[s]) + ".wav";
        // Opening relative to the folder's descriptor puts each file in the folder opened above,
        // even if its path is renamed meanwhile.
        const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The files made so far close with the sink.
        if (fd < 0) return std::unexpected(encode_failure(base::last_system_error()));
        auto writer = wav::WavStreamWriter::start(std::make_unique<wav::FileOutput>(fd), wav::WavSampleFormat::Pcm16, 2,
                                                  stem_rate);
        if (!writer) return std::unexpected(encode_failure(writer.error()));
        sink.writers_.emplace_back(sink.folder_ / name, StemKind::from_name(spec.stem_names[s]), std::move(*writer));
    }
    return sink;
}

// The root mean squares are taken in a first pass, as the loudest must be known before a stem can
// be rated. With 100 frames and energies of 400 and 100 the values are 2 and 1, giving confidences
// of 1 and 0.5. A factor common to all stems, such as the channel count, would cancel in the
// ratio.
std::expected<std::vector<StemFile>, SeparationError> WavSink::finish(std::uint64_t frames,
                                                                      const SeparationOptions& options) {
    std::vector<float> rms(writers_.size());
    float peak = 0.0f;
    for (std::size_t s = 0; s < writers_.size(); ++s) {
        // Counting at least one frame avoids 0 / 0 when nothing was written.
        rms[s] = static_cast<float>(std::sqrt(writers_[s].energy / static_cast<double>(std::max<std::uint64_t>(frames, 1))));
        if (rms[s] > peak) peak = rms[s];  // a NaN never wins
    }
    std::vector<StemFile> files;
    files.reserve(writers_.size());
    for (std::size_t s = 0; s < writers_.size(); ++s) {
        if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
        if (auto ok = writers_[s].close(); !ok) return std::unexpected(std::move(ok.error()));
        // If all stems are silent the peak is 0, and each gets 0 instead of a division by zero.
        const float confidence = peak > 0.0f ? std::clamp(rms[s] / peak, 0.0f, 1.0f) : 0.0f;
        files.push_back(StemFile{writers_[s].path(), writers_[s].kind(), confidence});
    }
    return files;
}

}  // namespace velmora::demix
