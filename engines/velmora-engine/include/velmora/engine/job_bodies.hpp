#pragma once

#include "velmora/engine/engine_error.hpp"
#include "velmora/engine/project_bundle.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/engine/analysis_pipeline.hpp"
#include "velmora/engine/channel_clip.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/project/project.hpp"

// The bodies of the engine's jobs and their starters. A body turns its moved-in inputs into one
// result; the work itself belongs to the readers, writers and the analysis it is given.
namespace velmora::engine {

// The success value of the open and analysis jobs; the shell makes a new session of it.
struct LoadedDocument {
    project::Project project;
    std::optional<std::filesystem::path> bundle_path;  // only for an opened bundle
    pcm::RecordingSet recordings;
    bool weak_keyboard_stem = false;  // set only by the analysis
    project::Patch patch = project::Patch::Acoustic;
    // An opened recording whose file ends before the length its header gives: what is there
    // was read.
    bool recording_ends_early = false;
    // Set only by the analysis: what it went without, this build carrying no identity for it.
    std::vector<Model> models_not_in_build;
};

enum class ExportKind : std::uint8_t { Midi = 0, MusicXml = 1, Pdf = 2 };

// "mid", "musicxml" or "pdf".
std::string_view export_extension(ExportKind kind);
// The General MIDI program of the score sound: Acoustic 0, Electric 4, Synth 80.
std::uint8_t general_midi_program(project::Patch patch);
// The chosen path with the text after the last dot of its file name replaced by the kind's
// extension; a name without one, or one whose only dot leads, gets it added.
std::filesystem::path export_target(const std::filesystem::path& chosen, ExportKind kind);

// What a bundle holds for a new session.
// What a bundle holds once opened.
using BundleContents = bundle::LoadedProject;

// The readers, writers and the analysis the bodies call, each failing with its own display text.
struct JobServices {
    std::function<std::expected<project::Project, engine::EngineError>(const std::filesystem::path& path)> import_midi;
    std::function<std::expected<BundleContents, engine::EngineError>(const std::filesystem::path& path)> load_bundle;
    std::function<std::expected<void, engine::EngineError>(const std::filesystem::path& target, const project::Project& project,
                                                   const pcm::RecordingSet& recordings, project::Patch patch)>
        save_bundle;
    std::function<std::expected<std::vector<std::uint8_t>, engine::EngineError>(const project::Project& project,
                                                                        std::uint8_t program)>
        export_midi;
    std::function<std::string(const project::Project& project, std::uint8_t program, bool show_chords)>
        export_musicxml;
    std::function<std::expected<std::vector<std::uint8_t>, engine::EngineError>(const project::Project& project,
                                                                        bool show_chords)>
        export_pdf;
    analysis::AnalyzeRecording analyze_recording;
};

// The services of this build; one that is not wired yet fails with "{what} is not available yet.".
const JobServices& default_job_services();

namespace audio {
// Decodes a recording under the recording limits and builds its 1400-column overview.
std::expected<pcm::AudioClip, engine::EngineError> load_recording(const std::filesystem::path& path);
}  // namespace audio

namespace jobs {

// Opens by the lower-cased extension: a MIDI file, a bundle or one of the audio formats.
std::expected<LoadedDocument, engine::EngineError> open_file(const std::filesystem::path& path, std::string_view extension,
                                                     const JobServices& services = default_job_services());

std::expected<LoadedDocument, engine::EngineError> analyze(pcm::RecordingSet recordings, std::string title,
                                                   analysis::AnalysisSettings settings, project::Patch patch,
                                                   const CancelFlag& cancel, JobProgress& progress,
                                                   const JobServices& services = default_job_services());

// The clips of live playback (`sound::prepare_playback_sources`): the recordings, the rendered
// score and the click. The cancel flag reaches the synthesizer, which stops within one block.
std::expected<sound::ChannelClips, engine::EngineError> render(const SharedProject& project,
                                                       const pcm::RecordingSet& recordings, project::Patch patch,
                                                       const CancelFlag& cancel);

// The outcome of the bundle writer, unchanged.
std::expected<void, engine::EngineError> save(const std::filesystem::path& target, const SharedProject& project,
                                      const pcm::RecordingSet& recordings, project::Patch patch,
                                      const JobServices& services = default_job_services());

// Writes the kind's bytes atomically to the chosen path with the kind's extension; returns the
// path written. A failed export leaves an existing file untouched.
std::expected<std::filesystem::path, engine::EngineError> export_score(const std::filesystem::path& target,
                                                               const SharedProject& project, project::Patch patch,
                                                               ExportKind kind, bool show_chords,
                                                               const JobServices& services = default_job_services());

}  // namespace jobs

namespace worker {

// The text after the last dot of the file name, ASCII-lower-cased; empty without a dot or when
// the name is not valid UTF-8.
std::string open_extension(const std::filesystem::path& path);

JobHandle<LoadedDocument> start_open(std::filesystem::path path, const JobServices& services = default_job_services());

// No handle, and no thread, when the set has no original recording.
std::optional<JobHandle<LoadedDocument>> start_analysis(const pcm::RecordingSet& recordings, std::string title,
                                                        project::Patch patch, analysis::AnalysisSettings settings,
                                                        const JobServices& services = default_job_services());

// The render job, at the preparing-playback stage from its start to its end.
JobHandle<sound::ChannelClips> start_render(SharedProject project, pcm::RecordingSet recordings, project::Patch patch,
                                            ThreadStart start = &start_worker_thread);

JobHandle<void> start_save(std::filesystem::path path, SharedProject project, pcm::RecordingSet recordings,
                           project::Patch patch, const JobServices& services = default_job_services());

JobHandle<void> start_export(std::filesystem::path path, SharedProject project, project::Patch patch, ExportKind kind,
                             bool show_chords, const JobServices& services = default_job_services());

}  // namespace worker

}  // namespace velmora::engine
