/*
 * Locates the ONNX Runtime library and the model files on disk and reports which of them can be
 * used. Process state (environment variables, the executable's path, a compiled-in workspace) is
 * gathered into a ResourceContext, resource_roots turns that into an ordered list of folders, and
 * the finders search those folders. The forms without arguments build a fresh context on every
 * call, so a caller that needs several consistent answers should make one context and pass it
 * along. status runs the finders and keeps only whether they succeeded; to_json prints that
 * result.
 */
#include "velmora/onnx/resources.hpp"

#include <cstdlib>

#include "velmora/onnx/model_lookup.hpp"
#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/runtime_location.hpp"

#ifndef VELMORA_SOURCE_WORKSPACE
#define VELMORA_SOURCE_WORKSPACE ""
#endif

namespace velmora::resources {
namespace {

// Copies the value, because getenv points into the environment block, which a later setenv may
// change. A variable that is set but empty yields an empty string, not nullopt, so callers must
// check for emptiness themselves where it matters.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

ResourceContext ResourceContext::from_process() {
    ResourceContext context;
    if (auto value = environment("VELMORA_RESOURCES")) context.velmora_resources = *value;
    context.ort_dylib_path = environment("ORT_DYLIB_PATH");
    std::error_code error;
    // The link /proc/self/exe names the running executable, whatever argv[0] or the working
    // directory say. The error_code form does not throw; on failure program_path stays unset and
    // resource_roots leaves out the folders near the program.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !program.empty()) context.program_path = program;
    // A relative or empty XDG_DATA_HOME is ignored and HOME is tried instead. With HOME=/home/u
    // and no XDG_DATA_HOME the result is /home/u/.local/share; with neither usable, user_data_dir
    // stays unset.
    if (auto data = environment("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute()) {
        context.user_data_dir = *data;
    } else if (auto home = environment("HOME"); home && !home->empty()) {
        context.user_data_dir = std::filesystem::path(*home) / ".local/share";
    }
    const std::string_view workspace = VELMORA_SOURCE_WORKSPACE;
    if (!workspace.empty()) context.source_workspace = std::filesystem::path(workspace);
    return context;
}

std::string_view to_text(ModelPresence presence) {
    // There is no default label, so compilers can warn when an enumerator is added without a text.
    // The return after the switch covers values outside the enumeration.
    switch (presence) {
        case ModelPresence::Present: return "present";
        case ModelPresence::NotInBuild: return "not available in this build";
        case ModelPresence::Missing: return "missing";
    }
    return "missing";
}

// The indent applies to the members and the closing brace but not to the opening one, so the text
// can follow a key on the same line. With indent 2, members start at column 4 and the brace at
// column 2. It must not be negative: the cast would turn it into a huge length.
std::string to_json(const ResourceStatus& status, int indent) {
    const std::string outer(static_cast<std::size_t>(indent), ' ');
    std::string json = "{\n";
    // Appended piece by piece: g++ 12 warns falsely on a literal joined to a temporary string.
    const auto member = [&](std::string_view key, std::string_view value, bool quoted) {
        // The buffer holds exactly the two characters of "{\n" before the first member, so a
        // larger size means a member was already written and a comma is due. Changing the opening
        // text means changing this number.
        if (json.size() > 2) json.append(",\n");
        json.append(outer).append("  \"").append(key).append("\": ");
        if (quoted) json.append("\"");
        // Values go in without JSON escaping, which holds only while callers pass fixed words such
        // as those from to_text.
        json.append(value);
        if (quoted) json.append("\"");
    };
    member("basicPitch", to_text(status.basicPitch), true);
    member("btc170", to_text(status.btc170), true);
    member("htdemucs6s", to_text(status.htdemucs6s), true);
    member("onnxRuntime", status.onnxRuntime ? "true" : "false", false);
    member("pianoModel", to_text(status.pianoModel), true);
    member("soundEvents", to_text(status.soundEvents), true);
    json.append("\n").append(outer).append("}");
    return json;
}

// The order is the priority: find_chord_model and the runtime search take the first hit. For a
// program at /opt/app/bin/tool the middle part is /opt/app/bin/resources, /opt/app/bin,
// /opt/app/Resources/resources, /opt/app/Resources. Folders are not checked for existence here.
std::vector<std::filesystem::path> resource_roots(const ResourceContext& context) {
    std::vector<std::filesystem::path> roots;
    if (context.velmora_resources) roots.push_back(*context.velmora_resources);
    if (context.program_path && context.program_path->has_parent_path()) {
        const auto program_dir = context.program_path->parent_path();
        roots.push_back(program_dir / "resources");
        roots.push_back(program_dir);
        // The parent of "/" is "/" itself, so the comparison stops a program placed directly in
        // the root folder from adding a bundle folder.
        if (program_dir.has_parent_path() && program_dir.parent_path() != program_dir) {
            const auto bundle = program_dir.parent_path() / "Resources";
            roots.push_back(bundle / "resources");
            roots.push_back(bundle);
        }
    }
    if (context.user_data_dir) roots.push_back(*context.user_data_dir / "velmora");
    if (context.source_workspace) {
        roots.push_back(*context.source_workspace / "cores/pitch-core");
        roots.push_back(*context.source_workspace / "products/velmora");
    }
    return roots;
}

std::vector<std::filesystem::path> resource_roots() { return resource_roots(ResourceContext::from_process()); }

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> find_onnx_runtime(const ResourceContext& context) {
    RuntimeSearch search;
    // An explicit path settles the search: locate_library then ignores the folders added below,
    // even when that path is not a file.
    if (context.ort_dylib_path) search.set_explicit(*context.ort_dylib_path);
    for (const auto& root : resource_roots(context)) {
        search.add_folder(root / "onnxruntime");
        search.add_folder(root / "models/onnxruntime");
    }
    if (context.source_workspace) search.add_folder(*context.source_workspace / "third-party/onnxruntime");
    auto found = onnx_runtime::locate_library(search);
    if (!found) return std::unexpected(found.error());
    // Reads and hashes the whole library, so each call costs a full pass over the file. The
    // identity returned is what bind_verified later measures the file against.
    return onnx_identity::verify_library(*found);
}

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> find_onnx_runtime() {
    return find_onnx_runtime(ResourceContext::from_process());
}

std::optional<std::filesystem::path> find_note_model(const ResourceContext& context) {
    const ModelPin& pin = context.pins.note_model;
    // Without a pin there is nothing to compare a file with, so the disk is not searched.
    if (!pin.carried()) return std::nullopt;
    auto found = basic_pitch::find_model({resource_roots(context), std::nullopt});
    if (!found) return std::nullopt;
    const auto digest = PackedModel::model_file_digest(*found);
    // Size and digest must both match the pin; a file that differs, or cannot be digested, is
    // reported like an absent one.
    if (!digest || digest->bytes != pin.bytes || digest->sha256 != pin.sha256) return std::nullopt;
    return found;
}

std::optional<std::filesystem::path> find_note_model() { return find_note_model(ResourceContext::from_process()); }

std::expected<std::filesystem::path, std::string> find_stem_model(const ResourceContext& context) {
    universal::ModelLookup lookup;
    for (const auto& root : resource_roots(context)) lookup.add_folder(root);
    auto found = universal::locate_model(lookup);
    // The lookup's own error is replaced by one fixed message, so callers get the same text
    // whatever the cause.
    if (!found) return std::unexpected(std::string(stem_model_missing_message));
    return *found;
}

std::expected<std::filesystem::path, std::string> find_stem_model() {
    return find_stem_model(ResourceContext::from_process());
}

// The two files count only as a pair: if either does not resolve, the folder is passed over. The
// path returned is the plain name inside the folder, not the result of resolve_path, so a user
// must resolve it again, as session_from_model_path does.
std::optional<std::filesystem::path> probe_chord_model_files(const std::filesystem::path& folder) {
    const auto log_cqt = folder / "btc-170-log-cqt.onnx";
    if (!PackedModel::resolve_path(log_cqt) || !PackedModel::resolve_path(folder / "btc-170-cqt.onnx")) {
        return std::nullopt;
    }
    return log_cqt;
}

std::optional<std::filesystem::path> find_chord_model_dir(const std::filesystem::path& root) {
    for (const char* folder : {"models/btc-170", "btc-170"}) {
        if (auto found = probe_chord_model_files(root / folder)) return found;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_chord_model(const ResourceContext& context) {
    for (const auto& root : resource_roots(context)) {
        if (auto found = find_chord_model_dir(root)) return found;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_chord_model() { return find_chord_model(ResourceContext::from_process()); }

ResourceStatus status(const ResourceContext& context) {
    // A model the build has no identity for is never looked for: no file could be used.
    const auto presence = [&](Model model, auto&& found) {
        if (!context.pins.in_build(model)) return ModelPresence::NotInBuild;
        return found() ? ModelPresence::Present : ModelPresence::Missing;
    };
    // These two models have no file search here, so presence depends on the build alone: the
    // answer is Present or NotInBuild, not Missing.
    const auto carried = [] { return true; };
    ResourceStatus result;
    result.onnxRuntime = find_onnx_runtime(context).has_value();
    result.basicPitch = presence(Model::NoteModel, [&] { return find_note_model(context).has_value(); });
    result.htdemucs6s = presence(Model::StemModel, [&] { return find_stem_model(context).has_value(); });
    result.btc170 = presence(Model::ChordModel, [&] { return find_chord_model(context).has_value(); });
    result.pianoModel = presence(Model::PianoModel, carried);
    result.soundEvents = presence(Model::SoundEvents, carried);
    return result;
}

ResourceStatus status() { return status(ResourceContext::from_process()); }

}  // namespace velmora::resources
