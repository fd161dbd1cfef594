/*
 * Reduces an offset expression to one number, where a term is its offset plus its amount times a
 * signal lane. The three laws differ in rounding: evaluate adds in plain binary64,
 * evaluate_compensated also carries the error lost by the additions, and evaluate_exact
 * accumulates in double-double and skips the binary32 narrowing of amount and offset.
 */
#include <cmath>

#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

namespace dd = dsp::dd;

template <typename Lane>
double lane_value(const OffsetTerm& term, std::span<const Lane> lanes) {
    if (term.source >= lanes.size()) fatal("offset source within the signal lanes");
    return static_cast<double>(lanes[term.source]);
}

// Amount and offset go through binary32 whatever precision the patch stored them in.
template <typename Lane>
double narrow_term(const OffsetTerm& term, std::span<const Lane> lanes) {
    const double x = lane_value(term, lanes);
    return static_cast<double>(term.offset.as_f32()) + static_cast<double>(term.amount.as_f32()) * x;
}

template <typename Lane>
double evaluate_narrow(const OffsetExpression& expression, std::span<const Lane> lanes) {
    if (!expression.is_sum()) return narrow_term(expression.terms().front(), lanes);
    // Negative zero is the true neutral start: from +0.0, a sum of only -0.0 terms would come out
    // as +0.0.
    double sum = -0.0;
    for (const OffsetTerm& term : expression.terms()) sum = sum + narrow_term(term, lanes);
    return sum;
}

}  // namespace

double OffsetLaw::evaluate(const OffsetExpression& expression, std::span<const float> lanes) {
    return evaluate_narrow(expression, lanes);
}

double OffsetLaw::evaluate(const OffsetExpression& expression, std::span<const double> lanes) {
    return evaluate_narrow(expression, lanes);
}

double OffsetLaw::evaluate_compensated(const OffsetExpression& expression, std::span<const double> lanes) {
    const std::vector<OffsetTerm>& terms = expression.terms();
    if (terms.empty()) return 0.0;
    double sum = narrow_term(terms.front(), lanes);
    // An expression that is not a sum uses its first term alone.
    if (!expression.is_sum()) return sum;
    double error = 0.0;
    for (std::size_t i = 1; i < terms.size(); ++i) {
        // two_sum yields the rounded sum and the part lost. For terms 2^60, 1 and -2^60 the 1 is
        // lost from sum but kept in error, so the result is 1 instead of 0.
        const dsp::DoubleDouble s = dd::two_sum(sum, narrow_term(terms[i], lanes));
        sum = s.hi;
        error = dd::two_sum(error, s.lo).hi;
    }
    // Skipping a zero error keeps a sum of -0.0 negative.
    return error == 0.0 ? sum : sum + error;
}

dsp::DoubleDouble OffsetLaw::evaluate_exact(const OffsetExpression& expression, std::span<const double> lanes) {
    dsp::DoubleDouble acc{0.0, 0.0};
    for (const OffsetTerm& term : expression.terms()) {
        const double x = lane_value(term, lanes);
        const double amount = term.amount.as_f64();
        const double p = x * amount;
        // The fused multiply-add recovers the rounding error of the product.
        const double error = x != 0.0 && amount != 0.0 ? std::fma(x, amount, -p) : 0.0;
        acc = dd::accumulate(acc, {p, error});
        acc = dd::accumulate(acc, {term.offset.as_f64(), 0.0});
    }
    return acc;
}

}  // namespace velmora::synth::modular
