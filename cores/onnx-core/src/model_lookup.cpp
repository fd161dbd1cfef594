/*
 * Looks for model files on disk by trying paths in a fixed order and returning the first one
 * accepted. The two lookups treat an explicit path differently: find_model goes on to the roots
 * when it is not accepted, while locate_model fails at once. File contents are not read here, and
 * display_path makes the paths printable for locate_model's error texts.
 */
#include "velmora/onnx/model_lookup.hpp"

#include "velmora/base/utf8.hpp"

#include <cstdint>

namespace velmora {
namespace {

bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload does not throw on a file system error, so a path that cannot be
    // examined counts as no file. Symbolic links are followed.
    return std::filesystem::is_regular_file(path, error);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const auto scalar = base::utf8::decode(std::string_view(raw).substr(i));
        if (!scalar) {
            text += "\xEF\xBF\xBD";
            // Moves on by a single byte, so valid text right after a bad byte is kept: "a", 0xFF,
            // "b" becomes "a", U+FFFD, "b".
            ++i;
        } else {
            text.append(raw, i, scalar->length);
            i += scalar->length;
        }
    }
    return text;
}

namespace model_paths {

bool is_model_file(const std::filesystem::path& path) {
    if (!regular_file_exists(path)) return false;
    const std::string extension = path.extension().string();
    // The extension includes its dot, so "model" gives an empty string and "model." gives ".";
    // both are refused here, before substr(1), which would throw on the empty one.
    if (extension.size() < 2) return false;
    const std::string_view bare = std::string_view(extension).substr(1);
    return equals_ascii_case_insensitive(bare, "onnx") || equals_ascii_case_insensitive(bare, "ort");
}

}  // namespace model_paths

namespace basic_pitch {

std::optional<std::filesystem::path> find_model(const ModelSearch& search) {
    if (search.explicit_path && model_paths::is_model_file(*search.explicit_path)) return *search.explicit_path;
    for (const auto& root : search.roots) {
        // Roots are the outer loop, so a "model.ort" under the first root wins over a "model.onnx"
        // under the second.
        for (const std::string_view candidate : model_candidates) {
            auto path = root / candidate;
            if (model_paths::is_model_file(path)) return path;
        }
    }
    return std::nullopt;
}

ModelStatus model_status(const ModelSearch& search, std::string_view expected_sha256) {
    ModelStatus status;
    status.path = find_model(search);
    status.available = status.path.has_value();
    status.message = status.available
                         ? "Basic Pitch ONNX model is ready (SHA-256 " + std::string(expected_sha256) + ")."
                         : "Basic Pitch ONNX model is not available in the explicitly configured model paths.";
    return status;
}

}  // namespace basic_pitch

namespace universal {

std::expected<std::filesystem::path, std::string> locate_model(const ModelLookup& lookup) {
    if (lookup.explicit_path) {
        if (regular_file_exists(*lookup.explicit_path)) return *lookup.explicit_path;
        return std::unexpected("explicit universal stem model is not a file: " + display_path(*lookup.explicit_path));
    }
    // The full list is built before any check so that the failure text can name every path in the
    // order tried. Folders A and B give four: A/models/htdemucs-6s, A/htdemucs-6s, then the same
    // two under B.
    std::vector<std::filesystem::path> candidates;
    for (const auto& root : lookup.dirs) {
        candidates.push_back(root / "models/htdemucs-6s" / stem_model_file_name);
        candidates.push_back(root / "htdemucs-6s" / stem_model_file_name);
    }
    for (const auto& candidate : candidates) {
        if (regular_file_exists(candidate)) return candidate;
    }
    std::string text = "universal six-stem model `" + std::string(stem_model_file_name) + "` was not found; searched ";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) text += ", ";
        text += display_path(candidates[i]);
    }
    return std::unexpected(text);
}

}  // namespace universal
}  // namespace velmora
