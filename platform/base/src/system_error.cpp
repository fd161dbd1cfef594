/*
 * Turns errno numbers into text and error codes, using the generic category for POSIX values.
 */
#include "velmora/base/system_error.hpp"

#include <cerrno>

namespace velmora::base {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Call it directly after the failing call, before anything else can change errno.
std::error_code last_system_error() { return {errno, std::generic_category()}; }

}  // namespace velmora::base
