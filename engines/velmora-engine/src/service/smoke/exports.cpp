#include "velmora/engine/acceptance_smoke.hpp"

#include "velmora/midi/midi_service.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/build_score.hpp"
#include "velmora/written/export_pdf.hpp"

namespace velmora::smoke {
namespace {

constexpr std::uint8_t piano_program = 0;

// The two staff tracks of the written score, "Upper staff" on channel 0 and "Lower staff" on 1.
std::vector<smf::SmfNoteTrack> midi_tracks(const project::Project& project) {
    std::vector<smf::SmfNoteTrack> tracks;
    std::uint8_t channel = 0;
    for (const auto& staff : written::staff_tracks(project, piano_program)) {
        smf::SmfNoteTrack track{staff.name, {}, staff.program, channel++};
        for (const auto& n : staff.notes) track.notes.push_back({n.start, n.end, n.pitch, n.velocity});
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace

SmokeExports SmokeExports::program() {
    SmokeExports exports;
    exports.pdf = [](const project::Project& p) -> ExportBytes { return written::export_pdf(p, true); };
    exports.midi = [](const project::Project& p) -> ExportBytes { return midi::export_project(p, midi_tracks(p)); };
    exports.musicxml = [](const project::Project& p) -> ExportBytes {
        const std::string text = written::export_musicxml(p, piano_program, true);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    return exports;
}

}  // namespace velmora::smoke
