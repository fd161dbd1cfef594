#pragma once

#include <array>
#include <cstddef>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::app::text::tables {

// Every product table holds these keys in the English table's order: a new text goes into all
// ten tables at the same place, so that a lookup reads the translation at the English position.
inline constexpr std::size_t kProductKeyCount = 165;
using ProductTable = std::array<kit::i18n::CatalogEntry, kProductKeyCount>;

extern const ProductTable product_en;
extern const ProductTable product_zh_cn;
extern const ProductTable product_zh_hant;
extern const ProductTable product_ja;
extern const ProductTable product_ko;
extern const ProductTable product_de;
extern const ProductTable product_fr;
extern const ProductTable product_es;
extern const ProductTable product_pt;
extern const ProductTable product_ru;

}  // namespace velmora::app::text::tables
