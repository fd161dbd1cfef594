/*
 * Builds and shows the status bar at the window's edge: a message on one side and grid, speed and
 * zoom on the other. The message comes from the first source that has text, in the order of
 * running job, sound render, status line, key of the piece and a general ready text. The text
 * functions only read the context and the view state, so they can be called without drawing
 * anything.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/status_bar.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/score/spelled_pitch.hpp"

namespace velmora::app::status_bar {
namespace {

using kit::i18n::Language;

// Indexed by the stage number of a job or render, so the order matters: stage 3 reads
// status.harmony.
constexpr std::array<std::string_view, 6> kStageKeys{"status.opening", "status.isolate", "status.notes",
                                                     "status.harmony", "status.preparing", "status.writing"};
constexpr std::string_view kJoin = " \u00b7 ";

// Lets key_text reject a pattern with no slot for the pitch, which would otherwise show a key
// without its name.
bool has_pitch_placeholder(std::string_view text) {
    for (const kit::i18n::TemplateSegment& s : kit::i18n::parse_template(text))
        if (s.kind == kit::i18n::TemplateSegment::Kind::Placeholder && s.name == "pitch") return true;
    return false;
}

// Without a transport, or with a rate that is not finite, the text shows 1.00. Two decimals are
// written first and the language's decimal sign is applied afterwards.
std::string speed_text(const ViewContext& vc, Language language) {
    const double rate = vc.transport != nullptr ? vc.transport->state().speed : 1.0;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", std::isfinite(rate) ? rate : 1.0);
    return kit::i18n::localize_decimal(language, text) + "\u00d7";
}

}  // namespace

std::optional<std::string> key_text(const project::Project& project, Language language) {
    if (!project.key) return std::nullopt;
    const project::TonalKey& key = *project.key;
    // Moves the tonic into the octave from 60 to 71, so 14 becomes 62. The key is passed along so
    // that the note is spelled as that key writes it.
    const score::SpelledPitch spelled = score::spell_pitch(static_cast<std::uint8_t>(key.tonic % 12 + 60), key);
    static constexpr std::string_view kLetters = "ABCDEFG";
    // The remainder keeps the index inside the seven letters whatever value the letter has.
    std::string name(1, kLetters[static_cast<std::size_t>(spelled.letter) % kLetters.size()]);
    if (spelled.accidental > 0) name += "\u266f";
    if (spelled.accidental < 0) name += "\u266d";
    const std::string_view pattern = product_text(language, key.minor ? "key.minor" : "key.major");
    if (!has_pitch_placeholder(pattern)) return std::nullopt;
    const kit::i18n::PlaceholderArg arg{"pitch", name};
    return kit::i18n::format_text(pattern, std::span(&arg, 1));
}

// An unknown stage gives an empty text, which texts takes as a sign to try the next source. A
// fraction of exactly 0 shows the stage name alone; 0.426 adds 43 percent.
std::string stage_text(const JobView& job, Language language) {
    if (job.stage >= kStageKeys.size()) return {};
    std::string text = std::string(product_text(language, kStageKeys[job.stage]));
    if (job.fraction != 0.0f) {
        const double percent = std::round(static_cast<double>(job.fraction) * 100.0);
        text += kJoin;
        text += kit::i18n::format_percent(language, kit::saturating_cast<std::uint32_t>(percent));
    }
    return text;
}

// Each fallback runs only while the message is still empty, so the order of these blocks is the
// order of priority. An empty text from the job or the status line therefore does not blank the
// bar.
Texts texts(const ViewContext& vc, const ViewState& view) {
    const Language language = view.language;
    Texts out;
    if (vc.job) out.main = stage_text(*vc.job, language);
    // The sound render after an open or an edit shows its progress too.
    if (out.main.empty() && vc.transport != nullptr)
        if (const auto render = vc.transport->render_progress())
            out.main = stage_text(JobView{render->first, render->second, false}, language);
    if (out.main.empty() && vc.status != nullptr) out.main = vc.status->text(language);
    if (out.main.empty()) {
        std::optional<std::string> key;
        if (vc.session != nullptr) key = key_text(vc.session->project(), language);
        const bool recording = vc.session != nullptr && vc.session->has_recording();
        out.main = key ? *key : std::string(product_text(language, recording ? "status.audio" : "status.ready"));
    }
    // Without a session the bar shows sixteenths, as the toolbar's grid select does.
    const project::Grid grid = vc.session != nullptr ? vc.session->project().grid : project::Grid::Sixteenth;
    out.detail = std::string(toolbar::grid_label(grid));
    out.detail += kJoin;
    out.detail += speed_text(vc, language);
    out.detail += kJoin;
    // The zoom the staff view is drawn at: a stored value outside the steps reads as the nearest end.
    out.detail += kit::i18n::format_percent(language, std::clamp<std::uint16_t>(view.score_zoom, 550, 2400) / 10u);
    return out;
}

void show(gui::Context& ctx, const ViewContext& vc, const ViewState& view) {
    const Texts t = texts(vc, view);
    kit::StatusBar bar;
    bar.id = gui::WidgetId::from_key("velm-status");
    bar.message = t.main;
    bar.right_text = t.detail;
    // An error colours the bar only while no job runs, since the message then shows the job's
    // progress.
    bar.kind = vc.status != nullptr && vc.status->kind == StatusLine::Kind::Error && !vc.job ? 4 : 0;
    kit::StatusBar::show(bar, ctx);
}

}  // namespace velmora::app::status_bar
