/*
 * Checks what the application hands to the window system: the options of its main window, with the
 * header of the embedded icon, and the parent window of its file dialogs. For the dialogs, a
 * recording desktop service is wrapped by parented(), and the test reads which request came
 * through the wrapper.
 */
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/frame_driver.hpp"

namespace velmora::app {
namespace {

// PNG stores numbers with the high byte first: 0, 0, 1, 0 is 256. Each byte is widened before its
// shift, since a byte shifted by 24 as a signed int could overflow.
std::uint32_t big_endian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(WindowOptions, TitleSizesApplicationIdAndIcon) {
    const window::WindowOptions o = build_native_options();
    EXPECT_EQ(o.title, "Velmora");
    EXPECT_EQ(o.inner_size, (gui::Vec2{1440.0f, 900.0f}));
    EXPECT_EQ(o.min_inner_size, (gui::Vec2{990.0f, 690.0f}));
    EXPECT_EQ(o.app_id, "com.corvelsoftware.velmora");
    // The embedded icon is a square RGBA PNG whose header the decoder accepts.
    const std::vector<std::uint8_t>& png = o.icon_png;
    // 33 bytes are the signature (8) and the whole IHDR chunk (25), so every read below stays in
    // bounds.
    ASSERT_GT(png.size(), 33u);
    constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(std::memcmp(png.data(), signature.data(), signature.size()), 0);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    // Width starts at 16, after the signature, chunk length and chunk type; height follows at 20.
    const std::uint32_t width = big_endian(png.data() + 16);
    EXPECT_EQ(width, big_endian(png.data() + 20));
    EXPECT_GE(width, 32u);
    EXPECT_LE(width, 1024u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // RGBA
}

struct RecordingDesktop final : window::DesktopServices {
    std::vector<window::FileDialogRequest> requests;
    std::expected<void, window::DesktopError> open_web_page(std::string_view) override { return {}; }
    std::expected<void, window::DesktopError> reveal_file(const std::filesystem::path&) override { return {}; }
    std::expected<std::optional<std::filesystem::path>, window::DesktopError> pick_file(
        const window::FileDialogRequest& request) override {
        requests.push_back(request);
        return std::optional<std::filesystem::path>{"/tmp/picked.wav"};
    }
    std::optional<window::ColorScheme> color_scheme() override { return window::ColorScheme::Dark; }
};

TEST(FileDialogParent, TheWindowIdReachesEveryDialog) {
    for (const std::optional<std::uint64_t> id : {std::optional<std::uint64_t>{0x3a00007}, std::optional<std::uint64_t>{}}) {
        auto inner = std::make_unique<RecordingDesktop>();
        // Taken before the move; it stays usable while services owns the wrapped object.
        RecordingDesktop* seen = inner.get();
        const auto services = file_dialog::parented(std::move(inner), {id});
        window::FileDialogRequest request;
        request.title = "Open";
        const auto picked = services->pick_file(request);
        ASSERT_TRUE(picked);
        EXPECT_EQ(*picked, std::optional<std::filesystem::path>{"/tmp/picked.wav"});
        ASSERT_EQ(seen->requests.size(), 1u);
        // An absent id has to arrive as absent, not as window 0.
        EXPECT_EQ(seen->requests[0].parent_x11_window, id);
        EXPECT_EQ(seen->requests[0].title, "Open");
        EXPECT_EQ(services->color_scheme(), window::ColorScheme::Dark);
    }
    // With no desktop service to wrap, the result is null too, so callers can still test for it.
    EXPECT_EQ(file_dialog::parented(nullptr, {42}), nullptr);
}

TEST(FileDialogParent, SetParentLeavesAnUnknownWindowOut) {
    window::FileDialogRequest request;
    file_dialog::set_parent(request, {});
    EXPECT_FALSE(request.parent_x11_window);
    file_dialog::set_parent(request, {77});
    EXPECT_EQ(request.parent_x11_window, 77u);
}

}  // namespace
}  // namespace velmora::app
