/*
 * Decides whether an envelope filter has nothing left ringing by testing filter states against
 * exact zero, skipping those that the listen, mix and protection settings rule out. A requested
 * value and its kept or smoothed counterpart must agree before a state is skipped.
 */
#include "velmora/fx/modulation/envelope_idle.hpp"

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

// A missing filter counts as not idle, and so does a NaN state, since NaN compares unequal to
// zero.
bool states_zero(const std::array<const TptSvf64*, 2>& filters) {
    for (const TptSvf64* f : filters)
        if (f == nullptr || f->ic1 != 0.0 || f->ic2 != 0.0) return false;
    return true;
}

}  // namespace

bool envelope_filter_is_idle(const EnvelopeIdleFields& f, double dry_wet, double listen, double protection) {
    if (f.sidechain == nullptr) dsp::detail::stop_broken("envelope filter idle test without a sidechain filter");
    const ToneFilter& s = *f.sidechain;
    const bool quiet = s.low_cut.state_left == 0.0 && s.low_cut.state_right == 0.0 && s.high_cut.state_left == 0.0 &&
                       s.high_cut.state_right == 0.0;
    const bool listening_off = listen == 0.0 && f.listen_current == 0.0 && f.listen_target == 0.0;
    const bool sidechain_done = listening_off || quiet;
    // With listening fully settled at 1 the sidechain states alone decide, whatever dry_wet is, so
    // this precedes the mix tests.
    if (listen == 1.0 && f.listen_current == 1.0 && f.listen_target == 1.0) return quiet;
    if (dry_wet == 0.0 && f.kept_dry_wet == 0.0) return sidechain_done;
    if (!states_zero(f.swept)) return false;
    if (protection == 0.0 && f.kept_protection == 0.0) return sidechain_done;
    return states_zero(f.protection) && sidechain_done;
}

}  // namespace velmora::fx
