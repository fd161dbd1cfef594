#pragma once

#include <string_view>

#include "velmora/app/text/catalog.hpp"

namespace velmora::app {

// The English text of a product key: what the views show in the fixtures' language.
inline std::string_view english(std::string_view key) { return product_text(kit::i18n::Language::English, key); }

}  // namespace velmora::app
