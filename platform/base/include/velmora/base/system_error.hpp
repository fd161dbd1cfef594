#pragma once

#include <string>
#include <system_error>

// The operating system's own words for an errno value: the one text every component puts after
// its own context ("cannot write: No space left on device").
namespace velmora::base {

// strerror's text: "No such file or directory"; "Unknown error 9999" for a value it lacks.
std::string system_error_text(int error);

// The errno of the call that just failed as an error code: it compares equal to `std::errc`
// values and its message is system_error_text's.
std::error_code last_system_error();

}  // namespace velmora::base
