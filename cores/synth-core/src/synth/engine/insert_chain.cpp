/*
 * Installs effect chains on an engine, mixes tracks through them, and changes or replaces them
 * later. Installation plans sizes and delays and reserves memory before it compiles any chain.
 * Control batches and whole replacement programs both go through a preflight that only reads the
 * engine, followed by a step in which a failed expectation is fatal. Replacement programs travel
 * through a mailbox: post leaves one, poll swaps it with the engine's state, and collect fetches
 * the displaced state, so poll itself deletes no program.
 */
#include "velmora/synth/engine/insert_chain.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>

#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

constexpr const char* installed_once = "effects must be installed once during cold construction";

fx::EffectGraphError limit_error() { return fx::EffectGraphError::of(fx::EffectGraphErrorCode::LimitExceeded); }

// Adds two storage sums, refusing past the insert limit.
bool add_storage(std::uint64_t& total, std::uint64_t bytes) {
    std::uint64_t sum = 0;
    // Overflow is tested first, since a wrapped sum could look small enough to pass the limit. On
    // refusal total keeps its old value.
    if (__builtin_add_overflow(total, bytes, &sum) || sum > insert_storage_limit_bytes) return false;
    total = sum;
    return true;
}

}  // namespace

// Builds one alignment per plan entry, in plan order, and stops at the first refusal. The null
// argument is the budget: install_buses counts the delay lines in its own reservation, so charging
// them here would count them twice. An empty plan gives an empty list, which process_track reads
// as no alignment at all.
std::expected<std::vector<LatencyAlignment>, AdmissionError> BusAlignments::build(std::span<const BusDelay> plan) {
    std::vector<LatencyAlignment> alignments;
    alignments.reserve(plan.size());
    for (const BusDelay& bus : plan) {
        auto aligned = LatencyAlignment::admit(static_cast<float>(bus.own_latency),
                                               static_cast<float>(bus.target_latency), nullptr);
        if (!aligned) return std::unexpected(aligned.error());
        alignments.push_back(std::move(*aligned));
    }
    return alignments;
}

std::expected<Engine, fx::EffectGraphError> InsertChain::install(Engine engine, const fx::EffectGraphDocument& document,
                                                                 const EffectRuntimeBuilder& builder) {
    const std::vector<fx::EffectBus> buses = fx::EffectBus::master_chain(document);
    return install_buses(std::move(engine), buses, builder);
}

// The engine is taken by value and handed back only on success. After an error it is destroyed
// together with any chains already placed on its tracks, so a half-equipped engine never reaches
// the caller.
std::expected<Engine, fx::EffectGraphError> InsertChain::install_buses(Engine engine,
                                                                       std::span<const fx::EffectBus> buses,
                                                                       const EffectRuntimeBuilder& builder) {
    // master_chain_ is set below even for an empty bus list, so a second call is refused in that
    // case too.
    if (engine.rendering_started_ || engine.master_chain_) {
        return std::unexpected(fx::EffectGraphError::invalid(installed_once));
    }
    const std::size_t track_count = engine.tracks_.size();
    // The result serves only to accept or refuse the bus list; the latencies used below come from
    // each bus's setup. Track indices must be below track_count from here on, because they index
    // track_latency and tracks_ directly.
    if (auto analysed = fx::EffectBusLatency::compute(buses, track_count); !analysed) {
        return std::unexpected(std::move(analysed.error()));
    }

    // The plan: every bus's graph, then the delays that line the track buses up.
    std::vector<EffectSetup> setups;
    setups.reserve(buses.size());
    // With no buses both totals stay at zero, and the budget is then not asked for anything.
    std::uint64_t bytes = buses.empty() ? 0 : master_chain_record_bytes;
    std::uint64_t allocations = buses.empty() ? 0 : master_chain_record_allocations;
    std::vector<std::uint64_t> track_latency(track_count, 0);
    for (const fx::EffectBus& bus : buses) {
        auto setup = builder.set_up(bus, engine.sample_rate_);
        if (!setup) return std::unexpected(std::move(setup.error()));
        if (!add_storage(bytes, setup->bytes)) return std::unexpected(limit_error());
        allocations = saturating_add(allocations, setup->allocations);
        if (bus.target.kind == fx::EffectBusTargetKind::Track) track_latency[bus.target.index] = setup->latency;
        setups.push_back(std::move(*setup));
    }
    // The guard is needed because max_element on an empty range returns the end iterator, which
    // must not be dereferenced.
    const std::uint64_t slowest =
        track_latency.empty() ? 0 : *std::max_element(track_latency.begin(), track_latency.end());
    // Lines only when some bus waits for another; otherwise tracks without effects mix directly.
    std::vector<BusDelay> plan;
    const bool any_delay = std::any_of(track_latency.begin(), track_latency.end(),
                                       [slowest](std::uint64_t own) { return own < slowest; });
    if (any_delay) {
        plan.reserve(track_count);
        for (const std::uint64_t own : track_latency) {
            // Latencies of 0, 64 and 256 give a slowest of 256 and delays of 256, 192 and 0. The
            // first two each add their frames times the frame size and one allocation; the third
            // adds nothing.
            const std::uint64_t delay = slowest - own;
            if (delay > 0) {
                if (!add_storage(bytes, saturating_mul(delay, sizeof(StereoFrame)))) {
                    return std::unexpected(limit_error());
                }
                allocations = saturating_add(allocations, 1);
            }
            // Tracks with no delay get an entry too, because process_track finds the alignment by
            // track index.
            plan.push_back({own, slowest});
        }
    }
    auto alignments = BusAlignments::build(plan);
    if (!alignments) return std::unexpected(limit_error());

    // Memory is reserved before the chains are compiled, so a refused budget ends the call before
    // that work. The reservation stays local until the engine is complete, and an error on the way
    // destroys it.
    std::optional<dsp::SynthesisReservation> reservation;
    if (engine.memory_budget_ && bytes > 0) {
        auto reserved = engine.memory_budget_->reserve(bytes, allocations);
        if (!reserved) return std::unexpected(fx::EffectGraphError::from_memory(reserved.error()));
        reservation = std::move(*reserved);
    }

    auto master = std::make_unique<MasterChain>();
    for (std::size_t i = 0; i < buses.size(); ++i) {
        // setups was filled in bus order, so entry i belongs to bus i.
        auto runtime = builder.compile(buses[i], setups[i], engine.sample_rate_);
        if (!runtime) return std::unexpected(std::move(runtime.error()));
        if (buses[i].target.kind == fx::EffectBusTargetKind::Track) {
            engine.tracks_[buses[i].target.index].insert_chain = std::move(*runtime);
        } else {
            // The master's latency takes no part in slowest, which covers only track buses. It is
            // published on its own through shared_ below.
            master->latency = setups[i].latency;
            master->runtime = std::move(*runtime);
        }
    }
    master->bus_alignments = std::move(*alignments);
    // Scratch is sized once here. process_track never grows it and treats a longer block as fatal.
    master->scratch_left.assign(engine_sub_block_frames, 0.0f);
    master->scratch_right.assign(engine_sub_block_frames, 0.0f);

    engine.shared_->master_latency = master->latency;
    engine.master_chain_ = std::move(master);
    engine.effects_reservation_ = std::move(reservation);
    return engine;
}

namespace {

void mix_old_tails(Track& track, bool staged, std::span<float> block_left, std::span<float> block_right,
                   std::span<float> left, std::span<float> right) noexcept {
    if (track.old_tails.empty()) return;
    if (staged) {
        OldTails::render_staged(track, block_left, block_right, left, right);
    } else {
        OldTails::render(track, block_left, block_right, left, right);
    }
}

}  // namespace

// Adds one track to the mix by one of two paths. The short one mixes the source and old tails
// straight in. The long one renders them into the master's scratch, runs the chain, applies the
// delay line and then adds the result. All tracks of an engine share that scratch, so their calls
// must not overlap.
void InsertChain::process_track(std::size_t index, Track& track, MasterChain* master, double tempo_bpm,
                                const TrackSource& source, std::span<float> mix_left, std::span<float> mix_right,
                                std::span<float> tail_left, std::span<float> tail_right, bool staged) noexcept {
    if (track.insert_chain && master == nullptr) fatal("track effect construction reserves stereo scratch");
    // A track without effects still takes the long path when alignments exist, since it may have
    // to wait for slower tracks.
    if (!track.insert_chain && (master == nullptr || master->bus_alignments.empty())) {
        mix_track_source(track, source, mix_left, mix_right);
        mix_old_tails(track, staged, tail_left, tail_right, mix_left, mix_right);
        return;
    }
    const std::size_t frames = mix_left.size();
    if (master->scratch_left.size() < frames || master->scratch_right.size() < frames) {
        fatal("track effect scratch shorter than the block");
    }
    const std::span<float> left(master->scratch_left.data(), frames);
    const std::span<float> right(master->scratch_right.data(), frames);
    // The scratch still holds the last block written there, often another track's, and must be
    // cleared before new sound is mixed in.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    mix_track_source(track, source, left, right);
    // Old tails join ahead of the chain, so they pass through the same effects and delay as the
    // live source.
    mix_old_tails(track, staged, tail_left, tail_right, left, right);

    if (track.insert_chain) {
        // A tempo that is zero, negative, infinite or NaN is not passed on; the block is still
        // processed.
        if (std::isfinite(tempo_bpm) && tempo_bpm > 0.0) track.insert_chain->set_tempo(tempo_bpm);
        if (!track.insert_chain->process_block(left, right)) fatal("equal preallocated effect channels");
    }
    // The list is empty when no track has to wait, even if this track has a chain, hence the range
    // test.
    if (index < master->bus_alignments.size()) {
        LatencyAlignment& bus = master->bus_alignments[index];
        if (bus.line()) {
            for (std::size_t i = 0; i < frames; ++i) {
                const StereoFrame out = bus.process({left[i], right[i]});
                left[i] = out.left;
                right[i] = out.right;
            }
        }
    }
    for (std::size_t i = 0; i < frames; ++i) {
        mix_left[i] += left[i];
        mix_right[i] += right[i];
    }
}

// Checks a batch of control changes without altering the engine. Owner comes before generation,
// because a generation number can only be compared within the same owner. Every change is checked
// here so that apply can treat a later failure as fatal.
std::expected<void, CommitError> EffectControl::preflight(const Engine& engine, const EffectControls& controls) noexcept {
    if (controls.applied) return std::unexpected(CommitError{.code = CommitErrorCode::AlreadyCommitted});
    const EffectsOwner* owner = engine.effects_owner_.get();
    if (owner == nullptr || owner->id != controls.owner) {
        return std::unexpected(CommitError{.code = CommitErrorCode::WrongEngine});
    }
    if (controls.expected_generation != owner->generation) {
        return std::unexpected(CommitError{.code = CommitErrorCode::StaleGeneration,
                                           .expected = controls.expected_generation,
                                           .actual = owner->generation});
    }
    // One bus for every installed chain, each naming a chain of its own that was built from a
    // document of the bus's structure.
    std::size_t installed = engine.master_chain_ && engine.master_chain_->runtime ? 1 : 0;
    for (const Track& track : engine.tracks_) installed += track.insert_chain ? 1 : 0;
    if (controls.expected_layout.size() != installed) {
        return std::unexpected(CommitError{.code = CommitErrorCode::InvalidTopology});
    }
    // The count alone would accept a layout that names track 0 twice and leaves out track 2. With
    // repeats refused as well, equal counts mean that each installed chain is named exactly once.
    std::bitset<257> named;  // the tracks, then the master
    for (const fx::EffectBus& bus : controls.expected_layout) {
        const bool master = bus.target.kind == fx::EffectBusTargetKind::Master;
        const std::size_t slot = master ? 256 : bus.target.index;
        const EffectChain* chain =
            engine.effect_target(master ? EffectTarget::master_chain() : EffectTarget::track_chain(bus.target.index));
        if (chain == nullptr || named.test(slot) || !chain->matches_document(bus.document)) {
            return std::unexpected(CommitError{.code = CommitErrorCode::InvalidTopology});
        }
        named.set(slot);
    }
    for (const EffectControlChange& change : controls.changes) {
        if (!std::isfinite(change.value)) return std::unexpected(CommitError{.code = CommitErrorCode::InvalidValue});
        const EffectChain* target = engine.effect_target(change.target);
        if (target == nullptr || !target->accepts_parameter(change.node, change.key, change.value)) {
            return std::unexpected(CommitError{.code = CommitErrorCode::UnknownParameter});
        }
    }
    return {};
}

// Checks the whole batch before the first change, so a refused batch sets no parameter. Changes
// are set in list order, so when two name the same parameter the later one is set last. The
// applied flag makes a second call fail with AlreadyCommitted.
std::expected<void, CommitError> EffectControl::apply(Engine& engine, EffectControls& controls) noexcept {
    if (auto checked = preflight(engine, controls); !checked) return checked;
    for (const EffectControlChange& change : controls.changes) {
        EffectChain* target = engine.effect_target(change.target);
        if (target == nullptr) fatal("preflighted effect bus");
        if (!target->set_parameter(change.node, change.key, change.value)) {
            fatal("preflighted authoritative effect control");
        }
    }
    controls.applied = true;
    return {};
}

}  // namespace velmora::synth

namespace velmora::synth {

// Returns the generation the engine will have after the handoff, so 7 gives 8, or the reason for
// refusal. It changes neither the engine nor the program.
std::expected<std::uint64_t, EffectsRefusal> EffectsProgramCheck::preflight(const Engine& engine,
                                                                            const EffectsProgram& program) noexcept {
    const EffectsOwner* owner = engine.effects_owner_.get();
    if (owner == nullptr || owner->id != program.owner) return std::unexpected(EffectsRefusal::NotInstalled);
    // At the maximum, adding one would wrap to 0, and generations would no longer be distinct.
    if (owner->generation == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(EffectsRefusal::Exhausted);
    }
    const EffectChain* current_master = engine.master_chain_ ? engine.master_chain_->runtime.get() : nullptr;
    const EffectChain* prepared_master = program.master ? program.master->runtime.get() : nullptr;
    // Compatibility matters only where both sides have a chain; with one side missing, handoff
    // passes no state on.
    if (current_master && prepared_master && !current_master->can_hand_over_to(*prepared_master)) {
        return std::unexpected(EffectsRefusal::NotTransferable);
    }
    // handoff uses the same bound, so each track pair it swaps has been checked here.
    const std::size_t n = std::min(engine.tracks_.size(), program.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const EffectChain* current = engine.tracks_[i].insert_chain.get();
        const EffectChain* prepared = program.tracks[i].get();
        if (current && prepared && !current->can_hand_over_to(*prepared)) {
            return std::unexpected(EffectsRefusal::NotTransferable);
        }
    }
    return owner->generation + 1;
}

// Exchanges the program's contents with the engine's, after preflight has accepted them. Outgoing
// chains hand over to their successors before the pointers are swapped, while current still means
// the old one. Afterwards the program holds the displaced chains and reservation, and its owner
// can destroy them away from this call.
std::optional<std::uint64_t> EffectChannel::handoff(Engine& engine, EffectsProgram& program,
                                                    std::uint64_t generation) noexcept {
    if (!engine.effects_owner_) fatal("preflight admitted effect channel");
    if (program.master && engine.master_chain_) {
        MasterChain& current = *engine.master_chain_;
        MasterChain& prepared = *program.master;
        LatencyAlignment::swap_matching(prepared.bus_alignments, current.bus_alignments);
        if (current.runtime && prepared.runtime) current.runtime->hand_over_to(*prepared.runtime);
    }
    const std::size_t n = std::min(engine.tracks_.size(), program.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::unique_ptr<EffectChain>& current = engine.tracks_[i].insert_chain;
        std::unique_ptr<EffectChain>& prepared = program.tracks[i];
        if (current && prepared) current->hand_over_to(*prepared);
        // The swap also runs when one side is null: a null entry removes the track's chain, and a
        // prepared chain lands on a track that had none.
        std::swap(current, prepared);
    }
    // A program without a master leaves the engine's master chain in place, while track chains and
    // the reservation are still exchanged.
    if (program.master) std::swap(engine.master_chain_, program.master);
    std::swap(engine.effects_reservation_, program.reservation);
    engine.shared_->master_latency = engine.master_chain_ ? engine.master_chain_->latency : 0;
    engine.effects_owner_->generation = generation;
    program.generation = generation;
    if (!program.channel) return std::nullopt;
    // The channel value stays in the program as well, so this flag is what records that it was
    // given out.
    program.channel_taken = true;
    return program.channel;
}

EffectsMailbox::EffectsMailbox(std::size_t lease_slots)
    : entries_(std::make_unique<LeaseEntry[]>(lease_slots)), slots_(lease_slots) {}

// Deletes a program that was posted but not polled, and those returned but not collected. No other
// thread may be using the mailbox by now.
EffectsMailbox::~EffectsMailbox() {
    delete pending_.exchange(nullptr);
    for (std::size_t i = 0; i < slots_; ++i) delete entries_[i].returned.exchange(nullptr);
}

// Only one program can wait at a time. Posting over an unpolled one gives the older program back
// to the caller, and null means nothing was waiting. The release half of the exchange makes the
// program's contents visible to poll.
std::unique_ptr<EffectsProgram> EffectsMailbox::post(std::unique_ptr<EffectsProgram> program) noexcept {
    return std::unique_ptr<EffectsProgram>(pending_.exchange(program.release(), std::memory_order_acq_rel));
}

// Gives back at most one program per call, and null when there is none, so draining the mailbox
// takes repeated calls.
std::unique_ptr<EffectsProgram> EffectsMailbox::collect() noexcept {
    for (std::size_t i = 0; i < slots_; ++i) {
        EffectsProgram* back = entries_[i].returned.exchange(nullptr, std::memory_order_acq_rel);
        if (back == nullptr) continue;
        // The slot is freed only after it has been emptied. In the other order poll could lease it
        // with the old program still inside and hit its fatal check.
        entries_[i].busy.store(0, std::memory_order_release);
        return std::unique_ptr<EffectsProgram>(back);
    }
    return nullptr;
}

void EffectsMailbox::poll(Engine& engine) noexcept {
    if (!engine.effects_owner_ || !engine.effects_mailbox_) return;
    EffectsMailbox& mailbox = *engine.effects_mailbox_;
    LeaseEntry* entry = nullptr;
    // A slot is leased before the pending program is taken, so there is always a place to return
    // it. If all slots are busy, the program stays pending for a later poll.
    for (std::size_t i = 0; i < mailbox.slots_ && entry == nullptr; ++i) {
        // Must be reset on each round, because a failed compare_exchange writes the value it found
        // into it.
        std::uint8_t free = 0;
        if (mailbox.entries_[i].busy.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
            entry = &mailbox.entries_[i];
        }
    }
    if (entry == nullptr) return;
    EffectsProgram* program = mailbox.pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (program == nullptr) {
        // Without this, polls that find nothing pending would use up the slots one by one.
        entry->busy.store(0, std::memory_order_release);
        return;
    }
    if (const auto generation = EffectsProgramCheck::preflight(engine, *program)) {
        EffectChannel::handoff(engine, *program, *generation);
    } else {
        // A refused program goes back through the same slot with its reason set, and the engine
        // keeps its current effects.
        program->refusal = generation.error();
    }
    if (entry->returned.load(std::memory_order_acquire) != nullptr) fatal("active lease value");
    // busy stays 1 until collect has taken the program out. The release store pairs with the
    // acquire in collect, which then sees everything written above.
    entry->returned.store(program, std::memory_order_release);
}

}  // namespace velmora::synth
