// The GUI gallery: every scene of the GUI core (and of the kits that add theirs), headless
// into a PNG or in the real window.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/base/atomic_file.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/gallery/scenes.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/window/headless_shell.hpp"
#include "velmora/window/window_shell.hpp"

namespace {

using namespace velmora;

// The parsed command line, read-only once main has filled it. An empty png or a11y_dump means the
// option was not given: main rejects that for png in a headless run, and AccessDump takes it as
// nothing to write.
struct Args {
    bool window = false;
    bool dark = false;
    std::string scene = "all";
    std::string png;
    std::string a11y_dump;
    // The kit's active language (a locale name) for scenes that do not pick their own.
    std::optional<kit::i18n::Language> language;
    // Points for the shell's window and, in the headless run, also the size of the canvas. A
    // --size value must lie within 64 to 8192 on both sides.
    int width = 1440;
    int height = 900;
};

// Returns the exit status for a bad command line, so that main can end with "return usage();".
int usage() {
    std::fprintf(stderr,
                 "usage: gui-gallery (--headless --png FILE | --window) [--theme light|dark] [--scene NAME|all] "
                 "[--size WxH] [--a11y-dump FILE] [--language LOCALE]\n");
    return 2;
}

// The presented accessibility nodes, one a line: role, label, value, rectangle in points
// (x y width height) and state bits, tab-separated. Rewritten whole (through a sibling and
// a rename, so a reader never sees half a file) whenever it changes.
class AccessDump {
public:
    explicit AccessDump(std::string path) : path_(std::move(path)) {}

    // Builds the whole text first and compares it with what was last written, so an unchanged
    // frame touches no file. A failure leaves written_ as it was, so the next call tries again.
    // written_ starts empty: no file appears until the tree has its first node.
    void update(const gui::AccessTree& tree) {
        if (path_.empty()) return;
        text_.clear();
        for (const gui::AccessNode& n : tree.nodes()) {
            // Coordinates are rounded to whole points, so 10.4 is written as 10. snprintf cuts an
            // overlong text at the buffer's end instead of running past it.
            char rect[96];
            std::snprintf(rect, sizeof rect, "%.0f %.0f %.0f %.0f\t%u", n.rect.min.x, n.rect.min.y, n.rect.width(),
                          n.rect.height(), n.state);
            text_.append(gui::access_role_name(n.role)).append("\t").append(one_line(n.label)).append("\t");
            text_.append(one_line(n.value)).append("\t").append(rect).append("\n");
        }
        if (text_ == written_) return;
        // The temporary file sits beside the target because a rename cannot cross file systems.
        const std::string tmp = path_ + ".tmp";
        // O_TRUNC clears what an interrupted run may have left under this name.
        const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            std::fprintf(stderr, "gui-gallery: cannot write %s\n", tmp.c_str());
            return;
        }
        // A picture file for a script: the folder's flush is not waited for.
        const auto replaced = base::write_atomically(out, tmp, path_, text_, {.sync_folder = false});
        // A failed rename concerns the target, so this message names path_ and the system's
        // reason; a failure in another step is reported below against the temporary file.
        if (!replaced && replaced.error().step == base::ReplaceStep::Rename) {
            std::fprintf(stderr, "gui-gallery: cannot write %s: %s\n", path_.c_str(),
                         base::system_error_text(replaced.error().error).c_str());
            return;
        }
        if (!replaced) {
            std::fprintf(stderr, "gui-gallery: cannot write %s\n", tmp.c_str());
            return;
        }
        // Only reached after a successful replace. Swapping avoids a copy, and the old text that
        // lands in text_ is cleared by the next update.
        written_.swap(text_);
    }

private:
    // Tabs and line breaks become spaces, so a label cannot add a column or a row to the dump: a
    // tab between "a" and "b" gives "a b".
    static std::string one_line(std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        return out;
    }

    std::string path_;
    std::string text_;
    std::string written_;
};

// A primary click at the centre of the first button with this label, and the frames that
// let what it opens settle.
void click_button(window::HeadlessShell& shell, const gui::Context::Ui& ui, std::string_view label) {
    // The button is found through the accessibility tree, so frames must have run before this
    // call. When the shown scene has no such button, nothing is sent and no frame runs.
    const gui::AccessNode* node = shell.context().accessibility().find(gui::AccessRole::Button, label);
    if (node == nullptr) return;
    const gui::Vec2 at = node->rect.center();
    // The pointer arrives before the press, and press and release share one point, so the three
    // events together make a click on the button.
    shell.event(gui::PointerMovedEvent{at});
    shell.event(gui::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}});
    shell.event(gui::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}});
    for (int i = 0; i < 3; ++i) shell.frame(ui);
}

void apply_theme(gui::Context& ctx, bool dark) { velmora::gallery::apply_gallery_style(ctx, dark); }

// Lets the scenes settle, sends the input the picture needs, then renders the last frame's shapes
// into the PNG. Returns 1 when the canvas cannot be made or the PNG cannot be written; a missing
// weight axis only prints a message and the run goes on.
int run_headless(const Args& a) {
    window::HeadlessShell shell(window::WindowOptions{"Velmora gallery",
                                                      {static_cast<float>(a.width), static_cast<float>(a.height)},
                                                      {400.0f, 300.0f}, "velmora-gallery", {}});
    gui::Context& ctx = shell.context();
    if (!velmora::gallery::install_gallery_fonts(ctx)) std::fprintf(stderr, "gui-gallery: the UI font has no weight axis\n");
    apply_theme(ctx, a.dark);
    auto canvas = gui::OffscreenCanvas::create(a.width, a.height);
    if (!canvas) {
        std::fprintf(stderr, "gui-gallery: %s\n", gui::message(canvas.error()).c_str());
        return 1;
    }
    gui::Fonts& fonts = gui::fonts(ctx);
    fonts.attach_gl();
    AccessDump dump(a.a11y_dump);
    // Run by every shell.frame below. The language is stored before the scenes are built, so they
    // see it in the same frame, and the dump is taken after them.
    auto ui = [&](gui::Context& c) {
        if (a.language) kit::i18n::store_active_language(c, *a.language);
        velmora::gallery::gallery_frame(c, a.scene);
        dump.update(c.accessibility());
    };
    // Frames for sizes measured in one frame to be used in the next and for entrances to
    // settle (0.4 s at the shell's 60 frames a second).
    for (int i = 0; i < 24; ++i) shell.frame(ui);
    // The picture shows a popup open and the editor composing with the input method.
    click_button(shell, ui, "Open menu");
    // Focus is asked for before the input-method events, so that the composition finds the editor
    // as its target. The id is the fixed one the editor scene gives its first field.
    gui::interaction(ctx).request_focus(velmora::gallery::editor_id());
    shell.event(gui::ImeEvent{gui::ImeEvent::Kind::Enabled, {}});
    // Preedit text is still being composed and not committed, so the picture shows it as a
    // composition in progress.
    shell.event(gui::ImeEvent{gui::ImeEvent::Kind::Preedit, "\u3074\u3042\u306e"});
    for (int i = 0; i < 2; ++i) shell.frame(ui);
    // Comes after the last frame, so that glyphs first needed there, such as the composed text,
    // are in the atlas before the canvas draws.
    fonts.upload_atlas();
    // These are pointers to lists held elsewhere, so no further frame should run between
    // collecting them and rendering.
    std::vector<const gui::ShapeList*> lists;
    gui::paint_layers(ctx).in_paint_order(lists);
    const gui::RgbaImage image = (*canvas)->render(lists, 1.0f, gui::style(ctx)->visuals.panel_fill);
    if (auto written = gui::write_png(image, a.png); !written) {
        std::fprintf(stderr, "gui-gallery: %s\n", gui::message(written.error()).c_str());
        return 1;
    }
    return 0;
}

// The same setup as the headless run, but the shell drives the frames and no input is made up. The
// png argument is not read here. Returns 1 when the window cannot be opened, else 0 once run
// returns.
int run_window(const Args& a) {
    // Declared before the shell and therefore destroyed after it, so the pointer given to open
    // stays valid for the shell's whole life.
    window::MemoryStorage storage;
    window::WindowOptions options{"Velmora gallery",
                                  {static_cast<float>(a.width), static_cast<float>(a.height)},
                                  {640.0f, 480.0f}, "velmora-gallery", {}};
    auto shell = window::WindowShell::open(options, &storage);
    if (!shell) {
        std::fprintf(stderr, "gui-gallery: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    gui::Context& ctx = (*shell)->context();
    if (!velmora::gallery::install_gallery_fonts(ctx)) std::fprintf(stderr, "gui-gallery: the UI font has no weight axis\n");
    apply_theme(ctx, a.dark);
    AccessDump dump(a.a11y_dump);
    (*shell)->run(
        [&](gui::Context& c) {
            if (a.language) kit::i18n::store_active_language(c, *a.language);
            velmora::gallery::gallery_frame(c, a.scene);
            dump.update(c.accessibility());
        },
                  [](gui::Context& c) { return gui::style(c)->visuals.panel_fill; });
    return 0;
}

}  // namespace

// Exit status is 0 on success, 1 when a run fails and 2 for a bad command line or an unknown
// scene. Options may come in any order; of a repeated one with a value, the last counts.
int main(int argc, char** argv) {
    Args a;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the following argument and advances i, so the loop does not read it as an option;
        // null when there is none. It does not look at the text: "--scene --window" asks for a
        // scene called "--window".
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--window") {
            a.window = true;
        } else if (arg == "--theme") {
            const char* v = value();
            // The null test must come first, since building a string_view from a null pointer is
            // undefined.
            if (v == nullptr || (std::string_view(v) != "light" && std::string_view(v) != "dark")) return usage();
            a.dark = std::string_view(v) == "dark";
        } else if (arg == "--scene") {
            const char* v = value();
            if (v == nullptr) return usage();
            a.scene = v;
        } else if (arg == "--png") {
            const char* v = value();
            if (v == nullptr) return usage();
            a.png = v;
        } else if (arg == "--a11y-dump") {
            const char* v = value();
            if (v == nullptr) return usage();
            a.a11y_dump = v;
        } else if (arg == "--language") {
            const char* v = value();
            if (v == nullptr) return usage();
            const kit::i18n::Language parsed = kit::i18n::parse_locale(v);
            // NotSet is refused here, so a language present in Args is always a real one; without
            // the option the context's language is left alone.
            if (parsed == kit::i18n::Language::NotSet) return usage();
            a.language = parsed;
        } else if (arg == "--size") {
            const char* v = value();
            // Both numbers are needed: "800x600" gives 2, while "800" gives 1 and ends in usage.
            // sscanf writes straight into a, which does no harm because a rejected value ends the
            // program.
            if (v == nullptr || std::sscanf(v, "%dx%d", &a.width, &a.height) != 2 || a.width < 64 || a.height < 64 ||
                a.width > 8192 || a.height > 8192) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    // True when both modes or neither were given, so exactly one gets past this line.
    if (headless == a.window) return usage();
    if (headless && a.png.empty()) return usage();
    bool known = a.scene == "all";
    // The first call to scenes() fills the list, which needs no context, so a wrong name is caught
    // before a shell is created. "all" is a keyword of the gallery and is accepted without a scene
    // of that name.
    for (const auto& s : velmora::gallery::scenes()) known = known || s.name == a.scene;
    if (!known) {
        std::fprintf(stderr, "gui-gallery: no scene named %s\n", a.scene.c_str());
        return 2;
    }
    return headless ? run_headless(a) : run_window(a);
}
