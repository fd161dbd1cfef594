/*
 * Evaluates grain windows by age and keeps computed weights so that grains with equal windows can
 * share them. `make` fixes the parameters of a window, `lookup` turns it into a reader that
 * records which table it may use, and `weight` takes that reader for each age and chooses between
 * the prepared table, the memo and the direct formula. Memo entries carry the window id and age as
 * their key, so a slot last filled for another pair is noticed and recomputed.
 */
#include "velmora/synth/sample/grain_window.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

GrainWindow GrainWindow::make(std::uint8_t kind, float shape, float peak, std::uint64_t length) noexcept {
    GrainWindow w;
    // At least 2, so that `length - 1` in `value` neither wraps nor divides by zero.
    w.length = std::max<std::uint64_t>(length, 2);
    w.shape = shape;
    w.peak = peak;
    // The bell curve's height at both window edges, which `value` subtracts so that kind 2 meets
    // zero there.
    w.floor = std::exp(-0.5 / (w.shape * w.shape));
    w.shape_bits = std::bit_cast<std::uint32_t>(shape);
    w.peak_bits = std::bit_cast<std::uint32_t>(peak);
    w.kind = std::min<std::uint8_t>(kind, 3);
    return w;
}

// Comparing bits lets a NaN parameter match itself. `floor` follows from `shape` and needs no
// test.
bool GrainWindow::same_as(const GrainWindow& o) const noexcept {
    return length == o.length && shape_bits == o.shape_bits && peak_bits == o.peak_bits && kind == o.kind;
}

double GrainWindow::value(std::uint64_t age) const noexcept {
    if (age == 0 || age >= length - 1) return 0.0;
    const double x = static_cast<double>(age) / static_cast<double>(length - 1);
    // Bends time so that the peak falls at s = 0.5: with peak 0.25, x = 0.125 gives 0.25 and x =
    // 0.625 gives 0.75. As x is below 1 here, a peak of 1 takes the first branch and never divides
    // by zero.
    const double s = peak >= x ? x * 0.5 / peak : 0.5 + (x - peak) * 0.5 / (1.0 - peak);
    switch (kind) {
        case 0: {
            const double h = std::sin(std::numbers::pi * s);
            return h * h;
        }
        case 1:
            return 1.0 - std::fabs(2.0 * s - 1.0);
        case 2: {
            const double z = (2.0 * s - 1.0) / shape;
            return (std::exp(-0.5 * z * z) - floor) / (1.0 - floor);
        }
        default: {
            const double m = s != s ? 1.0 - s : std::min(s, 1.0 - s);
            // `shape` is the share of the window spent in both tapers together: at 0.5 the flat
            // top begins 0.25 from each edge, and at 0.125 from an edge the weight is 0.5.
            if (m >= shape / 2.0) return 1.0;
            return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * m / shape);
        }
    }
}

GrainWindowMemo GrainWindowMemo::create(const GrainMemoPlan& plan, std::shared_ptr<const PreparedGrainWindow> prepared) {
    GrainWindowMemo memo;
    memo.prepared_ = std::move(prepared);
    memo.ring_.assign(plan.ring, RingEntry{});
    memo.values_.assign(plan.values, Value{});
    memo.mask_ = plan.mask;
    return memo;
}

GrainWindowReader GrainWindowMemo::lookup(const GrainWindow& window, double launch_interval) noexcept {
    GrainWindowReader r{window, 0, false, false};
    if (prepared_ != nullptr && prepared_->window.same_as(window)) {
        r.prepared = true;
        return r;
    }
    // Windows of kind 1 keep id 0, which makes `weight` compute them directly.
    if (!ring_.empty() && window.kind != 1) {
        const auto hit = std::find_if(ring_.begin(), ring_.end(), [&](const RingEntry& e) {
            return e.id != 0 && e.length == window.length && e.shape_bits == window.shape_bits &&
                   e.peak_bits == window.peak_bits && e.kind == window.kind;
        });
        if (hit != ring_.end()) {
            r.id = hit->id;
        } else if (next_id_ != 0) {
            r.id = next_id_;
            // Once the ids run out, `next_id_` stays 0 and new windows go uncached, since a
            // repeated id could match old keys in `values_`.
            next_id_ = next_id_ == 0xffffffffu ? 0 : next_id_ + 1;  // ids are never reused
            ring_.at(cursor_) = RingEntry{window.length, window.shape_bits, window.peak_bits, window.kind, r.id};
            cursor_ = (cursor_ + 1) % ring_.size();
        }
    }
    // Masked slots wrap with age, so they are used only when the mask's range covers one launch
    // interval per ring entry: a mask of 1023 suffices for 4 entries at an interval of 256.
    r.masked = static_cast<double>(mask_) + 1.0 >= static_cast<double>(ring_.size()) * launch_interval;
    return r;
}

double GrainWindowMemo::weight(const GrainWindowReader& reader, std::uint64_t age, std::uint64_t active) noexcept {
    const GrainWindow& w = reader.window;
    if (age == 0 || age >= w.length - 1) return 0.0;
    if (reader.prepared) {
        if (prepared_ == nullptr) fatal("birth bound table");
        return age < prepared_->values.size() ? prepared_->values[age] : w.value(age);
    }
    // An age of 2^32 or more would run into the id half of the key below.
    if (active <= 3 || age >= 0x100000000ull || reader.id == 0) return w.value(age);
    std::size_t slot = 0;
    if (reader.masked) {
        slot = static_cast<std::size_t>(age) & mask_;
    } else {
        if (age >= values_.size()) return w.value(age);
        slot = static_cast<std::size_t>(age);
    }
    Value& v = values_.at(slot);
    // Id 3 at age 5 gives the key 0x300000005.
    const std::uint64_t key = static_cast<std::uint64_t>(reader.id) << 32 | age;
    if (v.key == key) return v.value;
    v = Value{key, w.value(age)};
    return v.value;
}

}  // namespace velmora::synth
