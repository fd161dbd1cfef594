#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::fonts {

// A font file's bytes and the face to use inside it (non-zero only for collections).
struct FontFile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t face_index = 0;
};

// Files larger than this are never read as fonts, and Brotli output stops here.
inline constexpr std::size_t max_font_bytes = 64u * 1024u * 1024u;

// At least 12 bytes, starting with 00 01 00 00, "true", "OTTO" or "ttcf".
bool looks_like_font(std::span<const std::uint8_t> bytes);

// The font in a regular file (".br" files are Brotli-decoded first), or nothing.
std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path);

// The decoded font, or nothing on a decoder error, output beyond max_bytes or non-font output.
std::optional<std::vector<std::uint8_t>> decode_brotli_font(std::span<const std::uint8_t> compressed,
                                                            std::size_t max_bytes = max_font_bytes);

// The folder of the module holding this code, or nothing.
std::optional<std::filesystem::path> program_folder();

// Everything the CJK font search looks at, so that a test can point it at its own folders.
struct FontSearch {
    std::optional<std::string> env_path;                 // CORVEL_CJK_FONT_PATH, when set
    std::vector<std::filesystem::path> base_folders;     // searched with up to five ancestors each
    bool embedded_font = true;                           // the compressed font in the program
    std::optional<std::filesystem::path> assets_folder;  // development builds only
    bool system_fonts = true;                            // fontconfig lookup of a CJK face
};

// The search of this process: environment, the program's folder and the executable's folder,
// the font carried in the program, the source tree's assets in development builds, then the
// system's fonts.
FontSearch default_font_search();

// The candidate files of the folder step, in the order they are tried.
std::vector<std::filesystem::path> cjk_candidate_files(std::span<const std::filesystem::path> base_folders);

// The system step: a CJK face found by fontconfig in the system font folders.
std::optional<FontFile> find_system_cjk_font();

// One run of the search; the first qualifying candidate wins, an empty font when none does.
FontFile find_cjk_font(const FontSearch& search);
FontFile find_cjk_font();

// The CJK fallback font of this process. The first call runs the search (other callers wait
// for it); later calls return the same bytes without touching the file system.
const FontFile& cjk_fallback_font();

// Starts the search on a background thread unless it has started already; never waits.
void start_cjk_font_search();

// The fallback font once the search has finished, else null; never waits.
const FontFile* cjk_fallback_font_if_ready();

}  // namespace velmora::fonts
