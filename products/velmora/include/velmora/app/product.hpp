#pragma once

#include <string_view>

// The product's name and version, as the window shows them.
namespace velmora::app {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kProductVersion = "0.1.0";

}  // namespace velmora::app
