/*
 * Gives the exact tests a GMP rational that frees itself, and a check that an enclosure has finite
 * ends and holds such a value, ends included.
 */
#pragma once

#include <cmath>

#include <gmp.h>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::synth::testing {

// A small owner of one GMP rational.
struct Q {
    mpq_t v;
    Q() { mpq_init(v); }
    explicit Q(double d) : Q() { mpq_set_d(v, d); }
    // A copied mpq_t would share its storage and be cleared twice.
    Q(const Q&) = delete;
    Q& operator=(const Q&) = delete;
    ~Q() { mpq_clear(v); }
};

inline bool contains(dsp::Enclosure e, const Q& q) {
    const Q lo(e.lower), hi(e.upper);
    return std::isfinite(e.lower) && std::isfinite(e.upper) && mpq_cmp(lo.v, q.v) <= 0 && mpq_cmp(q.v, hi.v) <= 0;
}

}  // namespace velmora::synth::testing
