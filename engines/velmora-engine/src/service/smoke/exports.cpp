/*
 * Binds the three exports of the smoke run to the default job services, with the arguments beyond
 * the project fixed here.
 */
#include "velmora/engine/acceptance_smoke.hpp"

#include "velmora/engine/job_bodies.hpp"

namespace velmora::smoke {
namespace {

constexpr std::uint8_t piano_program = 0;

}  // namespace

SmokeExports SmokeExports::program() {
    // The lambdas keep this reference, so the services must outlive the returned SmokeExports.
    const engine::JobServices& services = engine::default_job_services();
    SmokeExports exports;
    exports.pdf = [&services](const project::Project& p) -> ExportBytes { return services.export_pdf(p, true); };
    exports.midi = [&services](const project::Project& p) -> ExportBytes {
        return services.export_midi(p, piano_program);
    };
    exports.musicxml = [&services](const project::Project& p) -> ExportBytes {
        const std::string text = services.export_musicxml(p, piano_program, true);
        // Copied byte for byte: a two-byte UTF-8 character stays two bytes.
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    return exports;
}

}  // namespace velmora::smoke
