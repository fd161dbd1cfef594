#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::bundle {

// The recording kinds of a bundle, in slot order: the name each is stored under in "audio/".
inline constexpr std::array<std::string_view, 3> recording_names{"original.wav", "keyboard.wav", "backing.wav"};
inline constexpr std::string_view audio_folder = "audio/";
inline constexpr std::string_view wav_media_type = "audio/wav";

}  // namespace velmora::bundle
