#include "velmora/demix/stem_file_set.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "velmora/codec/decode.hpp"
#include "velmora/demix/separator.hpp"
#include "velmora/onnx/model_lookup.hpp"

namespace velmora::demix {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::expected<StemWavHeader, std::string> read_stem_wav_header(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + display_path(path));
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff)) return std::unexpected("file is too short for a RIFF header");
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::unexpected("not a RIFF WAVE file");
    }
    StemWavHeader header;
    bool have_format = false;
    // A handful of chunks precede the data in any file we write; a long chain is not a stem.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::unexpected("no data chunk");
        const std::uint32_t size = u32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16 || size > 64) return std::unexpected("invalid fmt chunk");
            std::array<unsigned char, 64> fmt{};
            if (!in.read(reinterpret_cast<char*>(fmt.data()), size)) return std::unexpected("truncated fmt chunk");
            header.format = u16(&fmt[0]);
            header.channels = u16(&fmt[2]);
            header.sample_rate = u32(&fmt[4]);
            header.bits = u16(&fmt[14]);
            if (header.format == 0xFFFE) {
                // The extensible form names its sample type by the first two bytes of its subtype.
                if (size < 40) return std::unexpected("invalid extensible fmt chunk");
                header.format = u16(&fmt[24]);
            }
            have_format = true;
            if (size % 2 == 1) in.ignore(1);
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!have_format) return std::unexpected("data chunk before fmt chunk");
            if (header.bits == 0 || header.bits % 8 != 0) return std::unexpected("invalid sample width");
            header.samples = size / (header.bits / 8u);
            return header;
        } else {
            in.ignore(static_cast<std::streamsize>(size) + (size % 2));
        }
    }
    return std::unexpected("no data chunk");
}

std::expected<StemFileSet, SeparationError> StemFileSet::from_outputs(std::vector<StemFile> stems) {
    if (auto ok = universal::check_stems(stems); !ok) return std::unexpected(std::move(ok.error()));
    std::stable_sort(stems.begin(), stems.end(), [](const StemFile& a, const StemFile& b) {
        constexpr std::size_t none = 6;
        return a.kind.canonical_index().value_or(none) < b.kind.canonical_index().value_or(none);
    });
    StemFileSet set;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        auto header = read_stem_wav_header(stems[i].path);
        if (!header) return std::unexpected(SeparationError::with_text(SeparationErrorCode::Decode, header.error()));
        const std::uint64_t frames = header->samples / 2;
        const bool shaped = header->channels == 2 && header->sample_rate == 44'100 && header->bits == 16 &&
                            header->format == 1 && header->samples >= 2;
        if (!shaped || (i > 0 && frames != set.frames)) {
            return std::unexpected(SeparationError::with_text(
                SeparationErrorCode::Decode, "universal " + to_string(stems[i].kind) +
                                                 " stem WAV has an invalid or mismatched header: " +
                                                 display_path(stems[i].path)));
        }
        if (i == 0) set.frames = static_cast<std::uint32_t>(frames);
    }
    set.files = std::move(stems);
    return set;
}

namespace universal {

std::expected<DecodedStem, SeparationError> decode_stem(const StemFileSet& set, const StemKind& kind) {
    const auto it = std::find_if(set.files.begin(), set.files.end(), [&](const StemFile& f) { return f.kind == kind; });
    if (it == set.files.end()) {
        return std::unexpected(SeparationError::invalid_input("universal " + to_string(kind) + " stem file is unavailable"));
    }
    auto decoded = codec::decode_unlimited(it->path);
    if (!decoded) return std::unexpected(from_codec_error(decoded.error()));
    const pcm::AudioBuffer& audio = *decoded;
    const bool shaped = audio.layout == pcm::ChannelLayout::stereo() && audio.sample_rate == 44'100 && !audio.planar &&
                        audio.samples.size() / 2 == set.frames &&
                        std::all_of(audio.samples.begin(), audio.samples.end(), [](float v) { return std::isfinite(v); });
    if (!shaped) {
        return std::unexpected(SeparationError::with_text(
            SeparationErrorCode::Decode, "universal " + to_string(kind) + " stem file failed audio-shape/finite validation"));
    }
    return DecodedStem{std::move(*decoded), it->confidence};
}

}  // namespace universal
}  // namespace velmora::demix
