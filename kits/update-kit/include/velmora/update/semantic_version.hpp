#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

// A Semantic Versioning 2.0.0 version. The pre-release and build parts are kept as written
// (without their "-" and "+"); empty means absent, which the grammar allows no other way.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // MAJOR.MINOR.PATCH only.
    std::string core_text() const;
};

// Strict parse: no leading "v", no spaces, no leading zeros in numbers or numeric
// pre-release identifiers, no empty identifiers. Numbers beyond 64 bits do not parse.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Major, minor, patch numerically; then no pre-release above any; then pre-release
// identifiers in the standard's order; then no build metadata below any, and build
// identifiers compared like pre-release ones.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velmora::update
