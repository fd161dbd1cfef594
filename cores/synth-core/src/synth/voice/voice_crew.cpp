#include "velmora/synth/voice/voice_crew.hpp"

#include <algorithm>
#include <atomic>
#include <new>

#include "velmora/base/word_wait.hpp"

namespace velmora::synth {

namespace {

// Items a round has for each helper it wakes.
constexpr std::size_t items_per_helper = 4;

// The claim word: the round in the high 32 bits, then the next item and the round's count in
// 16 bits each. A claim is a compare-exchange that checks the round, so a helper that wakes
// late can never take an item of a later round with an earlier round's task.
constexpr std::uint64_t round_of(std::uint64_t word) { return word >> 32; }
constexpr std::uint64_t next_of(std::uint64_t word) { return (word >> 16) & 0xffffu; }
constexpr std::uint64_t count_of(std::uint64_t word) { return word & 0xffffu; }
constexpr std::uint64_t word_of(std::uint64_t round, std::uint64_t next, std::uint64_t count) {
    return (round << 32) | (next << 16) | count;
}

}  // namespace

struct VoiceCrew::State {
    alignas(64) std::atomic<std::uint64_t> claims{0};
    alignas(64) std::atomic<std::uint32_t> bell{0};  // rings once per round, and to send helpers away
    alignas(64) std::atomic<std::uint32_t> done{0};  // items of the round that have run
    alignas(64) std::atomic<std::uint32_t> present{0};  // helpers still in the crew
    std::atomic<bool> leaving{false};
    // Written by the rendering thread before a round's claim word, read after a claim of it.
    Task task = nullptr;
    void* context = nullptr;

    // Runs items of the round `round` while there are any; returns how many this thread ran.
    std::uint32_t work(std::uint64_t round) noexcept {
        std::uint32_t ran = 0;
        std::uint64_t word = claims.load(std::memory_order_acquire);
        while (round_of(word) == round && next_of(word) < count_of(word)) {
            const std::uint64_t claimed = word_of(round, next_of(word) + 1, count_of(word));
            if (!claims.compare_exchange_weak(word, claimed, std::memory_order_acquire, std::memory_order_acquire)) {
                continue;
            }
            task(context, static_cast<std::size_t>(next_of(word)));
            ++ran;
            word = claimed;
        }
        return ran;
    }

    // Between rounds a helper waits on the bell as every hand-over of the render does, a brief
    // spin and then a sleep, so a helper with nothing to do costs no CPU.
    void helper() noexcept {
        // From the bell's first value, not its value when this thread first runs: a helper the
        // system starts late must still hear every ring, the one that sends it away included.
        std::uint32_t heard = 0;
        while (true) {
            heard = base::wait_while_equal(bell, heard);
            if (leaving.load(std::memory_order_acquire)) break;
            const std::uint64_t round = round_of(claims.load(std::memory_order_acquire));
            if (const std::uint32_t ran = work(round); ran != 0) {
                const std::uint64_t count = count_of(claims.load(std::memory_order_relaxed));
                if (done.fetch_add(ran, std::memory_order_acq_rel) + ran == count) base::wake_one(done);
            }
        }
        present.fetch_sub(1, std::memory_order_acq_rel);
        base::wake_all(present);
    }
};

VoiceCrew::VoiceCrew(std::shared_ptr<State> state, std::size_t helpers) noexcept
    : state_(std::move(state)), helpers_(helpers) {}

std::unique_ptr<VoiceCrew> VoiceCrew::start(std::size_t helpers, const StartThread& start) {
    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::unique_ptr<VoiceCrew> crew(new (std::nothrow) VoiceCrew(state, 0));
    if (!crew || !start) return crew;
    for (std::size_t i = 0; i < std::min(helpers, most_helpers); ++i) {
        state->present.fetch_add(1, std::memory_order_relaxed);
        if (!start([state] { state->helper(); })) {
            state->present.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
        ++crew->helpers_;
    }
    return crew;
}

VoiceCrew::~VoiceCrew() {
    State& s = *state_;
    s.leaving.store(true, std::memory_order_release);
    s.bell.fetch_add(1, std::memory_order_release);
    base::wake_all(s.bell);
    for (std::uint32_t left = s.present.load(std::memory_order_acquire); left != 0;)
        left = base::wait_while_equal(s.present, left);
}

void VoiceCrew::run(Task task, void* context, std::size_t items) noexcept {
    if (items == 0) return;
    State& s = *state_;
    if (helpers_ == 0 || items == 1 || items > 0xffffu) {
        for (std::size_t i = 0; i < items; ++i) task(context, i);
        return;
    }
    s.task = task;
    s.context = context;
    s.done.store(0, std::memory_order_relaxed);
    const std::uint64_t round = round_of(s.claims.load(std::memory_order_relaxed)) + 1;
    s.claims.store(word_of(round & 0xffffffffu, 0, items), std::memory_order_release);
    s.bell.fetch_add(1, std::memory_order_release);
    // One helper for each `items_per_helper` items beyond the first: a wake costs the woken
    // thread about what a few voices of a sub-block do, so a small round stays on this thread
    // (and on helpers that happen to be awake).
    base::wake_some(s.bell, static_cast<std::uint32_t>(std::min((items - 1) / items_per_helper, helpers_)));
    const std::uint32_t ran = s.work(round & 0xffffffffu);
    const auto count = static_cast<std::uint32_t>(items);
    for (std::uint32_t finished = s.done.fetch_add(ran, std::memory_order_acq_rel) + ran; finished != count;)
        finished = base::wait_while_equal(s.done, finished);
}

}  // namespace velmora::synth
