/*
 * Gives each walk error code its text and passes broken invariants on to the base library's fatal
 * handler.
 */
#include "velmora/rhythm/cursor_walk.hpp"

#include "velmora/base/fatal.hpp"

namespace velmora::rhythm {

std::string message(const WalkError& error) {
    switch (error.code) {
    case WalkErrorCode::CannotAdvance: return "timeline cursor cannot advance: the next due time is not after the position";
    case WalkErrorCode::CapacityExceeded: return "more timeline events are due than the capacity allows";
    case WalkErrorCode::CycleLimitExceeded: return "more timeline cycles would start inside the block than the cycle limit allows";
    case WalkErrorCode::ExactCountMismatch: return "timeline walk delivered a different number of events than the exact capacity";
    case WalkErrorCode::Overflow: return "timeline frame count or counter would overflow";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new code lacks a text.
    return "unknown timeline walk failure";
}

namespace detail {

// Declared `[[noreturn]]`, so the handler must not return either.
void stop_walk(const char* what) { base::fatal_broken_invariant(what); }

}  // namespace detail
}  // namespace velmora::rhythm
