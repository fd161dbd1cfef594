// Text layout of 20- to 200-character Latin and CJK strings, warm (an equal layout from
// the frame's cache) and cold (shaped and broken again; glyphs already in the atlas),
// beside Dear ImGui's ImFont::CalcTextSizeA with a baked atlas, which does no shaping.
// Also the glyph atlas after laying out 3,000 distinct CJK, Cyrillic and Latin
// characters at 11, 12.5 and 22 points, beside ImGui's atlas baked for the same set.

#include <cfloat>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "velmora/base/utf8.hpp"
#include "velmora/gui/fonts.hpp"

namespace {

using namespace velmora::gui;

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr float kSize = 13.0f;

FontData load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return FontData::from_owned(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// `n` characters of a sample text, repeated as needed.
std::string sample(bool cjk, int n) {
    // UTF-32 lets the loop index whole characters, while the result is UTF-8. The CJK sample has
    // 32 characters, so n = 50 takes all of them plus the first 18 again, which makes 150 bytes at
    // 3 bytes each.
    const std::u32string latin = U"The quick brown fox jumps over the lazy dog while Hamburg sleeps. ";
    const std::u32string han = U"日本語のテキストと简体中文字符を並べて表示する試験用の文章です。";
    const std::u32string& src = cjk ? han : latin;
    std::string out;
    for (int i = 0; i < n; ++i) velmora::base::utf8::append(out, src[static_cast<std::size_t>(i) % src.size()]);
    return out;
}

FontDefinitions sans_and_cjk() {
    FontDefinitions d;
    d.font_data["sans"] = load(kSans);
    d.font_data["cjk"] = load(kCjk);
    // Both faces sit in one family, so one FontId serves Latin and CJK text. No monospace family
    // is defined; the benchmarks ask only for the proportional one.
    d.families[std::string(kProportional)] = {"sans", "cjk"};
    return d;
}

// One instance for the warm and cold benchmarks, so font loading stays out of their loops and the
// atlas carries over from run to run.
Fonts& our_fonts() {
    static Fonts fonts(sans_and_cjk());
    return fonts;
}

// ImGui with DejaVu Sans and the common simplified Chinese and Japanese ranges of Noto
// Sans CJK merged in, baked at the benchmark's size.
ImFont* imgui_font() {
    // Set up on the first call only. The context stays alive afterwards, because the returned font
    // belongs to its atlas.
    static ImFont* font = [] {
        ImGui::CreateContext();
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ImFont* f = atlas->AddFontFromFileTTF(kSans, kSize);
        ImFontConfig merge;
        // Merging adds glyphs to the font added just before, so the sans face has to come first;
        // the one ImFont then covers both scripts.
        merge.MergeMode = true;
        ImFontGlyphRangesBuilder b;
        b.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
        b.AddRanges(atlas->GetGlyphRangesJapanese());
        // The atlas keeps only a pointer to the ranges and reads them when it is built, so they
        // must outlive the AddFontFromFileTTF call.
        static ImVector<ImWchar> ranges;
        b.BuildRanges(&ranges);
        atlas->AddFontFromFileTTF(kCjk, kSize, &merge, ranges.Data);
        unsigned char* px = nullptr;
        int w = 0;
        int h = 0;
        atlas->GetTexDataAsAlpha8(&px, &w, &h);
        return f;
    }();
    return font;
}

// Six runs: range(0) selects the script and range(1) the number of characters.
void args(benchmark::internal::Benchmark* b) {
    for (int cjk : {0, 1})
        for (int n : {20, 50, 200}) b->Args({cjk, n});
}

void label(benchmark::State& state) {
    state.SetLabel(std::string(state.range(0) ? "CJK " : "Latin ") + std::to_string(state.range(1)) + " chars");
}

void BM_LayoutWarm(benchmark::State& state) {
    const std::string text = sample(state.range(0) != 0, static_cast<int>(state.range(1)));
    Fonts& fonts = our_fonts();
    const FontId font = FontId::proportional(kSize);
    // Fills the cache before timing starts, so the loop measures finding an equal layout and not
    // making one.
    fonts.layout_no_wrap(text, font);
    for (auto _ : state) benchmark::DoNotOptimize(fonts.layout_no_wrap(text, font)->size());
    label(state);
}
BENCHMARK(BM_LayoutWarm)->Apply(args);

void BM_LayoutCold(benchmark::State& state) {
    const std::string text = sample(state.range(0) != 0, static_cast<int>(state.range(1)));
    Fonts& fonts = our_fonts();
    const FontId font = FontId::proportional(kSize);
    // Puts the glyphs into the atlas first, so the loop pays for shaping and line breaking but not
    // for drawing glyphs. The end_frame calls inside the loop are timed too.
    fonts.layout_no_wrap(text, font);
    for (auto _ : state) {
        // Two frame ends drop the cached layout; the atlas keeps its glyphs.
        fonts.end_frame();
        fonts.end_frame();
        benchmark::DoNotOptimize(fonts.layout_no_wrap(text, font)->size());
    }
    label(state);
}
BENCHMARK(BM_LayoutCold)->Apply(args);

void BM_ImGuiCalcTextSize(benchmark::State& state) {
    const std::string text = sample(state.range(0) != 0, static_cast<int>(state.range(1)));
    // Baked at kSize, the same size that is passed to CalcTextSizeA, so the advances need no
    // scaling. The wrap width of 0 turns wrapping off.
    ImFont* font = imgui_font();
    for (auto _ : state)
        benchmark::DoNotOptimize(font->CalcTextSizeA(kSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()));
    label(state);
}
BENCHMARK(BM_ImGuiCalcTextSize)->Apply(args);

// 2,400 CJK ideographs, 300 Cyrillic and 300 Latin letters.
std::vector<char32_t> distinct_characters() {
    std::vector<char32_t> out;
    // Each loop runs until the running total is reached. This one takes the 94 characters from
    // 0x21 to 0x7E, skips 0x7F to 0xA0, and ends at 0x16E with 300; the next ends at 0x52B and the
    // last at 0x575F.
    for (char32_t c = 0x21; out.size() < 300; ++c)
        if (c < 0x7F || c >= 0xA1) out.push_back(c);
    for (char32_t c = 0x400; out.size() < 600; ++c) out.push_back(c);
    for (char32_t c = 0x4E00; out.size() < 3000; ++c) out.push_back(c);
    return out;
}

const float kAtlasSizes[] = {11.0f, 12.5f, 22.0f};

void BM_AtlasAfter3000Characters(benchmark::State& state) {
    const std::vector<char32_t> chars = distinct_characters();
    AtlasStats stats;
    for (auto _ : state) {
        // A new instance each round, not our_fonts(), so that the atlas holds these characters and
        // nothing from other benchmarks.
        Fonts fonts(sans_and_cjk());
        for (float size : kAtlasSizes)
            for (std::size_t i = 0; i < chars.size(); i += 50) {
                // Lines of 50 characters make 60 layouts per size and 180 in all; the min() guards
                // a last line that is shorter.
                std::string line;
                for (std::size_t k = i; k < std::min(chars.size(), i + 50); ++k) velmora::base::utf8::append(line, chars[k]);
                benchmark::DoNotOptimize(fonts.layout_no_wrap(line, FontId::proportional(size)));
            }
        // Copied out here because `fonts` is destroyed at the end of the round.
        stats = fonts.atlas_stats();
    }
    state.counters["atlas_w"] = stats.width;
    state.counters["atlas_h"] = stats.height;
    state.counters["glyphs"] = static_cast<double>(stats.glyphs);
    state.counters["cpu_MiB"] = static_cast<double>(stats.cpu_bytes) / (1024.0 * 1024.0);
    // Counts one byte per texel: 2048 by 1024 would be 2 MiB. The cast comes first, so the product
    // is computed in double.
    state.counters["gpu_MiB_after_upload"] = static_cast<double>(stats.width) * stats.height / (1024.0 * 1024.0);
}
// The sizes are the result here and not the time, so one round is enough.
BENCHMARK(BM_AtlasAfter3000Characters)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImGuiAtlasFor3000Characters(benchmark::State& state) {
    const std::vector<char32_t> chars = distinct_characters();
    int w = 0;
    int h = 0;
    for (auto _ : state) {
        ImFontAtlas atlas;
        ImFontGlyphRangesBuilder b;
        // ImWchar may be only 16 bits wide; the highest character in the set, 0x575F, fits.
        for (char32_t c : chars) b.AddChar(static_cast<ImWchar>(c));
        ImVector<ImWchar> ranges;
        b.BuildRanges(&ranges);
        // ImGui bakes each size separately, so every size gets its own sans font with the CJK face
        // merged into it. `ranges` has to stay alive until GetTexDataAsAlpha8 builds the atlas
        // below.
        for (float size : kAtlasSizes) {
            atlas.AddFontFromFileTTF(kSans, size, nullptr, ranges.Data);
            ImFontConfig merge;
            merge.MergeMode = true;
            atlas.AddFontFromFileTTF(kCjk, size, &merge, ranges.Data);
        }
        unsigned char* px = nullptr;
        atlas.GetTexDataAsAlpha8(&px, &w, &h);
    }
    state.counters["atlas_w"] = w;
    state.counters["atlas_h"] = h;
    state.counters["alpha8_MiB"] = static_cast<double>(w) * h / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImGuiAtlasFor3000Characters)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
