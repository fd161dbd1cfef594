/*
 * Prepares the open and save dialogs and turns the user's answer into an open action, a chosen
 * path or a running writer job. Opening is a single call that builds the request, shows the dialog
 * and tags the path with a recording mode. Saving goes in steps: a request is built from name,
 * folder and target, pick_path shows it and works out which file will really be written, and
 * start_writer hands that file to a worker. No state is kept between calls; session, language and
 * desktop services are passed in.
 */
#include "velmora/app/views/workspace/file_dialogs.hpp"

#include <array>
#include <system_error>

#include "velmora/base/utf8.hpp"

namespace velmora::app {
namespace {

const std::vector<std::string> kAudioExtensions = {"wav", "flac", "mp3", "ogg", "m4a", "aac", "aiff", "aif"};

// Decodes one UTF-8 sequence at `i`; a byte that begins no well-formed sequence counts as one
// code point of its own, so no byte after it is taken into it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    if (const auto scalar = base::utf8::decode(text.substr(i))) {
        i += scalar->length;
        return scalar->value;
    }
    // The caller keeps `i` below the text's size. The cast holds a stray byte such as 0x85 at that
    // value, where a signed char would widen to a huge code point.
    return static_cast<unsigned char>(text[i++]);
}

}  // namespace

namespace file_menu {

window::FileDialogRequest open_request(OpenKind kind, kit::i18n::Language language) {
    window::FileDialogRequest request;
    request.mode = window::FileDialogRequest::Mode::Open;
    switch (kind) {
        case OpenKind::Any: {
            request.title = product_text(language, "file.open_any");
            // Copied because the shared list is const: the eight audio extensions plus these three
            // make one filter of eleven.
            std::vector<std::string> all = kAudioExtensions;
            all.insert(all.end(), {"mid", "midi", "vmora"});
            request.filters.push_back({std::string(product_text(language, "file.supported")), all});
            break;
        }
        case OpenKind::Song:
            request.title = product_text(language, "file.open_song");
            request.filters.push_back({std::string(product_text(language, "file.audio")), kAudioExtensions});
            break;
        // Offers the same files as Song; the two differ in title here and in the mode that mode_of
        // gives the picked path.
        case OpenKind::Keyboard:
            request.title = product_text(language, "file.open_stem");
            request.filters.push_back({std::string(product_text(language, "file.audio")), kAudioExtensions});
            break;
        case OpenKind::Midi:
            request.title = product_text(language, "file.open_midi");
            request.filters.push_back({"MIDI", {"mid", "midi"}});
            break;
        case OpenKind::Bundle:
            request.title = product_text(language, "file.open_project");
            request.filters.push_back({std::string(product_text(language, "file.project")), {"vmora"}});
            break;
    }
    return request;
}

// Only the Song and Keyboard dialogs say what a recording holds, so the other kinds leave the mode
// unspecified.
RecordingMode mode_of(OpenKind kind) {
    switch (kind) {
        case OpenKind::Song: return RecordingMode::Song;
        case OpenKind::Keyboard: return RecordingMode::Keyboard;
        default: return RecordingMode::Unspecified;
    }
}

std::optional<action::Open> pick_file_to_open(OpenKind kind, kit::i18n::Language language,
                                              window::DesktopServices& desktop) {
    auto picked = desktop.pick_file(open_request(kind, language));
    // The answer has two layers, and an empty outer or inner value both end as nullopt, so the
    // caller cannot tell them apart.
    if (!picked || !*picked) return std::nullopt;
    return action::Open{**picked, mode_of(kind)};
}

}  // namespace file_menu

namespace save_dialog {

std::string_view extension(Target target) {
    switch (target) {
        case Target::Midi: return "mid";
        case Target::MusicXml: return "musicxml";
        case Target::Pdf: return "pdf";
        case Target::Project: return "vmora";
    }
    // Reached only when the value matches no enumerator.
    return "vmora";
}

std::string safe_title(std::string_view title, std::string_view fallback) {
    std::string out;
    std::size_t i = 0;
    while (i < title.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(title, i);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        const bool reserved = cp == '"' || cp == '*' || cp == '/' || cp == ':' || cp == '<' || cp == '>' ||
                              cp == '?' || cp == '\\' || cp == '|';
        if (control || reserved) {
            out.push_back('_');
        } else {
            // Copies the original bytes instead of encoding the code point again, so multi-byte
            // characters come through unchanged.
            out.append(title.substr(start, i - start));
        }
    }
    if (out.empty()) return std::string(fallback);
    return out;
}

// Tries the project's folder first, then that of the opened file, and skips one that no longer
// exists. Home is the last resort; it is returned unchecked and may be empty.
std::optional<std::filesystem::path> start_folder(const std::optional<std::filesystem::path>& project_path,
                                                  const std::optional<std::filesystem::path>& opened_path,
                                                  const std::optional<std::filesystem::path>& home) {
    for (const std::optional<std::filesystem::path>& file : {project_path, opened_path}) {
        if (!file || !file->has_parent_path()) continue;
        // With an error code, a folder that cannot be examined counts as missing instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_directory(file->parent_path(), ec)) return file->parent_path();
    }
    return home;
}

window::FileDialogRequest save_request(Target target, std::string_view name,
                                       const std::optional<std::filesystem::path>& folder,
                                       kit::i18n::Language language) {
    window::FileDialogRequest request;
    request.mode = window::FileDialogRequest::Mode::Save;
    request.title = product_text(language, "file.save_dialog");
    const std::string ext(extension(target));
    std::string filter;
    switch (target) {
        case Target::Midi: filter = "MIDI"; break;
        case Target::MusicXml: filter = "MusicXML"; break;
        case Target::Pdf: filter = "PDF"; break;
        case Target::Project: filter = product_text(language, "file.project"); break;
    }
    request.filters.push_back({filter, {ext}});
    // The extension is added after cleaning, so "A/B" saved as MIDI is proposed as "A_B.mid".
    request.default_name = safe_title(name, product_text(language, "file.untitled")) + "." + ext;
    request.start_folder = folder;
    return request;
}

std::filesystem::path written_path(const std::filesystem::path& chosen, Target target) {
    // The cast relies on Target and ExportKind using the same numbers for the export targets;
    // start_writer depends on this too.
    if (target != Target::Project) return engine::export_target(chosen, static_cast<engine::ExportKind>(target));
    std::filesystem::path path = chosen;
    path.replace_extension(std::filesystem::path(std::string(extension(target))));
    return path;
}

std::optional<Choice> pick_path(Target target, const std::optional<std::filesystem::path>& suggested,
                                const DialogStart& start, const engine::Session& session,
                                kit::i18n::Language language, window::DesktopServices& desktop) {
    // An export with no notes ends before a dialog appears, with the same nullopt as a cancelled
    // one.
    if (target != Target::Project && session.project().notes.empty()) return std::nullopt;
    // A project that already has a path is saved there without a dialog or a question about
    // replacing.
    if (target == Target::Project && suggested) return Choice{*suggested, *suggested, false};
    auto picked = desktop.pick_file(save_request(target, start.name, start.folder, language));
    if (!picked || !*picked) return std::nullopt;
    Choice choice{**picked, written_path(**picked, target), false};
    std::error_code ec;
    // The dialog knew only the chosen name. If "song.txt" becomes "song.vmora" and that file
    // exists, the user has not yet agreed to replace it, so the caller must ask. A failed
    // existence check counts as no file.
    choice.confirm_replace = choice.written != choice.chosen && std::filesystem::exists(choice.written, ec);
    return choice;
}

// Expects the written path from pick_path, not the chosen one, and keeps it beside the job so the
// running slot knows its file.
JobSlot::Running start_writer(Target target, const std::filesystem::path& written, const engine::Session& session,
                              project::Patch patch, bool show_chords) {
    if (target == Target::Project)
        return JobSlot::Save{engine::worker::start_save(written, session.project_arc(), session.recording(), patch),
                             written};
    return JobSlot::Export{engine::worker::start_export(written, session.project_arc(), patch,
                                                        static_cast<engine::ExportKind>(target), show_chords),
                           written};
}

}  // namespace save_dialog
}  // namespace velmora::app
