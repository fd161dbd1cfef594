/*
 * Turns the WAV files left by a separation into a checked, ordered set, and later decodes one stem
 * of it. from_outputs reads only the headers, sorts the stems and records the frame count they
 * share. decode_stem depends on that count: it decodes the chosen file in full and refuses it if
 * the length does not agree.
 */
#include "velmora/demix/stem_file_set.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "velmora/codec/decode.hpp"
#include "velmora/demix/separator.hpp"
#include "velmora/onnx/model_lookup.hpp"
#include "velmora/wav/wav_reader.hpp"

namespace velmora::demix {

// The returned sample count covers all channels together: 400 data bytes at 16 bits give 200
// samples, which is 100 stereo frames.
std::expected<StemWavHeader, std::string> read_stem_wav_header(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + display_path(path));
    // The separator writes plain RIFF files; an RF64 one in their place is not a stem.
    auto read = wav::read_wav_header(in, wav::RiffForms::RiffOnly);
    if (!read) return std::unexpected(std::move(read.error()));
    // A whole, non-zero number of bytes is required because the data size is divided by bits / 8
    // below.
    if (read->bits == 0 || read->bits % 8 != 0) return std::unexpected("invalid sample width");
    return StemWavHeader{read->format, read->channels, read->sample_rate, read->bits,
                         read->data_bytes / (read->bits / 8u)};
}

std::expected<StemFileSet, SeparationError> StemFileSet::from_outputs(std::vector<StemFile> stems) {
    if (auto ok = universal::check_stems(stems); !ok) return std::unexpected(std::move(ok.error()));
    std::stable_sort(stems.begin(), stems.end(), [](const StemFile& a, const StemFile& b) {
        // Kinds without a canonical index sort after piano, whose index is 5; the stable sort
        // keeps such kinds in the order given.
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
        // The first stem sets the frame count that the later ones must match, and the comparison
        // is made in 64 bits.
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
    // The sample count is tested before the scan for NaN and infinity, so a file of the wrong
    // length is refused without the scan.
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
