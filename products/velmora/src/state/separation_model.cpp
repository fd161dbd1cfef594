/*
 * Finds out whether stem separation can be used and words the hint for when it cannot. A model
 * counts as available only if the build includes both the stem and piano models and the stem file
 * is found.
 */
#include "velmora/app/state/separation_model.hpp"

#include "velmora/app/text/catalog.hpp"
#include "velmora/onnx/model_lookup.hpp"

namespace velmora::app {

SeparationModel SeparationModel::look_up(const resources::ResourceContext& context) {
    SeparationModel model;
    model.in_build = context.pins.in_build(Model::StemModel) && context.pins.in_build(Model::PianoModel);
    model.available = model.in_build && resources::find_stem_model(context).has_value();
    model.file_name = std::string(universal::stem_model_file_name);
    const std::vector<std::filesystem::path> roots = resources::resource_roots(context);
    // The hint needs a folder even when no resource root exists, so a relative one stands in.
    const std::filesystem::path home = roots.empty() ? std::filesystem::path("resources") : roots.front();
    model.folder = home / "models" / "htdemucs-6s";
    return model;
}

std::string SeparationModel::missing_hint(kit::i18n::Language language) const {
    // When the build lacks the models, adding a file would not help, so this text names neither
    // file nor folder.
    if (!in_build) return std::string(product_text(language, "analysis.separate_not_in_build"));
    const std::string folder_text = folder.string();
    return product_format(language, "analysis.separate_missing", {{"model", file_name}, {"folder", folder_text}});
}

}  // namespace velmora::app
