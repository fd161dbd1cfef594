/*
 * Checks the group clears of delay lines and filters, and the rule that decides when an envelope
 * filter has nothing left to sound. The clear tests fill the state with noise, clear it while
 * counting allocations, then look at the state directly: samples and integrators must be zero,
 * while storage and tuning stay. The idle test sets single filter states by hand and compares the
 * decision with a table, so no audio is needed for it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/modulation/envelope_idle.hpp"

namespace velmora::fx {
namespace {

TEST(DelayLineGroups, ClearingZeroesEveryLineOnceAndAgain) {
    std::vector<DelayLine> first, second;
    // The lines hold 37, 38 and three times 11 samples. Writing 50 values to each is more than the
    // longest can hold, so old content is overwritten before the clear.
    for (int i = 0; i < 2; ++i) first.push_back(DelayLine::zeroed(37 + static_cast<std::uint64_t>(i)));
    for (int i = 0; i < 3; ++i) second.push_back(DelayLine::zeroed(11));
    for (auto* group : {&first, &second})
        for (DelayLine& line : *group)
            for (const double x : probe::noise(50, 4)) line.write(static_cast<float>(x));
    // The second clear works on lines that are already zero, and the empty group in the middle
    // must be accepted. Neither call may allocate.
    const auto count = probe::allocations_during([&] {
        DelayLine::clear_groups({first, {}, second});
        DelayLine::clear_groups({first, {}, second});
    });
    EXPECT_EQ(count, 0u);
    for (auto* group : {&first, &second}) {
        for (const DelayLine& line : *group) {
            EXPECT_EQ(line.history.nonzero, 0u);
            EXPECT_EQ(line.position, 0u);
            for (const float s : line.history.samples) ASSERT_EQ(s, 0.0f);
        }
    }
    EXPECT_EQ(first[1].history.length(), 38u) << "the storage stays";
}

TEST(TptSvfGroups, ClearingKeepsCoefficientsBitForBitAndZeroesStates) {
    std::array<TptSvf64, 2> pair{TptSvf64::create(48000.0f), TptSvf64::create(48000.0f)};
    std::array<std::array<TptSvf64, 4>, 2> blocks{};
    for (auto& block : blocks) block.fill(TptSvf64::create(48000.0f));
    // These pointers refer to the elements of pair and blocks, so both arrays must stay in place
    // while all is in use.
    std::vector<TptSvf64*> all{&pair[0], &pair[1]};
    for (auto& block : blocks)
        for (TptSvf64& f : block) all.push_back(&f);
    double hz = 150.0;
    for (TptSvf64* f : all) {
        // The cutoff grows by 1.3 per section, from 195 Hz for the first to about 2068 Hz for the
        // tenth, so every section has its own coefficients and a mix-up between sections would
        // show.
        f->set_cutoff_q(hz *= 1.3, 0.7);
        for (const double x : probe::noise(200, 8)) f->process(x);
    }
    std::vector<TptSvf64> before;
    // Copies are taken after the noise and before the clear, so they hold the tuning together with
    // the used states.
    for (TptSvf64* f : all) before.push_back(*f);
    const auto count = probe::allocations_during([&] { TptSvf64::clear_groups({pair}, blocks); });
    EXPECT_EQ(count, 0u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->ic1, 0.0);
        EXPECT_EQ(all[i]->ic2, 0.0);
        TptSvf64 expected = before[i];
        expected.ic1 = expected.ic2 = 0.0;
        // Compares the whole object, so a coefficient that was recomputed with a different last
        // bit fails. It has to come before the process calls below, which change the states of
        // both filters.
        EXPECT_EQ(std::memcmp(&expected, all[i], sizeof(TptSvf64)), 0) << "section " << i;
        // The next sample starts from zero states with the same tuning.
        EXPECT_EQ(all[i]->process(0.25).low, expected.process(0.25).low);
    }
}

// Stub envelope filter state: each filter either rings (a non-zero state) or is silent.
struct Stub {
    TptSvf64 swept[2]{};
    TptSvf64 protection[2]{};
    ToneFilter sidechain{};

    // Hands out pointers to this object's own filters, so the Stub must outlive the returned
    // fields.
    EnvelopeIdleFields fields(double kept_dry_wet, double kept_protection, double listen_current,
                              double listen_target) const {
        return {kept_dry_wet, kept_protection, {&swept[0], &swept[1]}, {&protection[0], &protection[1]},
                &sidechain, listen_current, listen_target};
    }
};

TEST(EnvelopeFilterIdle, DecisionTable) {
    struct Case {
        const char* what;
        double dry_wet, kept_dry_wet, listen, listen_current, listen_target, protection, kept_protection;
        bool swept_ring, protection_ring, sidechain_ring;
        bool idle;
    };
    // A filter counts only while it can be heard. Full, settled listen leaves just the sidechain;
    // a dry/wet or protection of zero drops its filters, but only once the kept value is zero too.
    // The sidechain matters as long as listen, or its smoother, is above zero.
    const Case cases[] = {
        {"listen on, sidechain quiet, filters ring", 0.5, 0.5, 1, 1, 1, 0.3, 0.3, true, true, false, true},
        {"listen on, sidechain rings", 0.5, 0.5, 1, 1, 1, 0.3, 0.3, false, false, true, false},
        {"listen gliding to on", 0.5, 0.5, 1, 0.9, 1, 0.3, 0.3, false, false, true, false},
        {"dry/wet 0, listen off, swept ring", 0, 0, 0, 0, 0, 0.3, 0.3, true, true, true, true},
        {"dry/wet 0, listening part, sidechain rings", 0, 0, 0.5, 0.5, 0.5, 0, 0, true, false, true, false},
        {"dry/wet 0, listening part, sidechain quiet", 0, 0, 0.5, 0.5, 0.5, 0, 0, true, false, false, true},
        {"dry/wet kept 0.5, swept ring", 0, 0.5, 0, 0, 0, 0, 0, true, false, false, false},
        {"protection 0, protection filters ring", 0.5, 0.5, 0, 0, 0, 0, 0, false, true, true, true},
        {"protection kept, protection filters ring", 0.5, 0.5, 0, 0, 0, 0, 0.3, false, true, false, false},
        {"protection on, all quiet", 0.5, 0.5, 0, 0, 0, 0.3, 0.3, false, false, false, true},
        {"listening part, sidechain rings", 0.5, 0.5, 0.5, 0.5, 0.5, 0.3, 0.3, false, false, true, false},
        {"listen smoother not yet off", 0.5, 0.5, 0, 0.01, 0, 0.3, 0.3, false, false, true, false},
    };
    for (const Case& c : cases) {
        Stub s;
        // The rings are tiny and sit in different states, one of them negative, so a decision that
        // used a threshold or ignored the sign would fail.
        if (c.swept_ring) s.swept[1].ic2 = 1e-9;
        if (c.protection_ring) s.protection[0].ic1 = -3e-12;
        if (c.sidechain_ring) s.sidechain.high_cut.state_right = 2e-20;
        const auto f = s.fields(c.kept_dry_wet, c.kept_protection, c.listen_current, c.listen_target);
        EXPECT_EQ(envelope_filter_is_idle(f, c.dry_wet, c.listen, c.protection), c.idle) << c.what;
    }
    Stub negative_zero;
    negative_zero.protection[1].ic1 = -0.0;
    EXPECT_TRUE(envelope_filter_is_idle(negative_zero.fields(0.5, 0.5, 0, 0), 0.5, 0, 0.3)) << "−0.0 counts as zero";
}

}  // namespace
}  // namespace velmora::fx
