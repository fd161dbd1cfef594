#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/base/utf8.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/pdf/document_writer.hpp"
#include "velmora/pdf/text_font.hpp"

namespace {
using namespace velmora;

// A 196-character CJK title (spread over the unified ideographs) and chords with four more
// characters beyond ASCII: 200 characters for the subset besides printable ASCII.
struct Score {
    std::string title;
    std::vector<std::string> chords{"Cmaj7", "F\xe2\x99\xaf" "m7\xe2\x99\xad" "5", "B\xe2\x99\xad" "9",
                                    "G/B", "\xe5\x92\x8c\xe5\xbc\xa6"};
    Score() {
        for (int k = 0; k < 196; ++k) base::utf8::append(title, static_cast<char32_t>(0x4E00 + 97 * k));
    }
};

const Score& score() {
    static const Score s;
    return s;
}

std::set<char32_t> required_characters() {
    std::set<char32_t> required;
    for (char32_t c = 32; c <= 126; ++c) required.insert(c);
    pdf::collect_text_characters(required, score().title);
    for (const auto& c : score().chords) pdf::collect_text_characters(required, c);
    return required;
}

// First use in a process: the font search (fontconfig, reading the collection) and the subset.
void BM_TextFontFirstUse(benchmark::State& state) {
    const auto required = required_characters();
    for (auto _ : state) {
        const fonts::FontFile cjk = fonts::find_cjk_font();
        auto font = pdf::subset_text_font(required, cjk.bytes, cjk.face_index);
        if (!font) state.SkipWithError("no CJK font or a character is missing");
        benchmark::DoNotOptimize(font);
    }
    state.counters["chars"] = static_cast<double>(required.size() - 95);
}
BENCHMARK(BM_TextFontFirstUse)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every later export: the font bytes are already in memory.
void BM_TextFontAfterFirstUse(benchmark::State& state) {
    fonts::cjk_fallback_font();
    std::size_t program = 0;
    for (auto _ : state) {
        auto font = pdf::prepare_text_font(score().title, score().chords);
        if (!font) state.SkipWithError("no CJK font or a character is missing");
        program = font ? font->program.size() : 0;
        benchmark::DoNotOptimize(font);
    }
    state.counters["program_bytes"] = static_cast<double>(program);
}
BENCHMARK(BM_TextFontAfterFirstUse)->Unit(benchmark::kMillisecond);

// Writing a one-page document with that font: compression of the program dominates.
void BM_WriteOnePage(benchmark::State& state) {
    const auto font = pdf::prepare_text_font(score().title, score().chords);
    if (!font) {
        state.SkipWithError("no CJK font");
        return;
    }
    pdf::PageCanvas canvas{{}, font, nullptr};
    canvas.text(score().title, 40, 60, 14);
    for (float y = 100; y < 300; y += 1) canvas.line(38, y, 557.28f, y, 0.52f);
    const std::vector<std::vector<pdf::ContentOp>> pages{canvas.take_page()};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto pdf_bytes = pdf::write_document(score().title, font.get(), pages);
        bytes = pdf_bytes ? pdf_bytes->size() : 0;
        benchmark::DoNotOptimize(pdf_bytes);
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteOnePage)->Unit(benchmark::kMillisecond);

}  // namespace
