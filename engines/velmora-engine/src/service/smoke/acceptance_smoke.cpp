/*
 * Runs the export and save paths end to end on a built-in demo project and reports the resulting
 * sizes and counts as JSON. All three exports are produced, and the PDF and MusicXML inspected,
 * before the first file is written. The project is then saved as a bundle, loaded again and
 * compared with the original. The first failure ends the run with an error and leaves earlier
 * files in place, and the report comes last, so a run that fails sooner does not write one.
 */
#include "velmora/engine/acceptance_smoke.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "velmora/base/utf8.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/project/atomic_write.hpp"

namespace velmora::smoke {
namespace {

constexpr std::string_view pdf_magic = "%PDF-1.7";

// Views the bytes as text without copying them and finds the needle at any position.
bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(needle) != std::string_view::npos;
}

// The first malformed sequence, as the decoding error's text; nothing when the bytes are UTF-8.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto at = base::utf8::first_malformed(text)) return "invalid utf-8 sequence at byte " + std::to_string(*at);
    return std::nullopt;
}

struct SmokeReport {
    std::uint64_t chords = 0;
    std::uint64_t measures = 0;
    std::uint64_t midi_bytes = 0;
    std::uint64_t musicxml_bytes = 0;
    std::uint64_t notes = 0;
    std::uint64_t pdf_bytes = 0;
    resources::ResourceStatus resources;
};

// Members in byte order of their names; the values need no escaping.
std::string to_json(const SmokeReport& r) {
    const auto number = [](std::string_view key, std::uint64_t value) {
        // Ends with a comma, so a number can never be the last member of the object; the version
        // line closes it without one.
        return "  \"" + std::string(key) + "\": " + std::to_string(value) + ",\n";
    };
    std::string out = "{\n";
    // Fixed at true because the run returns an error before building a report when the roundtrip
    // fails.
    out += "  \"bundleRoundtrip\": true,\n";
    out += number("chords", r.chords);
    out += number("measures", r.measures);
    out += number("midiBytes", r.midi_bytes);
    out += number("musicxmlBytes", r.musicxml_bytes);
    out += number("notes", r.notes);
    out += number("pdfBytes", r.pdf_bytes);
    out += "  \"product\": \"velmora\",\n";
    out += "  \"resources\": " + resources::to_json(r.resources, 2) + ",\n";
    out += "  \"schema\": \"velmora.acceptance-smoke.v1\",\n";
    out += "  \"version\": \"" VELMORA_VERSION_TEXT "\"\n";
    out += "}";
    return out;
}

// The span only points into the text, which must stay alive and unchanged while the span is in
// use.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<void, engine::EngineError> persist_temp_file(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
    auto persisted = project::export_file::persist_bytes(target, bytes);
    // A failed write is reported as an Io error, unlike faulty export content, which counts as
    // Internal.
    if (!persisted) return engine::fail(engine::ErrorKind::Io, std::move(persisted.error()));
    return {};
}

std::expected<std::string, engine::EngineError> run_acceptance_smoke(const std::filesystem::path& output_dir) {
    // Uses the program's own exporters; the overload below takes them as a parameter so that a
    // caller can supply others.
    return run_acceptance_smoke(output_dir, SmokeExports::program());
}

std::expected<std::string, engine::EngineError> run_acceptance_smoke(const std::filesystem::path& output_dir,
                                                             const SmokeExports& exports) {
    std::error_code ec;
    // With the error_code form a failing file system query does not throw but yields false, and so
    // ends in the same message as a missing directory. The directory is not created here.
    if (!std::filesystem::is_directory(output_dir, ec)) {
        return engine::fail(engine::ErrorKind::Io, "Output directory does not exist: " + output_dir.string());
    }
    const project::Project study = demo_study();

    auto pdf = exports.pdf(study);
    if (!pdf) return std::unexpected(pdf.error());
    // The size is tested first, since std::equal would read past the end of a PDF shorter than the
    // magic.
    if (pdf->size() < pdf_magic.size() || !std::equal(pdf_magic.begin(), pdf_magic.end(), pdf->begin())) {
        return engine::fail(engine::ErrorKind::Internal, "Exported PDF did not start with %PDF-1.7.");
    }
    auto midi = exports.midi(study);
    if (!midi) return std::unexpected(midi.error());
    auto musicxml = exports.musicxml(study);
    if (!musicxml) return std::unexpected(musicxml.error());
    // Checked before the markup search, so malformed text is reported with its byte position and
    // not as missing markup.
    if (auto bad = utf8_error(*musicxml)) return engine::fail(engine::ErrorKind::Internal, *bad);
    // Two staves show that the piano part came out as a grand staff, and the harmony element that
    // the chords are written above it.
    if (!contains(*musicxml, "<staves>2</staves>") || !contains(*musicxml, "<harmony placement=\"above\">")) {
        return engine::fail(engine::ErrorKind::Internal,
                            "Exported MusicXML is missing grand-staff or visible chord markup.");
    }

    if (auto w = persist_temp_file(output_dir / "study.pdf", *pdf); !w) return std::unexpected(w.error());
    if (auto w = persist_temp_file(output_dir / "study.mid", *midi); !w) return std::unexpected(w.error());
    if (auto w = persist_temp_file(output_dir / "study.musicxml", *musicxml); !w) return std::unexpected(w.error());

    auto saved = bundle::save_project(output_dir / "study", study, pcm::RecordingSet{}, project::Patch::Acoustic);
    if (!saved) return std::unexpected(saved.error());
    // Loads from the path that save_project returned, which need not equal the one passed in.
    auto loaded = bundle::load_project(*saved);
    if (!loaded) return std::unexpected(loaded.error());
    // Compares the whole project and also the patch, which the bundle stores beside it.
    if (loaded->project != study || loaded->patch != project::Patch::Acoustic) {
        return engine::fail(engine::ErrorKind::Internal, "Saved .vmora bundle did not roundtrip cleanly.");
    }

    SmokeReport report;
    report.chords = study.chords.size();
    report.measures = study.measures().size();
    report.midi_bytes = midi->size();
    report.musicxml_bytes = musicxml->size();
    report.notes = study.notes.size();
    report.pdf_bytes = pdf->size();
    report.resources = resources::status();
    std::string text = to_json(report);
    // The caller receives exactly the text written to report.json, but only if that write
    // succeeds.
    if (auto w = persist_temp_file(output_dir / "report.json", as_bytes(text)); !w) return std::unexpected(w.error());
    return text;
}

}  // namespace velmora::smoke
