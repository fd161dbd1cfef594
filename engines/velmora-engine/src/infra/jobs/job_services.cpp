#include "velmora/engine/job_bodies.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/export_pdf.hpp"

namespace velmora::engine {

// Each service is wired to its component here as that component joins the engine; an empty
// one makes its job fail with "{what} is not available yet.".
const JobServices& default_job_services() {
    static const JobServices services{
        .import_midi = {},
        .load_bundle = {},
        .save_bundle = {},
        .export_midi = {},
        .export_musicxml =
            [](const project::Project& project, std::uint8_t program, bool show_chords) {
                return written::export_musicxml(project, program, show_chords);
            },
        .export_pdf = [](const project::Project& project,
                         bool show_chords) { return written::export_pdf(project, show_chords); },
        .analyze_recording = {},
    };
    return services;
}

}  // namespace velmora::engine
