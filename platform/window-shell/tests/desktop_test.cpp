#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/recording_desktop_services.hpp"

namespace velmora::window {
namespace {

using Argv = std::vector<std::string>;

TEST(DesktopCommands, WebPagesAreHttpsAndOneArgument) {
    // Spaces, quotes and shell characters must arrive unchanged in a single argument.
    const std::string odd = "https://example.com/a b?q=\"x\";rm -rf ~&y='z'";
    EXPECT_EQ(open_web_page_command(odd), (Argv{"xdg-open", odd}));
    EXPECT_EQ(open_web_page_command("HTTPS://Example.com"), (Argv{"xdg-open", "HTTPS://Example.com"}));
    // Covers other schemes, https without a host, a leading dash that a program could take for an
    // option, a line break and the empty string.
    for (std::string_view refused : {"javascript:alert(1)", "file:///etc/passwd", "http://example.com", "https://",
                                     "https:///path", "-https://x", "ftp://x", "https://a\nb", ""}) {
        EXPECT_FALSE(open_web_page_command(refused)) << refused;
    }
}

TEST(DesktopCommands, RevealAndDialogVectors) {
    EXPECT_EQ(reveal_folder_command("/home/u/my songs/a;b.wav"), (Argv{"xdg-open", "/home/u/my songs"}));
    // The path is normalised before its parent is taken: /home/u/x/../a.wav becomes /home/u/a.wav,
    // whose folder is /home/u.
    EXPECT_EQ(reveal_folder_command("/home/u/x/../a.wav"), (Argv{"xdg-open", "/home/u"}));
    EXPECT_FALSE(reveal_folder_command("relative.wav"));
    // Escaping works on UTF-8 bytes, so é becomes the two escapes %C3%A9; the slashes stay as
    // separators.
    EXPECT_EQ(file_uri("/tmp/a b/é;#.wav"), "file:///tmp/a%20b/%C3%A9%3B%23.wav");

    FileDialogRequest open{FileDialogRequest::Mode::Open, "Open \"audio\"; now", {{"Audio", {"wav", "flac"}}}, {}, {}};
    EXPECT_EQ(zenity_file_command(open), (Argv{"zenity", "--file-selection", "--title=Open \"audio\"; now",
                                               "--file-filter=Audio | *.wav *.flac"}));
    // The suggested name and the folder are joined into one --filename argument, and $(song) stays
    // literal text.
    FileDialogRequest save{FileDialogRequest::Mode::Save, "Save", {{"MIDI", {"mid"}}}, "My $(song).mid", "/home/u/docs"};
    EXPECT_EQ(zenity_file_command(save),
              (Argv{"zenity", "--file-selection", "--title=Save", "--save", "--confirm-overwrite",
                    "--filename=/home/u/docs/My $(song).mid", "--file-filter=MIDI | *.mid"}));
    // A dialog modal to the application window names it by its X11 id.
    save.parent_x11_window = 0x3a00007;
    // The same id is written in two bases: zenity gets it in decimal, 0x3a00007 = 60817415, while
    // the portal string below has it in hex without the 0x.
    EXPECT_EQ(zenity_file_command(save),
              (Argv{"zenity", "--file-selection", "--title=Save", "--save", "--confirm-overwrite", "--attach=60817415",
                    "--filename=/home/u/docs/My $(song).mid", "--file-filter=MIDI | *.mid"}));
    EXPECT_EQ(portal_parent_window(0x3a00007), "x11:3a00007");
    EXPECT_EQ(portal_parent_window(std::nullopt), "");
    EXPECT_EQ(gsettings_color_scheme_command(),
              (Argv{"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}));
}

TEST(DesktopCommands, ColorSchemeAnswers) {
    // gsettings prints the value in single quotes with a line break after it; the parser accepts
    // it with or without that break.
    EXPECT_EQ(parse_gsettings_color_scheme("'prefer-dark'\n"), ColorScheme::Dark);
    EXPECT_EQ(parse_gsettings_color_scheme("'prefer-light'"), ColorScheme::Light);
    EXPECT_EQ(parse_gsettings_color_scheme("'default'\n"), std::nullopt);
    EXPECT_EQ(parse_gsettings_color_scheme(""), std::nullopt);
    // 0 means no preference, and a number outside the known ones, such as 3, is treated the same
    // way rather than as an error.
    EXPECT_EQ(portal_color_scheme(0), std::nullopt);
    EXPECT_EQ(portal_color_scheme(1), ColorScheme::Dark);
    EXPECT_EQ(portal_color_scheme(2), ColorScheme::Light);
    EXPECT_EQ(portal_color_scheme(3), std::nullopt);
}

// A bus whose services are all absent or all answer.
class FakeBus : public DesktopBus {
public:
    explicit FakeBus(bool present) : present_(present) {}
    std::expected<void, DesktopError> show_items(const std::vector<std::string>& uris) override {
        // Recorded before the presence check, so an absent service still shows what it was asked.
        shown = uris;
        if (!present_) return std::unexpected(DesktopError{"no file manager"});
        return {};
    }
    std::expected<std::uint32_t, DesktopError> read_color_scheme() override {
        if (!present_) return std::unexpected(DesktopError{"no portal"});
        // The portal's number for dark, which the test below expects back as ColorScheme::Dark.
        return 1u;
    }
    std::expected<std::optional<std::filesystem::path>, DesktopError> file_chooser(const FileDialogRequest&) override {
        if (!present_) return std::unexpected(DesktopError{"no portal"});
        return std::optional<std::filesystem::path>{"/picked/by portal.wav"};
    }
    std::vector<std::string> shown;

private:
    bool present_;
};

// Stands in for running programs: keeps each argument vector and returns the current answer. The
// returned function holds a pointer to this object, so the object must outlive the services using
// it. The answer is read at each call, so a test can change it between calls.
struct RecordingRunner {
    std::vector<Argv> runs;
    CommandResult answer;
    CommandRunner runner() {
        return [this](const Argv& argv, bool) -> std::expected<CommandResult, DesktopError> {
            runs.push_back(argv);
            return answer;
        };
    }
};

TEST(DesktopServicesFallback, BusFirstThenPrograms) {
    RecordingRunner with_bus_runs;
    auto bus = std::make_unique<FakeBus>(true);
    // Taken before the bus is moved away; it is for use only while with_bus is alive.
    FakeBus* bus_view = bus.get();
    auto with_bus = make_desktop_services(std::move(bus), with_bus_runs.runner());
    EXPECT_TRUE(with_bus->reveal_file("/tmp/a b.wav"));
    EXPECT_EQ(bus_view->shown, (Argv{"file:///tmp/a%20b.wav"}));
    EXPECT_EQ(with_bus->color_scheme(), ColorScheme::Dark);
    EXPECT_EQ(with_bus->pick_file({}).value(), std::filesystem::path("/picked/by portal.wav"));
    // When the bus answers, no program may be started.
    EXPECT_TRUE(with_bus_runs.runs.empty());

    RecordingRunner runs;
    runs.answer = {0, "'prefer-light'\n"};
    auto without = make_desktop_services(std::make_unique<FakeBus>(false), runs.runner());
    EXPECT_TRUE(without->reveal_file("/tmp/a b.wav"));
    EXPECT_EQ(without->color_scheme(), ColorScheme::Light);
    EXPECT_TRUE(without->open_web_page("https://example.com/x"));
    // The refused address must not reach the runner, which is why three runs are expected below
    // after four calls.
    EXPECT_FALSE(without->open_web_page("javascript:alert(1)"));
    ASSERT_EQ(runs.runs.size(), 3u);
    // The fallback opens the containing folder, whereas the bus was given the file itself.
    EXPECT_EQ(runs.runs[0], (Argv{"xdg-open", "/tmp"}));
    EXPECT_EQ(runs.runs[1], gsettings_color_scheme_command());
    EXPECT_EQ(runs.runs[2], (Argv{"xdg-open", "https://example.com/x"}));

    runs.answer = {1, "'default'\n"};
    EXPECT_EQ(without->color_scheme(), std::nullopt) << "gsettings failing gives no report";
}

// Without a portal the dialog is zenity's, found on PATH and given its arguments unchanged.
TEST(DesktopServicesFallback, FakeZenityOnPath) {
    testing::TempDir dir;
    const auto log = dir.file("args");
    {
        std::ofstream script(dir.file("zenity"));
        // The script writes each argument it receives on a line of its own to the log, then prints
        // a fixed path as the user's choice and ends with status 0.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
               << "'\nif [ \"$2\" = --cancel-me ]; then exit 1; fi\necho '/home/u/picked song.mid'\n";
    }
    // A search along PATH only runs files with execute permission.
    std::filesystem::permissions(dir.file("zenity"), std::filesystem::perms::owner_all);
    const char* old_path = ::getenv("PATH");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);

    // With no bus at all, the dialog has to go through a real child process.
    auto services = make_desktop_services(nullptr, spawn_runner());
    FileDialogRequest request{FileDialogRequest::Mode::Open, "Open; \"x\" $(y)", {{"MIDI", {"mid", "midi"}}}, {}, {}};
    // PATH is put back right after this call, before an ASSERT can leave the test early with the
    // change in place.
    auto picked = services->pick_file(request);
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(picked) << picked.error().detail;
    // The line break that echo adds must not end up in the path.
    EXPECT_EQ(picked->value(), std::filesystem::path("/home/u/picked song.mid"));
    std::ifstream in(log);
    Argv seen;
    for (std::string line; std::getline(in, line);) seen.push_back(line);
    Argv expected = zenity_file_command(request);
    // "$@" in the script leaves out the program name, so it is dropped here before comparing.
    expected.erase(expected.begin());
    EXPECT_EQ(seen, expected);
}

TEST(RecordingServices, RecordsAndAnswersFromItsScript) {
    RecordingDesktopServices fake;
    fake.queue_dialog_answer("/a.wav");
    fake.set_color_scheme(ColorScheme::Dark);
    EXPECT_EQ(fake.pick_file({FileDialogRequest::Mode::Open, "Open", {}, {}, {}}).value(), std::filesystem::path("/a.wav"));
    // The single queued answer was used by the call above, so this dialog counts as cancelled,
    // which is a success holding no path.
    EXPECT_EQ(fake.pick_file({}).value(), std::nullopt) << "no answer left cancels";
    EXPECT_TRUE(fake.reveal_file("/x/y.wav"));
    EXPECT_FALSE(fake.open_web_page("file:///etc/passwd"));
    EXPECT_EQ(fake.color_scheme(), ColorScheme::Dark);
    // Two dialogs, one reveal, one refused web page and one colour query: the refusal is counted
    // as well.
    ASSERT_EQ(fake.calls().size(), 5u);
    EXPECT_EQ(fake.calls()[0].request->title, "Open");
    EXPECT_EQ(fake.calls()[2].kind, RecordingDesktopServices::Call::Kind::RevealFile);
    EXPECT_EQ(fake.calls()[2].argument, "/x/y.wav");
    // From here on the same kind of call that succeeded above returns the set error.
    fake.set_failure(DesktopError{"gone"});
    EXPECT_FALSE(fake.reveal_file("/x"));
}

}  // namespace
}  // namespace velmora::window
