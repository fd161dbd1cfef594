// MIDI files come from anywhere: any bytes must import or fail with a message, and what imports
// must keep the reader's own invariants.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/midi/midi_service.hpp"
#include "velmora/midi/smf_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto imported = velmora::smf::validate_import(std::span<const std::uint8_t>(data, size));
    if (!imported) {
        (void)velmora::project::message(imported.error());
        return 0;
    }
    for (const auto& track : imported->tracks) {
        if (track.notes.empty() != !track.channel.has_value()) __builtin_trap();
        for (const auto& n : track.notes) {
            if (n.start > n.end || n.end > imported->length || n.pitch > 127 || n.velocity == 0) __builtin_trap();
        }
    }
    (void)velmora::midi::project_from_import("fuzz", *imported, nullptr);
    return 0;
}
