#include "velmora/gui/context.hpp"

namespace velmora::gui {

Context::Context(ContextOptions options) : options_(options) {
    if (options_.max_passes == 0) options_.max_passes = 1;
}

Context::~Context() = default;

void Context::run_frame(const Ui& ui) {
    for (auto& [key, ext] : extensions_) ext->begin_frame(*this);
    pass_index_ = 0;
    for (auto& [key, ext] : extensions_) ext->begin_pass(*this);
    ui(*this);
    for (auto& [key, ext] : extensions_) ext->end_pass(*this, true);
    ++cumulative_pass_;
    for (auto& [key, ext] : extensions_) ext->end_frame(*this);
}

ContextExtension* Context::find_extension(const void* key) const {
    for (const auto& [k, ext] : extensions_)
        if (k == key) return ext.get();
    return nullptr;
}

ContextExtension& Context::add_extension(const void* key, std::unique_ptr<ContextExtension> ext) {
    extensions_.emplace_back(key, std::move(ext));
    return *extensions_.back().second;
}

}  // namespace velmora::gui
