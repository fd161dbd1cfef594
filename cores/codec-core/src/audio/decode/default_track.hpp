#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/decode/source.hpp"
#include "velmora/codec/codec_error.hpp"
#include "velmora/codec/decode_limits.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::codec::decode {

// Opens the container over `source` (the extension, when given, is a detection hint), takes
// its default audio track, checks what it declares and decodes every packet of it.
std::expected<pcm::AudioBuffer, CodecError> decode_default_track(ByteSource& source,
                                                                 const std::optional<std::string>& hint,
                                                                 const DecodeLimits& limits);

}  // namespace velmora::codec::decode
