#pragma once

#include <array>
#include <cstddef>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n::tables {

// Every kit table holds these keys in the English table's order.
inline constexpr std::size_t kKitKeyCount = 121;
using KitTable = std::array<CatalogEntry, kKitKeyCount>;

extern const KitTable kit_en;
extern const KitTable kit_zh_cn;
extern const KitTable kit_zh_hant;
extern const KitTable kit_ja;
extern const KitTable kit_ko;
extern const KitTable kit_de;
extern const KitTable kit_fr;
extern const KitTable kit_es;
extern const KitTable kit_pt;
extern const KitTable kit_ru;

}  // namespace velmora::kit::i18n::tables
