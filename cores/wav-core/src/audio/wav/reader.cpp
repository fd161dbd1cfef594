/*
 * Walks the chunks of a wave file from the stream's current position, gathering the format fields
 * until the data chunk's head ends the search. Chunks it has no use for are skipped unread. The
 * stream is only read forwards and never asked for its position, so the offset of the samples is
 * added up from the chunk sizes.
 */
#include "velmora/wav/wav_reader.hpp"

#include <array>
#include <cstring>

namespace velmora::wav {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

bool read_bytes(std::istream& in, unsigned char* out, std::size_t n) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
}

}  // namespace

std::expected<WavHeader, std::string> read_wav_header(std::istream& in, RiffForms forms) {
    unsigned char riff[12];
    if (!read_bytes(in, riff, sizeof riff)) return std::unexpected("file is too short for a RIFF header");
    // With RiffOnly this stays false for an RF64 file, which then fails the RIFF comparison below.
    const bool rf64 = forms == RiffForms::RiffOrRf64 && std::memcmp(riff, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(riff, "RIFF", 4) != 0) || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::unexpected("not a RIFF WAVE file");
    }
    WavHeader header;
    header.form = rf64 ? RiffForm::Rf64 : RiffForm::Riff;
    bool have_format = false;
    std::uint64_t wide_data = 0;  // the data length of an RF64 file's ds64 chunk
    // Offset of the next chunk's head. After the 12-byte RIFF header and a 16-byte fmt chunk it is
    // 12 + 8 + 16 = 36, so the samples start at 36 + 8 = 44.
    std::uint64_t at = sizeof riff;
    // A handful of chunks precede the data in any wave file met in practice; a long chain of
    // them is no wave file.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[8];
        if (!read_bytes(in, head, sizeof head)) return std::unexpected("no data chunk");
        const std::uint32_t size = u32(head + 4);
        // Chunks start at even offsets: an odd size is followed by one byte that the size doesn't
        // count.
        const std::uint32_t pad = size % 2;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // 16 bytes reach through the bits field; 64 is the buffer's capacity, so the read
            // below can't overrun it.
            if (size < 16 || size > 64) return std::unexpected("invalid fmt chunk");
            std::array<unsigned char, 64> fmt{};
            if (!read_bytes(in, fmt.data(), size)) return std::unexpected("truncated fmt chunk");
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
            in.ignore(pad);
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!have_format) return std::unexpected("data chunk before fmt chunk");
            header.data_offset = at + 8;
            // Only RF64 gives all ones a meaning; in a RIFF file the value is passed on as
            // 4294967295.
            header.data_bytes = rf64 && size == 0xFFFFFFFFu ? wide_data : size;
            return header;
        } else if (std::memcmp(head, "ds64", 4) == 0 && size >= 16) {
            // The RIFF size, then the data size, each in 64 bits.
            unsigned char sizes[16];
            if (!read_bytes(in, sizes, sizeof sizes)) return std::unexpected("no data chunk");
            wide_data = u64(sizes + 8);
            in.ignore(static_cast<std::streamsize>(size) - 16 + pad);
        } else {
            // Skipping past the end isn't reported here; the next head fails to read and gives "no
            // data chunk".
            in.ignore(static_cast<std::streamsize>(size) + pad);
        }
        at += 8 + static_cast<std::uint64_t>(size) + pad;
    }
    return std::unexpected("no data chunk");
}

}  // namespace velmora::wav
