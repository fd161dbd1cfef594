#include "velmora/engine/acceptance_smoke.hpp"

#include "velmora/engine/midi_export.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/export_pdf.hpp"

namespace velmora::smoke {
namespace {

constexpr std::uint8_t piano_program = 0;

}  // namespace

SmokeExports SmokeExports::program() {
    SmokeExports exports;
    exports.pdf = [](const project::Project& p) -> ExportBytes { return written::export_pdf(p, true); };
    exports.midi = [](const project::Project& p) -> ExportBytes { return midi::export_with_program(p, piano_program); };
    exports.musicxml = [](const project::Project& p) -> ExportBytes {
        const std::string text = written::export_musicxml(p, piano_program, true);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    return exports;
}

}  // namespace velmora::smoke
