/*
 * Turns a project into MIDI bytes by splitting its notes into staff tracks and handing those to
 * the project exporter, whose failure comes back as an internal error.
 */
#include "velmora/engine/midi_export.hpp"

#include "velmora/midi/midi_service.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::midi {

std::expected<std::vector<std::uint8_t>, engine::EngineError> export_with_program(const project::Project& project,
                                                                                std::uint8_t program) {
    std::vector<smf::SmfNoteTrack> tracks;
    std::uint8_t channel = 0;
    for (const auto& staff : written::staff_tracks(project, program)) {
        // Channels count up from 0 in the order of the staffs, so two staffs give channels 0 and
        // 1.
        smf::SmfNoteTrack track{staff.name, {}, staff.program, channel++};
        for (const auto& n : staff.notes) track.notes.push_back({n.start, n.end, n.pitch, n.velocity});
        tracks.push_back(std::move(track));
    }
    auto bytes = export_project(project, std::move(tracks));
    if (!bytes) return engine::fail(engine::ErrorKind::Internal, std::move(bytes.error()));
    return std::move(*bytes);
}

}  // namespace velmora::midi
