#pragma once

#include <string>

// The operating system's own words for an errno value: the one text every component puts after
// its own context ("cannot write: No space left on device").
namespace velmora::base {

// strerror's text: "No such file or directory"; "Unknown error 9999" for a value it lacks.
std::string system_error_text(int error);

}  // namespace velmora::base
