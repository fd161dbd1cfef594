/*
 * Smooths parameter values toward their targets with one-pole steps, in one of three forms: float,
 * double, or a pair of doubles scaled by 2^512. The form is picked when the catalog is built, and
 * all rows share it, so the other operations dispatch on it. A new target leaves the current value
 * alone. Stepping advances the rows whose active bit is set and clears the bit once a row's state
 * stops changing, so a caller has to set the bit again after changing a target.
 */
#include "velmora/synth/modular/controls/smoother_storage.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <cmath>

#include "velmora/dsp/double_double.hpp"
#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

namespace dd = dsp::dd;

constexpr double scale_up = 0x1p512;
constexpr double scale_down = 0x1p-512;
// Float's largest value is near 2^128, so a scaled value stays near 2^640 at most, far below
// double's limit near 2^1024.
constexpr double f32_range = 3.4028234663852886e38;

bool in_f32_range(double v) { return std::isfinite(v) && std::fabs(v) <= f32_range; }

template <typename Rows>
Rows& rows_of(SmootherStorage::Rows& rows) {
    return std::get<Rows>(rows);
}

template <typename Value>
SmootherStorage::Rows make_rows(std::span<const ParameterSpec> specs, float sample_rate,
                                std::span<const Value> values, SmootherForm form) {
    if (values.size() != specs.size()) fatal("complete smoother catalog");
    switch (form) {
    case SmootherForm::Binary32: {
        std::vector<SmootherRow32> rows(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const float v = static_cast<float>(values[i]);
            rows[i] = {v, v, binary32_coefficient(sample_rate, specs[i].smoothing_ms)};
        }
        return rows;
    }
    case SmootherForm::Binary64: {
        std::vector<SmootherRow64> rows(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const OnePoleSmoother s = OnePoleSmoother::create(static_cast<double>(values[i]), specs[i].smoothing_ms, sample_rate);
            rows[i] = {s.current, s.target, s.coefficient};
        }
        return rows;
    }
    case SmootherForm::Compensated: break;
    }
    // Compensated rows start settled, with the scaled value in high and nothing in low. A value
    // outside float range is replaced by 0, not clamped.
    std::vector<SmootherRowCompensated> rows(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const double coefficient = OnePoleSmoother::create(0.0, specs[i].smoothing_ms, sample_rate).coefficient;
        const double v = static_cast<double>(values[i]);
        rows[i] = in_f32_range(v) ? SmootherRowCompensated{v * scale_up, 0.0, v, coefficient}
                                  : SmootherRowCompensated{0.0, 0.0, 0.0, coefficient};
    }
    return rows;
}

float step_row(SmootherRow32& row) { return step_binary32_row(row); }

double step_row(SmootherRow64& row) {
    // A coefficient of 1 assigns the target directly, so no rounding from the subtraction remains.
    if (row.coefficient == 1.0) {
        row.current = row.target;
    } else if (const double gap = row.target - row.current; std::isfinite(gap)) {
        row.current = row.coefficient * gap + row.current;
    } else {
        // The gap can overflow although both ends are finite, as with 1.5e308 and -1.5e308.
        // Weighting each end on its own keeps the result finite.
        row.current = row.target * row.coefficient + (1.0 - row.coefficient) * row.current;
    }
    return row.current;
}

// Computes the gap to the scaled target as a pair, multiplies it by the coefficient and adds it to
// the stored pair, so steps too small for a single double still count. The row settles on the
// exact target only after the pair has stopped moving.
double step_row(SmootherRowCompensated& row) {
    if (row.coefficient != 1.0) {
        // The stored pair is renormalised only when low holds something; with low at zero it
        // already is a valid pair.
        const dsp::DoubleDouble current = row.low == 0.0 ? dsp::DoubleDouble{row.high, 0.0} : dd::two_sum(row.high, row.low);
        const double s = row.target * scale_up;
        // s - (a + e) as a renormalised pair: both subtractions keep their errors.
        const dsp::DoubleDouble first = dd::two_sum(s, -current.hi);
        const dsp::DoubleDouble second = current.lo == 0.0 ? first : dd::two_sum(first.hi, -current.lo);
        const double errors = current.lo == 0.0 ? first.lo : first.lo + second.lo;
        const dsp::DoubleDouble gap = dd::two_sum(second.hi, errors);
        const double p = row.coefficient * gap.hi;
        // fma recovers the part of coefficient times gap.hi that rounding removed from p; the low
        // half of the gap adds its own share.
        const double pe = std::fma(row.coefficient, gap.hi, -p) + gap.lo * row.coefficient;
        const dsp::DoubleDouble moved = dd::add(dsp::DoubleDouble{row.high, row.low}, dsp::DoubleDouble{p, pe});
        const bool pair_changed = std::bit_cast<std::uint64_t>(moved.hi) != std::bit_cast<std::uint64_t>(row.high) ||
                                  std::bit_cast<std::uint64_t>(moved.lo) != std::bit_cast<std::uint64_t>(row.low);
        row.high = moved.hi;
        row.low = moved.lo;
        const double value = scaled_back(row.high, row.low);
        // While the pair still moves, or reads back as something other than the target, the
        // smoothed value is returned. Only an unchanged pair equal to the target falls through and
        // is replaced by the exact scaled target.
        if (pair_changed || !(value == row.target)) return value;
    }
    // The pair is left as it was for such a target, and also for one beyond float range.
    if (!std::isfinite(row.target)) return row.target;
    if (std::fabs(row.target) <= f32_range) {
        row.high = row.target * scale_up;
        row.low = 0.0;
    }
    return row.target;
}

template <typename T>
std::uint64_t bits_of(T v) {
    // Comparing bits instead of values lets a NaN count as unchanged and a switch between -0 and 0
    // count as a change.
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

// Advances one row and writes it; true when the row's state did not change.
template <typename Out>
bool advance_slot(SmootherStorage::Rows& rows, std::size_t slot, std::span<Out> out) {
    if (slot >= out.size()) fatal("smoother slot within the effective values");
    return std::visit(
        [&](auto& list) {
            if (slot >= list.size()) fatal("smoother slot within the catalog");
            auto& row = list[slot];
            using Row = std::decay_t<decltype(row)>;
            if constexpr (std::is_same_v<Row, SmootherRowCompensated>) {
                const double high = row.high;
                const double low = row.low;
                out[slot] = static_cast<Out>(step_row(row));
                // Both halves must match: low can still be moving while high stands still.
                return bits_of(high) == bits_of(row.high) && bits_of(low) == bits_of(row.low);
            } else {
                const auto before = row.current;
                out[slot] = static_cast<Out>(step_row(row));
                return bits_of(before) == bits_of(row.current);
            }
        },
        rows);
}

template <typename Out>
void step_active(SmootherStorage::Rows& rows, std::span<Out> out, ActiveSlots active) {
    // The loop walks a copy of the word, so clearing bits in the original does not disturb it.
    // Each pass drops the lowest set bit: 1100 becomes 1000, then 0.
    for (std::uint64_t pending = active.first; pending != 0; pending &= pending - 1) {
        const int bit = std::countr_zero(pending);
        if (advance_slot(rows, static_cast<std::size_t>(bit), out)) active.first &= ~(std::uint64_t{1} << bit);
    }
    for (std::uint64_t groups = active.summary; groups != 0; groups &= groups - 1) {
        const int group = std::countr_zero(groups);
        if (static_cast<std::size_t>(group) >= active.groups.size()) fatal("active group within the group words");
        std::uint64_t& word = active.groups[static_cast<std::size_t>(group)];
        for (std::uint64_t pending = word; pending != 0; pending &= pending - 1) {
            const int bit = std::countr_zero(pending);
            // Groups begin after the first 64 slots: group 0, bit 5 is slot 69.
            const std::size_t slot = 64 + 64 * static_cast<std::size_t>(group) + static_cast<std::size_t>(bit);
            if (advance_slot(rows, slot, out)) word &= ~(std::uint64_t{1} << bit);
        }
        // The summary bit goes only when the whole group is at rest; dropping it earlier would
        // strand the slots still moving.
        if (word == 0) active.summary &= ~(std::uint64_t{1} << group);
    }
}

template <typename Out>
void snap_rows(SmootherStorage::Rows& rows, std::span<Out> out) {
    std::visit(
        [&](auto& list) {
            // When the lengths differ, only slots present in both are snapped.
            const std::size_t n = std::min(list.size(), out.size());
            for (std::size_t i = 0; i < n; ++i) {
                auto& row = list[i];
                using Row = std::decay_t<decltype(row)>;
                if constexpr (std::is_same_v<Row, SmootherRowCompensated>) {
                    if (in_f32_range(row.target)) {
                        row.high = row.target * scale_up;
                        row.low = 0.0;
                        out[i] = static_cast<Out>(row.target);
                    } else {
                        // With a target outside float range the pair stays put and its present
                        // value is written out.
                        out[i] = static_cast<Out>(scaled_back(row.high, row.low));
                    }
                } else {
                    // A target that is not finite is ignored, and the row keeps its current value.
                    if (std::isfinite(row.target)) row.current = row.target;
                    out[i] = static_cast<Out>(row.current);
                }
            }
        },
        rows);
}

}  // namespace

float binary32_coefficient(float sample_rate, float time_ms) {
    const float frames = std::max(sample_rate, 1.0f) * (std::max(time_ms, 0.0f) / 1000.0f);
    // Written as a negated test so that NaN also lands here. A time of zero gives the full-step
    // coefficient 1, while 5 ms at 48000 is 240 frames and gives about 0.00416.
    if (!(frames > 0x1p-23f)) return 1.0f;
    return 1.0f - std::exp(-1.0f / frames);
}

// Removes the 2^512 scale and returns high + low as one double. Normal results need one exact
// multiplication. For subnormal results, adding and then scaling would round twice, so the bit
// pattern is built as an integer instead.
double scaled_back(double high, double low) {
    const double sum = high + low;
    // 2^-510 scaled down is 2^-1022, the smallest normal double. NaN also leaves here, before the
    // conversion to an integer.
    if (std::fabs(sum) > 0x1p-510 || sum != sum) return sum * scale_down;
    // (high + low) x 2^-1074 x 2^562: the subnormal's integer pattern, rounded once.
    const double h = high * 0x1p562;
    const double l = low * 0x1p562;
    double n = std::nearbyint(h);
    // What nearbyint dropped from h, together with the low part, decides whether n has to move by
    // one.
    const dsp::DoubleDouble rest = dd::two_sum(h - n, l);
    const bool odd = std::fmod(n, 2.0) != 0.0;
    // Ties go to the even neighbour: with a remainder of exactly 0.5, n = 3 becomes 4 and n = 2
    // stays. A nonzero rest.lo shows that hi only looks like a tie.
    if (rest.hi > 0.5 || (rest.hi == 0.5 && (rest.lo > 0.0 || (rest.lo == 0.0 && odd)))) {
        n += 1.0;
    } else if (rest.hi < -0.5 || (rest.hi == -0.5 && (rest.lo < 0.0 || (rest.lo == 0.0 && odd)))) {
        n -= 1.0;
    }
    // A result that rounds to zero keeps the sign of the sum.
    const bool negative = n < 0.0 || (n == 0.0 && std::signbit(sum));
    // A subnormal double's bits count units of 2^-1074, so n = 5 is simply pattern 5. The upper
    // limit, n = 2^52, is the pattern of 2^-1022, so the range joins the normal numbers without a
    // gap.
    const std::uint64_t pattern = static_cast<std::uint64_t>(std::fabs(n)) | (negative ? std::uint64_t{1} << 63 : 0);
    return std::bit_cast<double>(pattern);
}

SmootherStorage SmootherStorage::build_catalog(std::span<const ParameterSpec> specs, float sample_rate,
                                               std::span<const float> values, SmootherForm form) {
    SmootherStorage storage;
    storage.rows_ = make_rows(specs, sample_rate, values, form);
    return storage;
}

SmootherStorage SmootherStorage::build_catalog(std::span<const ParameterSpec> specs, float sample_rate,
                                               std::span<const double> values, SmootherForm form) {
    SmootherStorage storage;
    storage.rows_ = make_rows(specs, sample_rate, values, form);
    return storage;
}

std::size_t SmootherStorage::size() const {
    return std::visit([](const auto& list) { return list.size(); }, rows_);
}

void SmootherStorage::step_binary64(std::span<double> out, ActiveSlots active) { step_active(rows_, out, active); }
void SmootherStorage::step_binary32(std::span<float> out, ActiveSlots active) { step_active(rows_, out, active); }
void SmootherStorage::snap_binary32(std::span<float> out) { snap_rows(rows_, out); }
void SmootherStorage::snap_binary64(std::span<double> out) { snap_rows(rows_, out); }

// Changes only the target and returns the current value with the target now in force. A value that
// is not finite is dropped, so the returned target may be the old one.
SmootherValues SmootherStorage::set_target(std::size_t slot, ParameterValue value) {
    if (slot >= size()) fatal("smoother slot within the catalog");
    const double v = value.as_f64();
    switch (form()) {
    case SmootherForm::Binary32: {
        // A double is refused here instead of being narrowed silently.
        if (value.is_binary64()) fatal("binary32 smoother target precision");
        SmootherRow32& row = rows_of<std::vector<SmootherRow32>>(rows_)[slot];
        if (std::isfinite(v)) row.target = value.as_f32();
        return {row.current, row.target};
    }
    case SmootherForm::Binary64: {
        SmootherRow64& row = rows_of<std::vector<SmootherRow64>>(rows_)[slot];
        if (std::isfinite(v)) row.target = v;
        return {row.current, row.target};
    }
    case SmootherForm::Compensated: break;
    }
    SmootherRowCompensated& row = rows_of<std::vector<SmootherRowCompensated>>(rows_)[slot];
    // This form also drops finite targets beyond float range, which keeps the scaling in step_row
    // within double's range.
    if (in_f32_range(v)) row.target = v;
    return {scaled_back(row.high, row.low), row.target};
}

float SmootherStorage::target_f32(std::size_t slot) const {
    if (slot >= size()) fatal("smoother slot within the catalog");
    return std::visit([slot](const auto& list) { return static_cast<float>(list[slot].target); }, rows_);
}

double SmootherStorage::target_f64(std::size_t slot) const {
    if (slot >= size()) fatal("smoother slot within the catalog");
    return std::visit([slot](const auto& list) { return static_cast<double>(list[slot].target); }, rows_);
}

void SmootherStorage::copy_checkpoint(SmootherStorage& twin, const SmootherStorage& live) {
    // This check must come first: get_if yields null for a different row type, and the result is
    // dereferenced at once below.
    if (twin.form() != live.form()) {
        fatal(live.form() == SmootherForm::Compensated ? "checkpoint target precision" : "checkpoint construction precision");
    }
    std::visit(
        [&twin](const auto& list) {
            auto& into = *std::get_if<std::decay_t<decltype(list)>>(&twin.rows_);
            if (into.size() != list.size()) fatal("checkpoint smoother rows must match in length");
            // Rows are copied in place, coefficients included, so the twin's vector keeps its
            // storage.
            std::copy(list.begin(), list.end(), into.begin());
        },
        live.rows_);
}

}  // namespace velmora::synth::modular
