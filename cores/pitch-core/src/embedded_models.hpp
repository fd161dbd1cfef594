#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

// The two models the build may carry as data inside the program. Each is checked against the
// size and SHA-256 the build was given for it before it is used.
namespace velmora::pitch::embedded {

struct EmbeddedModel {
    std::span<const std::uint8_t> bytes;  // empty when the build does not carry the model
    std::uint64_t expected_bytes = 0;
    const char* expected_sha256 = "";
};

EmbeddedModel piano_container();
EmbeddedModel sound_event_graph();

// The model's bytes when they match their expected size and digest, else the reason.
std::expected<std::span<const std::uint8_t>, std::string> checked(const EmbeddedModel& model);

}  // namespace velmora::pitch::embedded
