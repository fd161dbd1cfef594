/*
 * Checks that decode_icon_png turns PNG bytes into RGBA pixels, and that bad input gives no icon
 * and a single log line. The fixture makes real PNG bytes by writing an image to a temporary file
 * and reading it back, and gathers the decoder's messages in a list the tests inspect.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/window_icon.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::window {
namespace {

class WindowIcon : public testing::TempDirTest {
protected:
    // Each call overwrites the same icon.png, so the bytes are returned in memory and earlier
    // results stay valid.
    std::vector<std::uint8_t> png_of(const gui::RgbaImage& image) {
        const auto path = temp.file("icon.png");
        EXPECT_TRUE(gui::write_png(image, path));
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Messages add up over calls; a test that counts them per call has to clear the list first.
    std::optional<gui::RgbaImage> decode(const std::vector<std::uint8_t>& bytes) {
        return decode_icon_png(bytes, [&](std::string_view line) { logged.emplace_back(line); });
    }
    std::vector<std::string> logged;
};

TEST_F(WindowIcon, DecodesPngBytesIntoRgba) {
    gui::RgbaImage image{3, 2, {}};
    // Red and alpha differ per pixel, so swapped pixels or channels show up: pixel 0 is 0, 7, 200,
    // 255 and pixel 5 is 200, 7, 200, 250.
    for (int i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {std::uint8_t(40 * i), 7, 200, std::uint8_t(255 - i)});
    const auto icon = decode(png_of(image));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 3);
    EXPECT_EQ(icon->height, 2);
    EXPECT_EQ(icon->pixels, image.pixels);
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(decode({}));
    EXPECT_TRUE(logged.empty()) << "no bytes means no icon, without a complaint";
}

TEST_F(WindowIcon, BrokenOrHugeImagesGiveNoIconAndOneLoggedLine) {
    gui::RgbaImage small{4, 4, std::vector<std::uint8_t>(64, 128)};
    const std::vector<std::uint8_t> good = png_of(small);
    std::vector<std::uint8_t> corrupt_data = good;
    // A PNG ends with a 12-byte IEND chunk, preceded by the 4-byte checksum of the chunk before
    // it, so with image data last the byte 20 from the end lies inside that data and the header
    // stays intact.
    corrupt_data[corrupt_data.size() - 20] ^= 0xff;
    // One pixel over the limit in width and a single row high, so the side length is what gets it
    // refused and not the amount of data.
    gui::RgbaImage wide{kMaxIconSide + 1, 1, std::vector<std::uint8_t>(4 * (kMaxIconSide + 1), 9)};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const Case cases[] = {
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "not a readable PNG"},
        {"the signature only", {good.begin(), good.begin() + 8}, "not a readable PNG"},
        {"cut short", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "not a readable PNG"},
        {"a damaged image stream", corrupt_data, "not a readable PNG"},
        {"wider than an icon", png_of(wide), "larger than 1024"},
    };
    for (const Case& c : cases) {
        logged.clear();
        EXPECT_FALSE(decode(c.bytes)) << c.what;
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_NE(logged[0].find("window: no icon"), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find(c.says), std::string::npos) << c.what << ": " << logged[0];
    }
}

}  // namespace
}  // namespace velmora::window
