#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velmora/onnx/model_pins.hpp"

// The two models the build may carry as data inside the program. Each is checked against its
// pin before it is used.
namespace velmora::pitch::embedded {

struct EmbeddedModel {
    std::span<const std::uint8_t> bytes;  // empty when the build does not carry the model
    ModelPin pin;
};

EmbeddedModel piano_container();
EmbeddedModel sound_event_graph();

// The model's bytes when they match their pin's size and digest, else the reason: a text that
// names the model.
std::expected<std::span<const std::uint8_t>, std::string> checked(const EmbeddedModel& model);

}  // namespace velmora::pitch::embedded
