/*
 * Carries out the background jobs that open, analyse, save and export a document. The start
 * functions in `worker` put their arguments into a closure and hand it to spawn_job with a stage,
 * and the closure calls the matching body in `jobs`. The bodies reach analysis and the project,
 * MIDI, MusicXML and PDF formats through the callables in JobServices, testing each for emptiness
 * before the call. Audio files take another path: they are decoded here by load_recording without
 * a service. Failures travel back to the job as EngineError inside std::expected.
 */
#include "velmora/engine/job_bodies.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

#include "velmora/base/utf8.hpp"
#include "velmora/codec/decode.hpp"
#include "infra/errors/core_errors.hpp"
#include "velmora/engine/wave_length.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/project/atomic_write.hpp"
#include "velmora/project/bundle_format.hpp"
#include "velmora/project/title.hpp"

namespace velmora::engine {

namespace {

constexpr std::string_view unknown_file_message = "Open an audio recording, a MIDI file or a .vmora project.";
constexpr std::string_view no_samples_message = "The file contains no audio samples.";
// Compared directly with the result of open_extension, so entries must be lower case and without a
// dot.
constexpr std::array<std::string_view, 8> audio_extensions = {"wav", "flac", "mp3", "ogg", "m4a", "aac", "aiff", "aif"};

// The answer for an empty service callable, given in place of calling it.
std::unexpected<EngineError> not_available(std::string_view what) {
    return fail(ErrorKind::Internal, std::string(what) + " is not available yet.");
}

// Wraps a decoded recording in a fresh project. No notes are recognised at this point; that is
// left to the analysis job.
std::expected<LoadedDocument, engine::EngineError> open_recording(const std::filesystem::path& path) {
    auto clip = audio::load_recording(path);
    if (!clip) {
        return std::unexpected(std::move(clip.error()));
    }
    // A path without a stem would give an empty title, which no later edit or save accepts.
    project::Project project = project::Project::create(project::title_from_path(path));
    // The duration has to be read before the clip is moved into the document further down.
    const double seconds = clip->duration_seconds().second;
    // A recording so short that its length converts to tick 0 still gets an end tick of 1, so the
    // project never has an empty span.
    project.end_tick = std::max<std::uint64_t>(project.clock.tick_at_seconds(seconds), 1);
    LoadedDocument document{std::move(project), std::nullopt, {}, false, project::Patch::Acoustic};
    document.recordings.original = std::move(*clip);
    // The file is opened a second time to compare the length in its WAV header with its real size.
    // Files without a readable WAV header give false.
    document.recording_ends_early = audio::wave_ends_early(path);
    return document;
}

}  // namespace

std::string_view export_extension(ExportKind kind) {
    switch (kind) {
        case ExportKind::Midi: return "mid";
        case ExportKind::MusicXml: return "musicxml";
        case ExportKind::Pdf: return "pdf";
    }
    return "mid";
}

// The numbers count from 0, as in a MIDI program change message, so the 4 returned here appears as
// program 5 in tables that count from 1.
std::uint8_t general_midi_program(project::Patch patch) {
    switch (patch) {
        case project::Patch::Acoustic: return 0;
        case project::Patch::Electric: return 4;
        case project::Patch::Synth: return 80;
    }
    return 0;
}

// Replaces the last extension or adds one where there is none: "take.wav" exported as PDF becomes
// "take.pdf", and "take" does too. replace_extension supplies the dot, which is why
// export_extension returns none.
std::filesystem::path export_target(const std::filesystem::path& chosen, ExportKind kind) {
    std::filesystem::path target = chosen;
    target.replace_extension(std::filesystem::path(std::string(export_extension(kind))));
    return target;
}

namespace audio {

// Decodes the file under the RECORDING limits and passes the samples on by move to the waveform
// overview, which yields the clip.
std::expected<pcm::AudioClip, engine::EngineError> load_recording(const std::filesystem::path& path) {
    auto decoded = codec::decode_with_limits(path, codec::DecodeLimits::RECORDING);
    if (!decoded) {
        return std::unexpected(engine::error_of(decoded.error()));
    }
    // At least one full frame is required, so a stereo result with a single sample is refused.
    // Zero channels need their own test, because no size is smaller than zero.
    if (decoded->channels() == 0 || decoded->samples.size() < decoded->channels()) {
        return engine::fail(engine::ErrorKind::InputUnreadable, std::string(no_samples_message));
    }
    return pcm::WaveformOverview::from_audio(std::move(*decoded));
}

}  // namespace audio

namespace jobs {

// Chooses the loader by the extension alone and does not look into the file to do so. The
// extension must be lower case and without its dot, as open_extension delivers it; an empty or
// unknown one ends in the message that names the accepted files.
std::expected<LoadedDocument, engine::EngineError> open_file(const std::filesystem::path& path, std::string_view extension,
                                                     const JobServices& services) {
    if (extension == "mid" || extension == "midi") {
        if (!services.import_midi) {
            return not_available("MIDI import");
        }
        auto project = services.import_midi(path);
        if (!project) {
            return std::unexpected(std::move(project.error()));
        }
        return LoadedDocument{std::move(*project), std::nullopt, {}, false, project::Patch::Acoustic};
    }
    // Initialised on the first call that gets this far; the language makes that initialisation
    // happen once even when several jobs arrive together.
    static const std::string bundle_extension = project::BundleFormat::project_bundle().extension;
    if (extension == bundle_extension) {
        if (!services.load_bundle) {
            return not_available("Opening a project bundle");
        }
        auto bundle = services.load_bundle(path);
        if (!bundle) {
            return std::unexpected(std::move(bundle.error()));
        }
        // Only this branch stores the path in the document and takes the patch from the file. MIDI
        // and audio files leave the path empty and start with the acoustic patch.
        return LoadedDocument{std::move(bundle->project), path, std::move(bundle->recordings), false, bundle->patch};
    }
    if (std::find(audio_extensions.begin(), audio_extensions.end(), extension) != audio_extensions.end()) {
        return open_recording(path);
    }
    return fail(ErrorKind::InputUnreadable, std::string(unknown_file_message));
}

// The recordings are moved into the service and come back in its result, so the document holds the
// set the service returned. The patch is not given to the service; it is copied unchanged into the
// document.
std::expected<LoadedDocument, engine::EngineError> analyze(pcm::RecordingSet recordings, std::string title,
                                                   analysis::AnalysisSettings settings, project::Patch patch,
                                                   const CancelFlag& cancel, JobProgress& progress,
                                                   const JobServices& services) {
    if (!services.analyze_recording) {
        return not_available("Recording analysis");
    }
    auto result = services.analyze_recording(std::move(recordings), std::move(title), settings, cancel, progress);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    LoadedDocument document{std::move(result->project), std::nullopt, std::move(result->recordings),
                            result->weak_keyboard_stem, patch};
    document.models_not_in_build = std::move(result->models_not_in_build);
    return document;
}

// The project is dereferenced directly, so callers must pass one that is not null.
std::expected<void, engine::EngineError> save(const std::filesystem::path& target, const SharedProject& project,
                                      const pcm::RecordingSet& recordings, project::Patch patch,
                                      const JobServices& services) {
    if (!services.save_bundle) {
        return not_available("Saving a project bundle");
    }
    return services.save_bundle(target, *project, recordings, patch);
}

// Builds the whole export in memory before touching the disk, so a failed conversion leaves the
// target file as it was. The returned path is the one written, which can differ from `target` in
// its extension. The project must not be null.
std::expected<std::filesystem::path, engine::EngineError> export_score(const std::filesystem::path& target,
                                                               const SharedProject& project, project::Patch patch,
                                                               ExportKind kind, bool show_chords,
                                                               const JobServices& services) {
    const std::uint8_t program = general_midi_program(patch);
    std::vector<std::uint8_t> bytes;
    switch (kind) {
        case ExportKind::Midi: {
            if (!services.export_midi) {
                return not_available("MIDI export");
            }
            auto midi = services.export_midi(*project, program);
            if (!midi) {
                return std::unexpected(std::move(midi.error()));
            }
            bytes = std::move(*midi);
            break;
        }
        case ExportKind::MusicXml: {
            if (!services.export_musicxml) {
                return not_available("MusicXML export");
            }
            // This service returns plain text with no error to test, and the characters are copied
            // byte for byte.
            const std::string text = services.export_musicxml(*project, program, show_chords);
            bytes.assign(text.begin(), text.end());
            break;
        }
        case ExportKind::Pdf: {
            if (!services.export_pdf) {
                return not_available("PDF export");
            }
            auto pdf = services.export_pdf(*project, show_chords);
            if (!pdf) {
                return std::unexpected(std::move(pdf.error()));
            }
            bytes = std::move(*pdf);
            break;
        }
    }
    std::filesystem::path written = export_target(target, kind);
    // persist_bytes reports its failure as text only, so the kind is set here.
    if (auto persisted = project::export_file::persist_bytes(written, bytes); !persisted) {
        return fail(ErrorKind::Io, std::move(persisted.error()));
    }
    return written;
}

}  // namespace jobs

namespace worker {

// Returns what follows the last dot, in lower case: "Take.1.WAV" gives "wav". A name without a
// dot, or with nothing after it, gives an empty string, which open_file refuses as an unknown
// file.
std::string open_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    // A name that is not valid UTF-8 is treated as having no extension, so the file is refused
    // before any loader sees its path.
    if (!base::utf8::valid(name)) {
        return {};
    }
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        // Folding only ASCII letters keeps the result independent of the locale and leaves
        // multi-byte characters intact.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

JobHandle<LoadedDocument> start_open(std::filesystem::path path, const JobServices& services) {
    // Must come before the closure takes `path` by move, after which its content can no longer be
    // relied on.
    std::string extension = open_extension(path);
    return spawn_job<LoadedDocument>(
        stage::opening_file,
        [path = std::move(path), extension = std::move(extension), services](const CancelFlag&, JobProgress&) {
            return jobs::open_file(path, extension, services);
        });
}

// Without an original recording there is nothing to analyse, so no job is started and the caller
// gets nullopt. The closure captures copies of the recordings and services, so it does not depend
// on the caller's references staying alive.
std::optional<JobHandle<LoadedDocument>> start_analysis(const pcm::RecordingSet& recordings, std::string title,
                                                        project::Patch patch, analysis::AnalysisSettings settings,
                                                        const JobServices& services) {
    if (!recordings.original) {
        return std::nullopt;
    }
    return spawn_job<LoadedDocument>(
        stage::recognising_notes,
        [recordings, title = std::move(title), patch, settings, services](const CancelFlag& cancel,
                                                                            JobProgress& progress) mutable {
            // Moves the captured values out of the closure, which is why the lambda is mutable and
            // suits a single run only.
            return jobs::analyze(std::move(recordings), std::move(title), settings, patch, cancel, progress, services);
        });
}

JobHandle<void> start_save(std::filesystem::path path, SharedProject project, pcm::RecordingSet recordings,
                           project::Patch patch, const JobServices& services) {
    return spawn_job<void>(stage::writing_file,
                           [path = std::move(path), project = std::move(project), recordings = std::move(recordings),
                            patch, services](const CancelFlag&, JobProgress&) {
                               return jobs::save(path, project, recordings, patch, services);
                           });
}

JobHandle<void> start_export(std::filesystem::path path, SharedProject project, project::Patch patch, ExportKind kind,
                             bool show_chords, const JobServices& services) {
    return spawn_job<void>(stage::writing_file, [path = std::move(path), project = std::move(project), patch, kind,
                                                 show_chords, services](const CancelFlag&, JobProgress&) {
        // The job has no result value, so the written path is dropped and only a failure is passed
        // on.
        auto written = jobs::export_score(path, project, patch, kind, show_chords, services);
        if (!written) {
            return JobResult<void>(std::unexpected(std::move(written.error())));
        }
        return JobResult<void>();
    });
}

}  // namespace worker

}  // namespace velmora::engine
