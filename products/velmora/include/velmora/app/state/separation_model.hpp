#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/onnx/resources.hpp"

namespace velmora::app {

// Whether this machine can separate the stems of a song, and what the user would have to add
// when it cannot: the six-stem model's file and the folder it is looked for in first. A build
// without the identities of the stem model and the piano model cannot separate, whatever is placed.
struct SeparationModel {
    bool available = true;
    std::string file_name;
    std::filesystem::path folder;
    bool in_build = true;

    static SeparationModel look_up(const resources::ResourceContext& context);
    // The hint of the disabled "Separate" controls: the missing model and its folder, or that
    // this build cannot separate.
    std::string missing_hint(kit::i18n::Language language) const;
};

}  // namespace velmora::app
