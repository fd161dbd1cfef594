/*
 * Keeps one shared dialog per gui context in the context's memory and turns the outcome of a
 * background job into the dialog's next state. A finished job ends in post_result, which writes
 * state and open flag in a single modify call and requests the repaint last, so the frame it wakes
 * finds the new state.
 */
#include "velmora/update/update_dialog.hpp"

#include <utility>

#include "velmora/gui/context.hpp"
#include "velmora/gui/repaint.hpp"

namespace velmora::update {
namespace {

using Handle = std::shared_ptr<UpdateDialog>;

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// clang 16 does not deduce aggregate template arguments without a guide.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

gui::WidgetId UpdateDialog::registry_id() {
    static const gui::WidgetId id = gui::WidgetId::from_key("velmora.update.dialog");
    return id;
}

// The handle is empty until register_in has run, so callers test it before use.
Handle UpdateDialog::find(const gui::Context& context) {
    return context.memory().get_or_default<Handle>(registry_id());
}

Handle UpdateDialog::register_in(gui::Context& context, DialogFields fields) {
    // One read-change-write, so two callers never register two dialogs.
    return context.memory().with<Handle>(registry_id(), [&](Handle& slot) {
        // The fields are consumed only when the slot is empty; a later call gets the existing
        // dialog and its own fields are ignored.
        if (!slot) slot = std::make_shared<UpdateDialog>(std::move(fields));
        return slot;
    });
}

std::optional<std::filesystem::path> UpdateDialog::take_prefs_set_aside(const gui::Context& ctx) {
    const Handle dialog = find(ctx);
    if (!dialog) return std::nullopt;
    // The exchange empties the field while reading it, so the path is handed out once and a second
    // call gets nullopt.
    return dialog->modify([](DialogFields& f) { return std::exchange(f.prefs_set_aside, std::nullopt); });
}

// The plain lambdas win over the generic one for Nothing and Error; the generic one moves through
// the alternatives that both variants share.
UpdateState state_after(WorkerOutcome outcome) {
    return std::visit(Overload{
                          [](worker_outcome::Nothing) -> UpdateState { return update_state::Idle{}; },
                          [](worker_outcome::Error& e) -> UpdateState { return update_state::Failed{std::move(e.text)}; },
                          [](auto& same) -> UpdateState { return std::move(same); },
                      },
                      outcome);
}

void UpdateDialog::post_result(const Handle& dialog, gui::RepaintSignal& repaint, WorkerOutcome outcome,
                               bool automatic) {
    if (std::holds_alternative<update_state::UpToDate>(outcome)) {
        const auto [product, pending] =
            dialog->modify([](DialogFields& f) { return std::pair{f.product, f.prefs.pending}; });
        // The file operation runs outside the lock; its failure is dropped.
        if (pending) {
            if (auto cleared = prefs::clear_pending(product, *pending)) {
                // After a failed clear the old mark stays in f.prefs, so the next up-to-date
                // result tries again.
                dialog->modify([&](DialogFields& f) { f.prefs = std::move(*cleared); });
            }
        }
    }
    const bool found = std::holds_alternative<update_state::Available>(outcome);
    UpdateState next = state_after(std::move(outcome));
    dialog->modify([&](DialogFields& f) {
        // A check started by hand never opens the dialog here, nor does an automatic one whose
        // setting was switched off while it ran.
        if (automatic && f.prefs.automatic && found) f.open = true;
        f.state = std::move(next);
    });
    repaint.request();
}

}  // namespace velmora::update
