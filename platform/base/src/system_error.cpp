#include "velmora/base/system_error.hpp"

#include <system_error>

namespace velmora::base {

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace velmora::base
