#include "velmora/synth/voice/voice_crew.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "velmora/base/word_wait.hpp"

namespace velmora::synth {

namespace {

// A helper between rounds spins (a few tens of microseconds), then yields (a few milliseconds),
// then sleeps. Rounds of a busy render come tens of microseconds apart, and a sleeping helper
// costs the rendering thread a system call each round to wake it, which on a virtual machine
// takes longer than the round's own work; a yielding helper costs nothing to wake and gives its
// core to any other thread that wants it. The rendering thread itself never yields while it
// waits for a round's last items: a time slice given away there stalls the whole render.
constexpr int spins_before_yield = 1000;
constexpr int yields_before_sleep = 2000;

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until the word no longer holds `old`, and returns its value.
std::uint32_t wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t old, int yields) noexcept {
    std::uint32_t now = word.load(std::memory_order_acquire);
    for (int i = 0; now == old && i < spins_before_yield; ++i) {
        relax();
        now = word.load(std::memory_order_acquire);
    }
    for (int i = 0; now == old && i < yields; ++i) {
        std::this_thread::yield();
        now = word.load(std::memory_order_acquire);
    }
    return now == old ? base::wait_while_equal(word, old) : now;
}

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

    void helper() noexcept {
        // From the bell's first value, not its value when this thread first runs: a helper the
        // system starts late must still hear every ring, the one that sends it away included.
        std::uint32_t heard = 0;
        while (true) {
            heard = wait_for_change(bell, heard, yields_before_sleep);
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
    base::wake_all(s.bell);
    const std::uint32_t ran = s.work(round & 0xffffffffu);
    const auto count = static_cast<std::uint32_t>(items);
    for (std::uint32_t finished = s.done.fetch_add(ran, std::memory_order_acq_rel) + ran; finished != count;)
        finished = wait_for_change(s.done, finished, 0);
}

}  // namespace velmora::synth
