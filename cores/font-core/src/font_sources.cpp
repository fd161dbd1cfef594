/*
 * Finds one CJK font for the process and keeps it. find_cjk_font tries the sources of a FontSearch
 * in a fixed order and stops at the first whose bytes look like a font; font files go through
 * read_font_file, which also unpacks names ending in ".br". The shared result sits in a single
 * FallbackCell: cjk_fallback_font fills it and makes callers wait, start_cjk_font_search does the
 * same work on a thread, and cjk_fallback_font_if_ready looks without waiting. A search that finds
 * nothing gives an empty FontFile rather than an error.
 */
#include "velmora/fonts/font_sources.hpp"

#include "velmora/base/tracked_thread.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/fonts/embedded_fonts.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <brotli/decode.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::fonts {
namespace fs = std::filesystem;

namespace {

constexpr const char* font_file_name = "NotoSansCJKsc-Regular.otf";
// The order counts: within one folder these are tried from left to right.
constexpr const char* sub_folders[] = {"share/corvel-software/fonts", "Resources/fonts", "resources/fonts", "fonts"};
constexpr int searched_levels = 6;  // the base folder and five ancestors

// Looks at the text after the last dot and respects case: "a.otf.br" and ".br" match, "a.BR" does
// not.
bool has_extension_br(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "br") == 0;
}

// Reads a regular file of at most max_font_bytes; FIFOs, devices and folders yield nothing.
std::optional<std::vector<std::uint8_t>> read_regular_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both matter because the file type is known only
    // after the open.
    const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    struct stat st {};
    // Asking the open descriptor, not the path, means the file checked is the file read, even if
    // the path is replaced meanwhile. The size limit comes before the buffer is allocated.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_font_bytes)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the size seen by
    // fstat is reached. Bytes appended to the file after that are not read.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;  // shrank while reading
        done += static_cast<std::size_t>(got);
    }
    // Cuts off the zero bytes that were never filled when the file ended early.
    bytes.resize(done);
    return bytes;
}

// Normal form without a trailing separator, so that "a/b/" and "a/./b" are the same folder.
fs::path normal_folder(const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "/a/b/" has an empty file name, so its parent "/a/b" is taken. The root has no relative part
    // and stays "/".
    if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
    return n;
}

bool same_path(const fs::path& a, const fs::path& b) { return normal_folder(a) == normal_folder(b); }

// Compares whole path components, not characters: "/usr/share/fonts/x.otf" lies under
// "/usr/share/fonts", but "/usr/share/fonts-old/x.otf" does not. Normalizing first resolves ".."
// in the text, without looking at the disk. The folder itself does not count as being under
// itself.
bool under_folder(const fs::path& file, const fs::path& folder) {
    const fs::path f = file.lexically_normal();
    auto fi = f.begin();
    for (const auto& part : folder.lexically_normal()) {
        // A trailing separator shows up as an empty last component, which would match nothing in
        // the file's path.
        if (part.empty()) continue;
        if (fi == f.end() || *fi != part) return false;
        ++fi;
    }
    return fi != f.end();
}

std::optional<FontFile> try_file(const fs::path& path) {
    auto bytes = read_font_file(path);
    if (!bytes) return std::nullopt;
    // Files found by path use face 0, also when they are collections.
    return FontFile{std::move(*bytes), 0};
}

}  // namespace

bool looks_like_font(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) return false;
    // memcmp rather than a string comparison, because the first tag contains zero bytes. The size
    // check above keeps the four bytes in range.
    const auto tag = [&](const char* t) { return std::memcmp(bytes.data(), t, 4) == 0; };
    return tag("\x00\x01\x00\x00") || tag("true") || tag("OTTO") || tag("ttcf");
}

std::optional<std::vector<std::uint8_t>> read_font_file(const fs::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::nullopt;
    // The name alone decides whether the bytes are unpacked. The font check then runs inside
    // decode_brotli_font on the unpacked bytes, since the compressed ones carry no font tag.
    if (has_extension_br(path)) return decode_brotli_font(*bytes);
    if (!looks_like_font(*bytes)) return std::nullopt;
    return bytes;
}

// Unpacks in steps of at most 4096 bytes, so the size limit is enforced as the output grows and a
// small input cannot expand far beyond it. Yields nothing on a damaged or cut-off stream, on too
// much output, or when the result does not look like a font.
std::optional<std::vector<std::uint8_t>> decode_brotli_font(std::span<const std::uint8_t> compressed,
                                                            std::size_t max_bytes) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    // Frees the decoder on each of the returns below.
    struct Destroyer {
        BrotliDecoderState* s;
        ~Destroyer() { BrotliDecoderDestroyInstance(s); }
    } destroyer{state};

    constexpr std::size_t chunk = 4096;
    std::vector<std::uint8_t> out;
    // Only a starting capacity, kept within max_bytes; the vector still grows if the font is
    // larger.
    out.reserve(std::min<std::size_t>(16u * 1024u * 1024u, max_bytes));
    std::uint8_t output[chunk];
    std::size_t pos = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = nullptr;
    for (;;) {
        // New input is handed over only once the decoder has used up the last piece, because
        // next_in and avail_in still describe what is left of it.
        if (avail_in == 0 && pos < compressed.size()) {
            avail_in = std::min(chunk, compressed.size() - pos);
            next_in = compressed.data() + pos;
            pos += avail_in;
        }
        std::size_t avail_out = chunk;
        std::uint8_t* next_out = output;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        const std::size_t produced = chunk - avail_out;
        // Tested before the append, so out never holds more than max_bytes.
        if (out.size() + produced > max_bytes) return std::nullopt;
        out.insert(out.end(), output, output + produced);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos >= compressed.size())
            return std::nullopt;  // the stream ends early
    }
    if (!looks_like_font(out)) return std::nullopt;
    return out;
}

std::optional<fs::path> program_folder() {
    // Its address lies in the library or program this code is linked into, which lets dladdr name
    // that file.
    static const int anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    const fs::path file(info.dli_fname);
    // The loader may report a relative name, as it can for a program started that way. It would
    // depend on the current folder, so it is refused.
    if (!file.is_absolute() || !file.has_parent_path() || file.parent_path() == file) return std::nullopt;
    return file.parent_path();
}

// Lists paths without touching the disk, nearest folder first, and for each sub folder the ".br"
// file before the plain one. A level adds 8 paths: the base "/opt/app/bin" gives four levels down
// to "/", so 32 paths. Equal bases are dropped, but different bases can share ancestors, so a path
// may occur twice.
std::vector<fs::path> cjk_candidate_files(std::span<const fs::path> base_folders) {
    std::vector<fs::path> bases;
    for (const auto& b : base_folders) {
        bool seen = false;
        for (const auto& k : bases) seen = seen || same_path(k, b);
        if (!seen) bases.push_back(b);
    }
    std::vector<fs::path> files;
    for (const auto& base : bases) {
        fs::path folder = normal_folder(base);
        for (int level = 0; level < searched_levels; ++level) {
            for (const char* sub : sub_folders) {
                files.push_back(folder / sub / (std::string(font_file_name) + ".br"));
                files.push_back(folder / sub / font_file_name);
            }
            // Tested after the paths were added, so the root itself is searched too.
            if (!folder.has_relative_path()) break;  // the root
            fs::path parent = folder.parent_path();
            if (parent == folder) break;
            folder = std::move(parent);
        }
    }
    return files;
}

FontSearch default_font_search() {
    FontSearch search;
    // A value that is not valid UTF-8 is treated as if the variable were not set. The string is
    // copied because a later change of the environment can invalidate the pointer.
    if (const char* env = std::getenv("CORVEL_CJK_FONT_PATH"); env != nullptr && base::utf8::valid(env))
        search.env_path = std::string(env);
    // The library's folder and the program's folder may be the same; cjk_candidate_files drops the
    // repeat.
    if (auto folder = program_folder()) search.base_folders.push_back(*folder);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.is_absolute() && exe.has_parent_path()) search.base_folders.push_back(exe.parent_path());
#ifdef VELMORA_FONT_ASSETS_DIR
    search.assets_folder = fs::path(VELMORA_FONT_ASSETS_DIR);
#endif
    search.system_fonts = true;
    return search;
}

// Asks fontconfig for a regular Simplified Chinese face, then checks the answer for itself: it
// must contain two common Chinese characters, lie in a system font folder and pass read_font_file.
std::optional<FontFile> find_system_cjk_font() {
    static const char* const system_folders[] = {"/usr/share/fonts", "/usr/local/share/fonts"};
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return std::nullopt;
    // Releases the patterns before the configuration on every return; the null checks cover
    // returns before they exist.
    struct Holder {
        FcConfig* config;
        FcPattern* pattern = nullptr;
        FcPattern* match = nullptr;
        ~Holder() {
            if (match) FcPatternDestroy(match);
            if (pattern) FcPatternDestroy(pattern);
            FcConfigDestroy(config);
        }
    } h{config};
    h.pattern = FcPatternCreate();
    if (h.pattern == nullptr) return std::nullopt;
    FcPatternAddString(h.pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans CJK SC"));
    FcPatternAddString(h.pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcPatternAddInteger(h.pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    // Both substitutions must come before FcFontMatch, which expects a pattern already completed
    // by the configuration's rules and the defaults.
    FcConfigSubstitute(config, h.pattern, FcMatchPattern);
    FcDefaultSubstitute(h.pattern);
    FcResult result = FcResultNoMatch;
    h.match = FcFontMatch(config, h.pattern, &result);
    if (h.match == nullptr || result != FcResultMatch) return std::nullopt;

    // fontconfig always answers with some font; only one that shows Chinese text will do.
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(h.match, FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, 0x4E2D) || !FcCharSetHasChar(charset, 0x548C))
        return std::nullopt;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(h.match, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return std::nullopt;
    if (FcPatternGetInteger(h.match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // Copies the name, since the string belongs to h.match and goes away with it.
    const fs::path path(reinterpret_cast<const char*>(file));
    bool allowed = false;
    for (const char* folder : system_folders) allowed = allowed || under_folder(path, folder);
    if (!allowed || !path.is_absolute()) return std::nullopt;
    auto bytes = read_font_file(path);
    if (!bytes) return std::nullopt;
    // The upper half of the index numbers named instances of variable fonts.
    return FontFile{std::move(*bytes), static_cast<std::uint32_t>(index) & 0xFFFFu};
}

// A source that fails in any way only passes the search on to the next one, so a wrong
// CORVEL_CJK_FONT_PATH does not prevent a font from being found.
FontFile find_cjk_font(const FontSearch& search) {
    if (search.env_path) {
        if (auto f = try_file(fs::path(*search.env_path))) return std::move(*f);
    }
    for (const auto& file : cjk_candidate_files(search.base_folders)) {
        if (auto f = try_file(file)) return std::move(*f);
    }
    if (search.embedded_font) {
        if (auto bytes = decode_brotli_font(embedded_cjk_font_stream())) return FontFile{std::move(*bytes), 0};
    }
    if (search.assets_folder) {
        if (auto f = try_file(*search.assets_folder / (std::string(font_file_name) + ".br"))) return std::move(*f);
        if (auto f = try_file(*search.assets_folder / font_file_name)) return std::move(*f);
    }
    if (search.system_fonts) {
        if (auto f = find_system_cjk_font()) return std::move(*f);
    }
    return {};
}

FontFile find_cjk_font() { return find_cjk_font(default_font_search()); }

namespace {

// State of the one search per process. font is written inside call_once and must be read only
// after call_once returns or after ready is seen as true; from then on it does not change.
struct FallbackCell {
    std::once_flag once;
    std::atomic<bool> ready{false};
    std::atomic<bool> started{false};
    FontFile font;
};

FallbackCell& fallback_cell() {
    static FallbackCell cell;
    return cell;
}

}  // namespace

const FontFile& cjk_fallback_font() {
    FallbackCell& cell = fallback_cell();
    // Callers that arrive during the search wait here. If the search throws, the flag stays unset,
    // ready stays false and the next caller searches again.
    std::call_once(cell.once, [&cell] {
        cell.font = find_cjk_font();
        // Stored after the font is complete; the release pairs with the acquire loads, so a thread
        // that sees true also sees the whole font.
        cell.ready.store(true, std::memory_order_release);
    });
    return cell.font;
}

void start_cjk_font_search() {
    FallbackCell& cell = fallback_cell();
    // The exchange lets one of several simultaneous callers through, and ready skips the thread
    // when a direct call to cjk_fallback_font has already done the work.
    if (cell.started.exchange(true) || cell.ready.load(std::memory_order_acquire)) return;
    // Tracked, so that the program's exit waits for a search still reading the font.
    if (base::start_tracked_thread("velm-cjk-font", [] { cjk_fallback_font(); })) cell.started.store(false);
}

// Null means the search has not finished. A pointer to an empty font means it finished and found
// nothing, so callers must still check the bytes.
const FontFile* cjk_fallback_font_if_ready() {
    FallbackCell& cell = fallback_cell();
    return cell.ready.load(std::memory_order_acquire) ? &cell.font : nullptr;
}

}  // namespace velmora::fonts
