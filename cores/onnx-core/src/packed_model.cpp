/*
 * Reads model files that are either plain or packed, where packed means a short header followed by
 * zstd data. The first bytes decide which it is, not the file name. For a packed model the header
 * is parsed, then a payload source hands pieces to unpack_stream, which decodes them, puts the
 * bytes in order through Regrouper and checks length and digest before it returns anything. Files
 * and in-memory containers share that path and differ only in their source. ModelBytes owns the
 * resulting buffer, as heap memory or as an anonymous mapping.
 */
#include "velmora/onnx/packed_model.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "file_access.hpp"
#include "velmora/onnx/model_lookup.hpp"

namespace velmora {
namespace {

constexpr std::uint8_t magic[4] = {'X', 'P', 'A', 'K'};
constexpr std::uint8_t version = 1;
constexpr std::size_t file_chunk_bytes = std::size_t{1} << 20;
constexpr std::size_t hash_chunk_bytes = 65536;
// From 4 MiB (4194304 bytes) upwards ModelBytes tries a mapping before it turns to the heap.
constexpr std::size_t huge_buffer_bytes = std::size_t{4} << 20;

// Layout in the file: bytes 0-3 magic, 4 version, 5 stride, 6-13 length, 14-45 SHA-256. Length and
// digest describe the unpacked, regrouped bytes, not the compressed payload.
struct Header {
    unsigned stride = 1;
    std::uint64_t length = 0;
    std::array<std::uint8_t, 32> sha256{};
};

// The size test comes first and keeps both reads in range. Five bytes are enough here, so input
// that passes can still be rejected by parse_header.
bool has_magic_and_version(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 5 && std::memcmp(bytes.data(), magic, 4) == 0 && bytes[4] == version;
}

std::expected<Header, std::string> parse_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < PackedModel::header_size || !has_magic_and_version(bytes)) {
        return std::unexpected(std::string("invalid packed-model header"));
    }
    Header header;
    header.stride = bytes[5];
    // Regrouper divides by the stride, so a zero must not get past this point.
    if (header.stride != 1 && header.stride != 2 && header.stride != 4) {
        return std::unexpected("invalid packed-model stride: " + std::to_string(header.stride));
    }
    // The length is little-endian, so the loop starts at the highest byte: bytes 6 and 7 holding
    // 0x10 and 0x02, with zeros after them, give 0x0210, or 528.
    for (int i = 7; i >= 0; --i) header.length = (header.length << 8) | bytes[6 + static_cast<std::size_t>(i)];
    std::copy_n(bytes.begin() + 14, 32, header.sha256.begin());
    // The declared length decides the one allocation, so it is bounded before anything is made.
    if (header.length > PackedModel::max_unpacked_bytes) {
        return std::unexpected("packed-model length " + std::to_string(header.length) + " exceeds the limit of " +
                               std::to_string(PackedModel::max_unpacked_bytes) + " bytes");
    }
    return header;
}

// Writes decoded bytes, in decoding order, to their place in the regrouped output: decoded
// byte j·p + k of plane j goes to j + k·s; the n mod s bytes after the planes stay in place.
class Regrouper {
public:
    // Length 10 with stride 4 gives planes of 2 bytes, planes_end_ 8 and a tail of 2 bytes. A
    // length below the stride gives empty planes, but planes_end_ is then 0 as well, so put never
    // divides by plane_.
    Regrouper(std::uint8_t* out, std::uint64_t length, unsigned stride)
        : out_(out), stride_(stride), planes_end_(length / stride * stride), plane_(length / stride) {}

    // The position is kept in written_ between calls, so a piece may end in the middle of a plane.
    // Nothing is bounded here: the caller has to make sure that count fits in what is left of the
    // output.
    void put(const std::uint8_t* data, std::size_t count) {
        while (count > 0) {
            if (stride_ == 1 || written_ >= planes_end_) {
                std::memcpy(out_ + written_, data, count);
                written_ += count;
                return;
            }
            const std::uint64_t j = written_ / plane_;
            const std::uint64_t k = written_ % plane_;
            // A run ends with its plane, because the next plane starts again near the front of the
            // output. With length 10 and stride 4, decoded bytes 2 and 3 form plane 1 and land at
            // offsets 1 and 5.
            const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, plane_ - k));
            std::uint8_t* target = out_ + j + k * stride_;
            for (std::size_t t = 0; t < run; ++t) target[t * stride_] = data[t];
            data += run;
            count -= run;
            written_ += run;
        }
    }

    std::uint64_t written() const { return written_; }

private:
    std::uint8_t* out_;
    unsigned stride_;
    std::uint64_t planes_end_;
    std::uint64_t plane_;
    std::uint64_t written_ = 0;
};

struct Unpacked {
    ModelBytes bytes;
    std::array<std::uint8_t, 32> sha256{};
};

// Supplies the payload piece by piece: an empty span is the end, an error text a read failure.
using PayloadSource = std::function<std::expected<std::span<const std::uint8_t>, std::string>()>;

// Pulls pieces until the source is empty, then accepts the result only if the last frame was
// complete, the length is exact and the digest matches. On failure the partly filled buffer is
// dropped with the function's locals.
std::expected<Unpacked, std::string> unpack_stream(const Header& header, const PayloadSource& next) {
    // The conversion and the allocation rely on parse_header having bounded the length.
    ModelBytes out(static_cast<std::size_t>(header.length));
    Regrouper regroup(out.data(), header.length, header.stride);

    struct DctxRelease {
        ZSTD_DCtx* dctx;
        ~DctxRelease() { ZSTD_freeDCtx(dctx); }
    } dctx{ZSTD_createDCtx()};
    if (dctx.dctx == nullptr) return std::unexpected(std::string("packed-model zstd decode failed: out of memory"));
    // Decoded bytes pass through this buffer because Regrouper scatters them; the decoder can't
    // write straight into the output.
    std::vector<std::uint8_t> scratch(ZSTD_DStreamOutSize());
    std::size_t frame_state = 0;  // 0 when the last frame was complete

    auto pump = [&](ZSTD_inBuffer& in) -> std::expected<void, std::string> {
        // A full scratch buffer can mean that the decoder still holds output, so the loop may
        // continue after the input is used up.
        for (;;) {
            ZSTD_outBuffer sink{scratch.data(), scratch.size(), 0};
            const std::size_t result = ZSTD_decompressStream(dctx.dctx, &sink, &in);
            if (ZSTD_isError(result)) {
                return std::unexpected(std::string("packed-model zstd decode failed: ") + ZSTD_getErrorName(result));
            }
            // Zero means that a frame ended and was fully flushed; another value means that the
            // decoder expects more. The value outlives the call so the end of the stream can be
            // judged after the last piece.
            frame_state = result;
            if (sink.pos > 0) {
                // Checked before put writes anything. It also keeps written() at or below the
                // length, so the subtraction can't wrap around.
                if (sink.pos > header.length - regroup.written()) {
                    return std::unexpected("packed model decodes to more than " + std::to_string(header.length) +
                                           " bytes");
                }
                regroup.put(scratch.data(), sink.pos);
            }
            // A frame that ends with the input is complete; calling again would start another.
            if (in.pos == in.size && (result == 0 || sink.pos < sink.size)) return {};
        }
    };

    for (;;) {
        auto piece = next();
        if (!piece) return std::unexpected(piece.error());
        if (piece->empty()) break;
        ZSTD_inBuffer in{piece->data(), piece->size(), 0};
        if (auto ok = pump(in); !ok) return std::unexpected(ok.error());
    }
    if (frame_state != 0) return std::unexpected(std::string("packed-model zstd decode failed: truncated frame"));
    // Catches output that is too short, including a container with no payload at all, which leaves
    // frame_state at 0.
    if (regroup.written() != header.length) {
        return std::unexpected("packed-model length mismatch: expected " + std::to_string(header.length) +
                               ", decoded " + std::to_string(regroup.written()));
    }
    // The hash covers the regrouped output, so it confirms the byte order as well as the decoding.
    const auto digest = packed::sha256(out.span());
    if (digest != header.sha256) return std::unexpected(std::string("packed-model SHA-256 verification failed"));
    return Unpacked{std::move(out), digest};
}

// Reads until `buffer` is full or the file ends.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto n = detail::read_some(fd, buffer.subspan(filled));
        if (!n) return std::unexpected(n.error());
        // End of file is not an error; callers recognise it by a count smaller than the buffer.
        if (*n == 0) break;
        filled += *n;
    }
    return filled;
}

std::string read_failure(const std::filesystem::path& path, const std::error_code& error) {
    return "failed to read ONNX model " + display_path(path) + ": " + error.message();
}

// Expects the descriptor to stand just after the bytes passed in first, as open_model leaves it.
std::expected<Unpacked, std::string> unpack_file(const std::filesystem::path& resolved, int fd,
                                                 std::span<const std::uint8_t> first) {
    auto header = parse_header(first);
    if (!header) return std::unexpected(header.error());
    std::vector<std::uint8_t> chunk(file_chunk_bytes);
    std::span<const std::uint8_t> leftover = first.subspan(PackedModel::header_size);
    PayloadSource next = [&]() -> std::expected<std::span<const std::uint8_t>, std::string> {
        if (!leftover.empty()) return std::exchange(leftover, {});
        // The chunk is overwritten on each call, which works because unpack_stream uses up a piece
        // before it asks for the next. At end of file the count is 0, and the empty span ends the
        // stream.
        auto n = read_full(fd, chunk);
        if (!n) return std::unexpected(read_failure(resolved, n.error()));
        return std::span<const std::uint8_t>(chunk.data(), *n);
    };
    return unpack_stream(*header, next);
}

// Opens a resolved model file and reads its first bytes.
struct OpenedModel {
    detail::UniqueFd fd;
    std::array<std::uint8_t, PackedModel::header_size> head{};
    std::size_t head_size = 0;
    std::span<const std::uint8_t> first() const { return {head.data(), head_size}; }
};

std::expected<OpenedModel, std::error_code> open_model(const std::filesystem::path& path) {
    auto fd = detail::open_for_reading(path);
    if (!fd) return std::unexpected(fd.error());
    OpenedModel opened{std::move(*fd), {}, 0};
    // A file shorter than the header is no failure: head_size records what was read, and first()
    // exposes only that part.
    auto n = read_full(opened.fd.get(), opened.head);
    if (!n) return std::unexpected(n.error());
    opened.head_size = *n;
    return opened;
}

std::expected<Unpacked, std::string> read_resolved(const std::filesystem::path& resolved) {
    auto opened = open_model(resolved);
    if (!opened) return std::unexpected(read_failure(resolved, opened.error()));
    if (has_magic_and_version(opened->first())) return unpack_file(resolved, opened->fd.get(), opened->first());

    struct stat info {};
    if (::fstat(opened->fd.get(), &info) != 0) return std::unexpected(read_failure(resolved, base::last_system_error()));
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // At least as large as the head already read, so the copy below fits even if the reported size
    // is smaller.
    ModelBytes bytes(std::max(size, opened->head_size));
    std::memcpy(bytes.data(), opened->head.data(), opened->head_size);
    auto rest = read_full(opened->fd.get(), bytes.span().subspan(opened->head_size));
    if (!rest) return std::unexpected(read_failure(resolved, rest.error()));
    // If the file ended before the size given by fstat, the unread end of the buffer is cut off.
    bytes.shrink_to(opened->head_size + *rest);
    return Unpacked{std::move(bytes), {}};
}

bool regular_file_exists(const std::filesystem::path& path) {
    // With an error code, a failed lookup counts as "no such file" instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// A failed mapping falls through to the heap. Heap memory is not cleared, so callers have to fill
// the buffer or shrink it to the part they wrote.
ModelBytes::ModelBytes(std::size_t size) : size_(size) {
    if (size >= huge_buffer_bytes) {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, size, MADV_HUGEPAGE);  // advice only; ordinary pages work too
            data_ = static_cast<std::uint8_t*>(mapped);
            // Kept apart from size_, because shrink_to lowers size_ while munmap needs the full
            // mapped length.
            mapped_bytes_ = size;
            return;
        }
    }
    if (size > 0) data_ = new std::uint8_t[size];
}

// The source is left empty, with a null pointer and zero sizes, so its destructor frees nothing.
ModelBytes::ModelBytes(ModelBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

ModelBytes& ModelBytes::operator=(ModelBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    return *this;
}

ModelBytes::~ModelBytes() { release(); }

// A nonzero mapped_bytes_ tells a mapping from a heap block. The fields are reset so that a second
// release does nothing.
void ModelBytes::release() noexcept {
    if (mapped_bytes_ > 0) {
        ::munmap(data_, mapped_bytes_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    mapped_bytes_ = 0;
}

// Lowers the visible size only; no memory is given back, and a larger value changes nothing.
void ModelBytes::shrink_to(std::size_t size) { size_ = std::min(size, size_); }

std::expected<ModelBytes, std::string> PackedModel::unpack(std::span<const std::uint8_t> container) {
    auto header = parse_header(container);
    if (!header) return std::unexpected(header.error());
    std::span<const std::uint8_t> payload = container.subspan(header_size);
    // Once the payload is used up, take is 0 and the empty piece signals the end.
    PayloadSource next = [&]() -> std::expected<std::span<const std::uint8_t>, std::string> {
        // Fed in pieces so the decoder's output cap acts as it does for a file.
        const std::size_t take = std::min(payload.size(), file_chunk_bytes);
        auto piece = payload.first(take);
        payload = payload.subspan(take);
        return piece;
    };
    auto unpacked = unpack_stream(*header, next);
    if (!unpacked) return std::unexpected(unpacked.error());
    return std::move(unpacked->bytes);
}

// A file that can't be opened or read counts as not packed. True says nothing about the rest of
// the header or the payload.
bool PackedModel::is_packed_file(const std::filesystem::path& path) {
    auto opened = open_model(path);
    return opened && has_magic_and_version(opened->first());
}

// Appends to the full name instead of replacing the extension: model.onnx becomes model.onnx.xpak.
std::filesystem::path PackedModel::sibling_path(const std::filesystem::path& path) {
    std::filesystem::path sibling = path;
    sibling += ".xpak";
    return sibling;
}

// The path as given wins over its sibling when both exist.
std::optional<std::filesystem::path> PackedModel::resolve_path(const std::filesystem::path& path) {
    if (regular_file_exists(path)) return path;
    auto sibling = sibling_path(path);
    if (regular_file_exists(sibling)) return sibling;
    return std::nullopt;
}

std::expected<ModelBytes, std::string> PackedModel::read_file(const std::filesystem::path& path) {
    const auto resolved = resolve_path(path);
    if (!resolved) return std::unexpected("ONNX model file was not found: " + display_path(path));
    auto read = read_resolved(*resolved);
    if (!read) return std::unexpected(read.error());
    return std::move(read->bytes);
}

// A packed file is identified by its unpacked content, so it gives the same size and digest as the
// plain model it holds. That takes a full unpack in memory, while a plain file is hashed from its
// descriptor.
std::expected<ModelDigest, ModelRuntimeError> PackedModel::model_file_digest(const std::filesystem::path& path) {
    const auto resolved = resolve_path(path);
    if (!resolved) {
        return std::unexpected(ModelRuntimeError::unavailable("ONNX model file was not found: " + display_path(path)));
    }
    auto opened = open_model(*resolved);
    if (!opened) {
        return std::unexpected(ModelRuntimeError::unavailable("failed to open ONNX model " + display_path(*resolved) +
                                                              ": " + opened.error().message()));
    }
    if (has_magic_and_version(opened->first())) {
        auto unpacked = unpack_file(*resolved, opened->fd.get(), opened->first());
        if (!unpacked) return std::unexpected(ModelRuntimeError::unavailable(unpacked.error()));
        // The unpacked bytes were checked against this digest.
        return ModelDigest{unpacked->bytes.size(), packed::hex(unpacked->sha256)};
    }
    struct stat info {};
    if (::fstat(opened->fd.get(), &info) != 0) {
        return std::unexpected(ModelRuntimeError::unavailable(base::last_system_error().message()));
    }
    // open_model has already read the head, so the hash would miss those bytes without going back
    // to the start.
    if (::lseek(opened->fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(ModelRuntimeError::unavailable(base::last_system_error().message()));
    }
    auto digest = detail::hash_descriptor(opened->fd.get(), hash_chunk_bytes);
    if (!digest) return std::unexpected(ModelRuntimeError::unavailable(digest.error().message()));
    return ModelDigest{static_cast<std::uint64_t>(info.st_size), base::hex_digits(*digest)};
}

namespace packed {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    base::Sha256 sha;
    sha.update(bytes);
    return detail::finish_or_stop(sha);
}

std::string hex(std::span<const std::uint8_t> bytes) { return base::hex_digits(bytes); }

}  // namespace packed
}  // namespace velmora
