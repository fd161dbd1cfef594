/*
 * Builds a complete ZIP archive in memory from a list of entries, writing what each one claims
 * without checking it. raw_zip appends local headers and bodies to one string while it collects
 * the matching directory records in a second, then joins the two and closes with the end record.
 * put16 and put32 write the little-endian fields, and deflate_raw supplies the body for method 8.
 */
#pragma once

// A small ZIP writer for test fixtures that the archive library refuses to make: duplicate
// names, odd methods, Unix modes of links and folders, sizes that lie.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::project::testing {

struct RawEntry {
    std::string name;
    std::string data;                  // the bytes as they are meant to read back
    std::uint16_t method = 0;          // 0 stored, 8 deflated (compressed here), others copied as is
    std::uint32_t unix_mode = 0100600;
    // Replaces the true size in the local header as well as in the directory record; the body
    // bytes stay as they are.
    std::optional<std::uint64_t> claimed_size;             // central directory size, when it lies
    std::optional<std::uint64_t> claimed_compressed_size;  // likewise
};

// Low byte first, so 0x0800 becomes 00 08. Bits above the sixteenth are dropped.
inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint64_t v) {
    put16(out, static_cast<std::uint32_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream, without the zlib header and trailer that a
    // ZIP body does not have.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the initialised stream; a buffer this large lets one Z_FINISH call take
    // all the input.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string raw_zip(const std::vector<RawEntry>& entries) {
    std::string out;
    std::string central;
    for (const RawEntry& e : entries) {
        const std::string body = e.method == 8 ? deflate_raw(e.data) : e.data;
        // Taken over the uncompressed bytes, as ZIP readers check it after inflating.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint64_t size = e.claimed_size.value_or(e.data.size());
        const std::uint64_t compressed = e.claimed_compressed_size.value_or(body.size());
        // Must be read before the local header is appended, since the directory record points at
        // that header's first byte.
        const std::size_t offset = out.size();
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800);  // UTF-8 names
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, compressed);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += body;

        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20);  // made by Unix
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, compressed);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode fills the upper half of the field: 0100600 is 0x8180 and is written as
        // 0x81800000.
        put32(central, static_cast<std::uint64_t>(e.unix_mode) << 16);
        put32(central, offset);
        central += e.name;
    }
    // Real position, whatever sizes were claimed: one stored entry "a" holding "hi" gives 30 + 1 +
    // 2 = 33.
    const std::size_t central_offset = out.size();
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, central.size());
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

}  // namespace velmora::project::testing
