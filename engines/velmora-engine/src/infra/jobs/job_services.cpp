/*
 * Connects the job bodies to the components that import, store, export and analyse. Each entry is
 * a small adapter that fits a component's signature to the callable a job expects, and where a
 * component reports only text, the adapter chooses the ErrorKind. The set is built once and handed
 * out by reference.
 */
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/chords_from_notes.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/midi_export.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/midi/midi_service.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/export_pdf.hpp"

namespace velmora::engine {

// The services of this build, each wired to its component. A job whose service is empty (a test's
// set) fails with "{what} is not available yet.".
const JobServices& default_job_services() {
    // A local static is initialised on first use, even when threads race for it, and lives until
    // the program ends, so the returned reference stays valid for callers.
    static const JobServices services{
        // The importer gives one text for every refusal; all of them are about the file.
        .import_midi = [](const std::filesystem::path& path) -> std::expected<project::Project, EngineError> {
            // The chord finder is passed in as a function pointer, so the importer can call it
            // without this adapter adding chords afterwards.
            auto project = midi::import_file(path, &harmony::chords_from_notes);
            if (!project) return fail(ErrorKind::InputUnreadable, std::move(project.error()));
            return std::move(*project);
        },
        .load_bundle = [](const std::filesystem::path& path) { return bundle::load_project(path); },
        .save_bundle = [](const std::filesystem::path& target, const project::Project& project,
                          const pcm::RecordingSet& recordings, project::Patch patch) -> std::expected<void, EngineError> {
            // The job needs only success or failure, so any value from a successful save is left
            // out.
            auto written = bundle::save_project(target, project, recordings, patch);
            if (!written) return std::unexpected(std::move(written.error()));
            return {};
        },
        .export_midi = [](const project::Project& project,
                          std::uint8_t program) { return midi::export_with_program(project, program); },
        .export_musicxml =
            [](const project::Project& project, std::uint8_t program, bool show_chords) {
                return written::export_musicxml(project, program, show_chords);
            },
        .export_pdf = [](const project::Project& project,
                         bool show_chords) -> std::expected<std::vector<std::uint8_t>, EngineError> {
            auto pdf = written::export_pdf(project, show_chords);
            // The component gives only a text. Internal is chosen because no input file is being
            // read at this stage.
            if (!pdf) return fail(ErrorKind::Internal, std::move(pdf.error()));
            return std::move(*pdf);
        },
        .analyze_recording = [](pcm::RecordingSet recordings, std::string title, analysis::AnalysisSettings settings,
                                const CancelFlag& cancel, JobProgress& progress) {
            // Recordings and title are passed on by move; the flag and the progress stay
            // references to the running job's own objects.
            return analysis::analyze_recording(std::move(recordings), std::move(title), settings, cancel, progress);
        },
    };
    return services;
}

}  // namespace velmora::engine
