#include "stem_writer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "velmora/wav/wav_error.hpp"

namespace velmora::demix {

namespace {

constexpr std::size_t pending_bytes = 1 << 16;
constexpr std::uint32_t stem_rate = 44'100;

SeparationError encode_failure(std::error_code error) {
    return SeparationError::with_text(SeparationErrorCode::Encode, wav::message(wav::WavError::io(error)));
}

std::error_code last_error() { return {errno, std::system_category()}; }

void put_u16(std::byte* at, std::uint16_t v) {
    at[0] = static_cast<std::byte>(v);
    at[1] = static_cast<std::byte>(v >> 8);
}

void put_u32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(v >> (8 * i));
}

void put_tag(std::byte* at, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(tag[i]);
}

// The plain PCM header of a 16-bit stereo file with `data_bytes` of samples.
std::array<std::byte, 44> header(std::uint32_t data_bytes) {
    std::array<std::byte, 44> h{};
    put_tag(&h[0], "RIFF");
    put_u32(&h[4], data_bytes + 36);
    put_tag(&h[8], "WAVE");
    put_tag(&h[12], "fmt ");
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);
    put_u16(&h[22], 2);
    put_u32(&h[24], stem_rate);
    put_u32(&h[28], stem_rate * 4);
    put_u16(&h[32], 4);
    put_u16(&h[34], 16);
    put_tag(&h[36], "data");
    put_u32(&h[40], data_bytes);
    return h;
}

}  // namespace

StemWriter::StemWriter(std::filesystem::path path, StemKind kind, std::unique_ptr<wav::WavOutput> output)
    : path_(std::move(path)), kind_(std::move(kind)), output_(std::move(output)), pending_(pending_bytes) {}

std::expected<void, SeparationError> StemWriter::drain() {
    if (used_ == 0) return {};
    if (auto ok = output_->write(std::span(pending_.data(), used_)); !ok) return std::unexpected(encode_failure(ok.error()));
    used_ = 0;
    return {};
}

std::expected<void, SeparationError> StemWriter::write_sample(float value) {
    const float clamped = std::fmin(std::fmax(value, -1.0f), 1.0f);  // NaN becomes −1
    const float scaled = std::fmin(std::fmax(clamped * 32767.0f, -32768.0f), 32767.0f);
    const auto sample = static_cast<std::int16_t>(scaled);  // truncates toward zero
    if (used_ + 2 > pending_.size()) {
        if (auto ok = drain(); !ok) return ok;
    }
    put_u16(&pending_[used_], static_cast<std::uint16_t>(sample));
    used_ += 2;
    data_bytes_ += 2;
    return {};
}

std::expected<void, SeparationError> StemWriter::close() {
    if (auto ok = drain(); !ok) return ok;
    // The separator refuses inputs whose stems would not fit before it writes anything.
    const auto h = header(static_cast<std::uint32_t>(data_bytes_));
    if (auto ok = output_->seek(0); !ok) return std::unexpected(encode_failure(ok.error()));
    if (auto ok = output_->write(h); !ok) return std::unexpected(encode_failure(ok.error()));
    if (auto ok = output_->flush(); !ok) return std::unexpected(encode_failure(ok.error()));
    if (auto ok = output_->close(); !ok) return std::unexpected(encode_failure(ok.error()));
    return {};
}

std::expected<WavSink, SeparationError> WavSink::create(const std::filesystem::path& scratch,
                                                        const StemModelSpec& spec) {
    std::string pattern = (scratch / "stems-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(SeparationError::io(last_error().message()));
    WavSink sink;
    sink.folder_ = pattern;
    const int dir = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::unexpected(encode_failure(last_error()));
    for (std::size_t s = 0; s < spec.stem_names.size(); ++s) {
        const std::string name = std::string(spec.stem_names[s]) + ".wav";
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const auto error = last_error();
            ::close(dir);
            return std::unexpected(encode_failure(error));  // the files made so far close with the sink
        }
        auto output = std::make_unique<wav::FileOutput>(fd);
        // Room for the header; its sizes are known only at the end.
        const std::array<std::byte, 44> placeholder = header(0);
        if (auto ok = output->write(placeholder); !ok) {
            ::close(dir);
            return std::unexpected(encode_failure(ok.error()));
        }
        sink.writers_.emplace_back(sink.folder_ / name, StemKind::from_name(spec.stem_names[s]), std::move(output));
    }
    ::close(dir);
    return sink;
}

std::expected<std::vector<StemFile>, SeparationError> WavSink::finish(std::uint64_t frames,
                                                                      const SeparationOptions& options) {
    std::vector<float> rms(writers_.size());
    float peak = 0.0f;
    for (std::size_t s = 0; s < writers_.size(); ++s) {
        rms[s] = static_cast<float>(std::sqrt(writers_[s].energy / static_cast<double>(std::max<std::uint64_t>(frames, 1))));
        if (rms[s] > peak) peak = rms[s];  // a NaN never wins
    }
    std::vector<StemFile> files;
    files.reserve(writers_.size());
    for (std::size_t s = 0; s < writers_.size(); ++s) {
        if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
        if (auto ok = writers_[s].close(); !ok) return std::unexpected(std::move(ok.error()));
        const float confidence = peak > 0.0f ? std::clamp(rms[s] / peak, 0.0f, 1.0f) : 0.0f;
        files.push_back(StemFile{writers_[s].path(), writers_[s].kind(), confidence});
    }
    return files;
}

}  // namespace velmora::demix
