#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velmora/project/project.hpp"

namespace velmora::project {

inline constexpr std::string_view product_name = "velmora";
inline constexpr std::uint32_t document_schema_version = 1;

// "project.json": the project with the product, the schema version and the score's sound.
struct Document {
    std::string product{product_name};
    std::uint32_t schema_version = document_schema_version;
    Project project;
    Patch patch = Patch::Acoustic;

    // The exact pretty-printed text; every member is written, in order.
    std::string serialize() const;
    // The error is the reading message with " at line L column C". Values that fit their
    // JSON width but break the project's limits are read; validation rejects them later.
    static std::expected<Document, std::string> from_json(std::string_view bytes);

    friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace velmora::project
