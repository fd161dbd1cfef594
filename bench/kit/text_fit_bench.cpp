// `text::fit_with_ellipsis` on 200-character Latin and CJK names over the kit's real fonts
// (the three UI font instances with the CJK fallback), into widths that keep about half of
// the text, and a text that fits whole. Reports the layouts each call made beside the
// log2(characters) + 2 the search is allowed. Layouts repeat across iterations, so after
// the first frame the fonts' layout cache answers most of them (as in a steady frame).

#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/vantle/text.hpp"

namespace {

using namespace velmora;

std::string repeat(std::string_view unit, std::size_t chars_per_unit, std::size_t chars) {
    std::string s;
    while (s.size() / unit.size() * chars_per_unit < chars) s += unit;
    return s;
}

void fit(benchmark::State& state, const std::string& text, std::size_t chars, float share) {
    gui::Context ctx;
    gui::install_default_fonts(ctx, fonts::default_gui_fonts());
    kit::fonts::install_roles(ctx);
    gui::Fonts& f = gui::fonts(ctx);
    const gui::FontId font = gui::FontId::proportional(13.0f);
    const float width = vantle::text::measure_width(f, text, font) * share;
    std::size_t layouts = 0;
    for (auto _ : state) {
        const auto fitted = vantle::text::fit_with_ellipsis(f, text, font, width);
        layouts = fitted.layouts;
        benchmark::DoNotOptimize(fitted.galley);
    }
    state.counters["layouts"] = static_cast<double>(layouts);
    state.counters["allowed"] = std::log2(static_cast<double>(chars)) + 2.0;
}

void BM_FitLatinHalf(benchmark::State& state) {
    fit(state, repeat("Etude in E minor, take ", 23, 200).substr(0, 200), 200, 0.5f);
}
void BM_FitCjkHalf(benchmark::State& state) {
    // 3 bytes per character.
    fit(state, repeat("\u7df4\u7fd2\u66f2\u30db\u77ed\u8abf", 6, 200).substr(0, 600), 200, 0.5f);
}
void BM_FitLatinWhole(benchmark::State& state) {
    fit(state, repeat("Etude in E minor, take ", 23, 200).substr(0, 200), 200, 1.0f);
}

BENCHMARK(BM_FitLatinHalf);
BENCHMARK(BM_FitCjkHalf);
BENCHMARK(BM_FitLatinWhole);

}  // namespace

BENCHMARK_MAIN();
