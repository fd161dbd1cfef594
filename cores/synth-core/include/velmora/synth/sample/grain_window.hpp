#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::synth {

// A grain's window envelope; the memo tells windows apart by length, kind and the binary32 bits
// of shape and peak.
struct GrainWindow {
    std::uint64_t length = 2;  // samples, at least 2
    double shape = 0.5;        // Gaussian width or Tukey taper, 0.05..1
    double peak = 0.5;         // where the envelope tops, 0.05..0.95
    double floor = 0.0;        // exp(−0.5/shape²), the Gaussian at the edges
    std::uint32_t shape_bits = 0;
    std::uint32_t peak_bits = 0;
    std::uint8_t kind = 0;  // 0 Hann, 1 triangle, 2 Gaussian, 3 Tukey

    static GrainWindow make(std::uint8_t kind, float shape, float peak, std::uint64_t length) noexcept;
    bool same_as(const GrainWindow& other) const noexcept;
    // 0 at age 0 and from length − 1 on.
    double value(std::uint64_t age) const noexcept;
};

// Window values computed when the node's resources were built, indexed by age.
struct PreparedGrainWindow {
    GrainWindow window;
    std::vector<double> values;
};

// How a grain finds its window values, as the memo decides at birth.
struct GrainWindowReader {
    GrainWindow window;
    std::uint32_t id = 0;  // 0: no cached values
    bool masked = false;   // the value table is indexed with the memo's mask
    bool prepared = false;  // the window is the memo's prepared one
};

struct GrainMemoPlan {
    std::size_t ring = 8;      // window descriptions kept
    std::size_t values = 4096;  // cached values
    std::size_t mask = 4095;
};

// A ring of window descriptions with ids and a table of computed window values keyed by id and
// age, plus an optional prepared window. Built cold; `lookup` and `weight` never allocate.
class GrainWindowMemo {
public:
    static GrainWindowMemo create(const GrainMemoPlan& plan, std::shared_ptr<const PreparedGrainWindow> prepared);

    // At a grain's birth; `launch_interval` in samples.
    GrainWindowReader lookup(const GrainWindow& window, double launch_interval) noexcept;
    // The window weight of a grain at `age`, with `active` grains sounding when the frame began.
    double weight(const GrainWindowReader& reader, std::uint64_t age, std::uint64_t active) noexcept;

    bool has_prepared() const noexcept { return prepared_ != nullptr; }
    const PreparedGrainWindow* prepared() const noexcept { return prepared_.get(); }
    std::size_t ring_size() const noexcept { return ring_.size(); }
    std::size_t value_count() const noexcept { return values_.size(); }
    std::uint32_t next_id() const noexcept { return next_id_; }
    // Sizes of the ring's and the value table's entries, for storage plans.
    static constexpr std::size_t ring_entry_bytes() noexcept { return sizeof(RingEntry); }
    static constexpr std::size_t value_bytes() noexcept { return sizeof(Value); }
    // Test hook: the next id to hand out.
    void preset_next_id(std::uint32_t id) noexcept { next_id_ = id; }

private:
    struct RingEntry {
        std::uint64_t length = 0;
        std::uint32_t shape_bits = 0;
        std::uint32_t peak_bits = 0;
        std::uint8_t kind = 0;
        std::uint32_t id = 0;
    };
    struct Value {
        std::uint64_t key = 0;
        double value = 0.0;
    };

    std::shared_ptr<const PreparedGrainWindow> prepared_;
    std::vector<RingEntry> ring_;
    std::vector<Value> values_;
    std::size_t mask_ = 0;
    std::size_t cursor_ = 0;
    std::uint32_t next_id_ = 1;
};

}  // namespace velmora::synth
