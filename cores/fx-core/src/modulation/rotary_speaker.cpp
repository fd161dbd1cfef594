/*
 * Models a low-band drum and a high-band horn turning in front of two microphones. Each frame
 * glides the rotor speeds, records the rotor directions in delay lines, solves the travel path
 * from each rotor to each microphone, and then reads the split input at those delays with gains
 * for distance and directivity. Planning comes first, because creation takes its history sizes
 * from the layout. Parameter updates set speed targets, and the frame loop moves toward them.
 */
#include "velmora/fx/modulation/rotary_speaker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/multiband/crossover.hpp"

namespace velmora::fx {

namespace {

// The order is the layout of the incoming value span, so inserting an entry shifts the meaning of
// those after it.
enum Value : std::size_t {
    mode, balance, doppler_share, dry_wet, horn_slow, horn_fast, horn_accel, horn_decel, drum_slow, drum_fast,
    drum_accel, drum_decel, crossover_hz, mic_distance, mic_angle, directivity, high_cut_hz, trim_db
};
// Doubles as the band index: drum 0 goes with the low band and horn 1 with the high band in
// process_channel.
enum RotorIndex : std::size_t { drum, horn };

// True whenever either side is NaN, which is how the NaN-filled initial values force a full first
// update.
bool differs(double a, double b) { return !(a == b); }

// After `ms` the glide has covered 90 % of a change: 1 − 10^(−1000/(T·fs)).
double glide_coefficient(double ms, double fs) { return 1.0 - std::exp(-2302.5850929940457 / (ms * fs)); }

void write_flushed(DelayLine& line, double v) { line.write(flush_subnormal(static_cast<float>(v))); }

}  // namespace

// Returns no layout when the sizes would not fit 64 bits. Each history covers the longest travel
// time plus 3 samples, and the addition saturates instead of wrapping.
std::optional<RotaryLayout> RotaryLayout::plan(float sample_rate) {
    RotaryLayout layout;
    layout.sample_rate = sample_rate;
    const double samples = std::ceil(travel_ms * static_cast<double>(sample_rate) * 0.001);
    const std::uint64_t whole = whole_delay(samples);
    const std::uint64_t length =
        whole > std::numeric_limits<std::uint64_t>::max() - 3 ? std::numeric_limits<std::uint64_t>::max() : whole + 3;
    // Checked before the multiplication by 4 bytes per sample, so the byte count below cannot
    // wrap.
    if (length > std::numeric_limits<std::uint64_t>::max() / 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        layout.lengths[i] = length;
        layout.bytes[i] = length * 4;
        // Tested by subtraction, since adding first could already have wrapped.
        if (layout.total_bytes > std::numeric_limits<std::uint64_t>::max() - layout.bytes[i]) return std::nullopt;
        layout.total_bytes += layout.bytes[i];
        layout.histories += length > 0 ? 1 : 0;
    }
    return layout;
}

RotarySpeaker RotarySpeaker::create(const RotaryLayout& layout, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("rotary speaker descriptor shape");
    RotarySpeaker s;
    s.sample_rate = layout.sample_rate;
    // The channels' lines and the rotors' lines, each a history set of the planned four.
    std::array<std::pair<std::uint64_t, std::uint64_t>, 4> planned{};
    for (std::size_t k = 0; k < 4; ++k) planned[k] = {layout.lengths[k], layout.bytes[k]};
    auto channel_lines = DelayLine::over(HistorySet<4>::zeroed(planned));
    auto rotor_lines = DelayLine::over(HistorySet<4>::zeroed(planned));
    for (std::size_t c = 0; c < 2; ++c) {
        RotaryChannel& ch = s.channels[c];
        // Each set of four is laid out in pairs: low and high per channel here, cosine and sine
        // per rotor below.
        ch.low = std::move(channel_lines[2 * c]);
        ch.high = std::move(channel_lines[2 * c + 1]);
        ch.a = TptSvf64::create(s.sample_rate);
        ch.b = ch.a;
    }
    for (std::size_t r = 0; r < 2; ++r) {
        s.rotors[r].cosine = std::move(rotor_lines[2 * r]);
        s.rotors[r].sine = std::move(rotor_lines[2 * r + 1]);
    }
    // The two rotors turn in opposite directions.
    Rotor& d = s.rotors[drum];
    d.radius = 0.14;
    d.floor = 0.62;
    // The negative scale reverses the turn, and the quarter-cycle offset starts the drum at −90°
    // while the horn starts at 0°.
    d.angle_scale = -2.0 * std::numbers::pi;
    d.angle_offset = 0.25;
    Rotor& h = s.rotors[horn];
    h.radius = 0.17;
    h.floor = 0.24;
    h.angle_scale = 2.0 * std::numbers::pi;
    h.angle_offset = 0.0;
    s.microphones = {{{1.0, 0.0}, {1.0, 0.0}}};
    // Has to precede the update, which then derives every coefficient and replaces the placeholder
    // microphone directions.
    s.values.fill(std::numeric_limits<double>::quiet_NaN());
    s.update_parameters(v);
    return s;
}

void RotarySpeaker::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("rotary speaker descriptor shape");
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return differs(v[i], values[i]); };
    // Mode 1 selects the fast speeds and 2 stops both rotors; other values such as 0 or 7 fall to
    // the slow speeds. Only targets change here, so a running rotor glides to its new speed.
    const std::uint64_t m = whole_delay(std::clamp(v[mode], 0.0, 255.0));
    if (m == 1) {
        rotors[drum].target = v[drum_fast];
        rotors[horn].target = v[horn_fast];
    } else if (m == 2) {
        rotors[drum].target = rotors[horn].target = 0.0;
    } else {
        rotors[drum].target = v[drum_slow];
        rotors[horn].target = v[horn_slow];
    }
    if (changed(drum_accel) || changed(drum_decel)) {
        rotors[drum].acceleration = glide_coefficient(v[drum_accel], fs);
        rotors[drum].deceleration = glide_coefficient(v[drum_decel], fs);
    }
    if (changed(horn_accel) || changed(horn_decel)) {
        rotors[horn].acceleration = glide_coefficient(v[horn_accel], fs);
        rotors[horn].deceleration = glide_coefficient(v[horn_decel], fs);
    }
    if (changed(crossover_hz))
        for (RotaryChannel& c : channels) {
            c.a.set_cutoff_q(v[crossover_hz], Crossover::butterworth_q);
            c.b.set_cutoff_q(v[crossover_hz], Crossover::butterworth_q);
        }
    if (changed(mic_angle)) {
        // The angle is the full opening between the microphones, so each takes half: 90° puts them
        // at −45° and +45°.
        const double theta = v[mic_angle] * std::numbers::pi / 180.0 * 0.5;
        microphones = {{{std::cos(theta), -std::sin(theta)}, {std::cos(theta), std::sin(theta)}}};
    }
    if (changed(high_cut_hz)) {
        const double s = std::sin(std::numbers::pi * v[high_cut_hz] / fs);
        const double k = 2.0 * s * s;
        high_cut = static_cast<float>(std::sqrt((2.0 + k) * k) - k);
    }
    if (changed(trim_db)) wet_trim = static_cast<float>(std::pow(10.0, v[trim_db] / 20.0));
    // The lower bound of 0.28 exceeds both rotor radii, 0.14 and 0.17, so a path keeps at least
    // 0.11 of length and the divisions by it stay finite. A non-finite setting becomes 0.62.
    distance = std::isfinite(v[mic_distance]) ? std::clamp(v[mic_distance], 0.28, 2.4) : 0.62;
    doppler = std::isfinite(v[doppler_share]) ? std::clamp(v[doppler_share], 0.0, 1.0) : 1.0;
    std::copy(v.begin(), v.end(), values.begin());
}

namespace {

// N paths solved side by side: each pass reads a direction and takes a square root that depend
// on the previous pass, so the independent paths interleave their latencies. Each path's
// arithmetic is the same as on its own.
template <std::size_t N>
std::array<RotarySpeaker::Path, N> solve_paths(const std::array<const Rotor*, N>& rotor,
                                               const std::array<const std::array<double, 2>*, N>& u, double d,
                                               double per_metre) {
    // What arrives now left the rotor tau samples ago, but tau itself depends on where the rotor
    // stood then. The passes start from the centre distance, look up the direction at that delay,
    // and refine the delay from it.
    std::array<double, N> tau{}, c{};
    tau.fill(d * per_metre);
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t i = 0; i < N; ++i) {
            const double r = rotor[i]->radius;
            const auto [vx, vy] = RotarySpeaker::rotor_direction(*rotor[i], tau[i]);
            // The cosine between rotor and microphone directions; the clamp keeps the square roots
            // below on valid lengths if the direction read is not exactly of unit length.
            c[i] = std::clamp(vx * (*u[i])[0] + vy * (*u[i])[1], -1.0, 1.0);
            // The law of cosines. With d = 0.62 and r = 0.17, c = 1 gives 0.45 and c = −1 gives
            // 0.79. The last pass leaves tau alone, because the final length comes straight from
            // c.
            if (pass < 2) tau[i] = std::sqrt(d * d + r * r - 2.0 * d * r * c[i]) * per_metre;
        }
    std::array<RotarySpeaker::Path, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const double r = rotor[i]->radius;
        const double length = std::sqrt(d * d + r * r - 2.0 * d * r * c[i]);
        // The cosine of the angle between the rotor's facing and the line to the microphone: 1 for
        // c = 1, −1 for c = −1.
        const double cos_psi = (d * c[i] - r) / length;
        const double lobe = (1.0 + cos_psi) * 0.5;
        // A rotor facing the microphone has gain 1 and one facing away drops to its floor. For the
        // horn, a lobe of 0.5 gives 0.76 · 0.25 + 0.24 = 0.43.
        out[i] = {length * per_metre, (1.0 - rotor[i]->floor) * lobe * lobe + rotor[i]->floor};
    }
    return out;
}

}  // namespace

RotarySpeaker::Path RotarySpeaker::rotor_path(const Rotor& rotor, const std::array<double, 2>& u, double d,
                                              double per_metre) {
    // Uses the same solver as the four-path frame, so both give the same path for the same inputs.
    return solve_paths<1>({&rotor}, {&u}, d, per_metre)[0];
}

float RotarySpeaker::process_channel(RotaryChannel& ch, const std::array<Path, 2>& paths, float x, double nominal,
                                     std::array<double, 2> balance_gain) {
    const Crossover::Split bands = Crossover::split(ch.a, ch.b, x);
    const double band[2] = {bands.low, bands.high};
    DelayLine* line[2] = {&ch.low, &ch.high};
    const double depth = values[directivity];
    float sum = 0.0f;
    for (std::size_t r = 0; r < 2; ++r) {
        const Path& p = paths[r];
        // Doppler 0 holds the delay at nominal and 1 follows the path fully. The read comes before
        // this frame's band sample is written.
        const float tap = line[r]->read_cubic((p.samples - nominal) * doppler + nominal);
        write_flushed(*line[r], band[r]);
        // Loudness follows inverse distance relative to nominal: a path of 0.45 at distance 0.62
        // gains about 1.38. Directivity at 0 cancels the lobe, leaving 1 in the parentheses.
        const double a = (1.0 + depth * (p.directivity - 1.0)) * balance_gain[r] * nominal / p.samples;
        sum += tap * static_cast<float>(a);
    }
    ch.high_cut_state = flush_subnormal(ch.high_cut_state + (sum - ch.high_cut_state) * high_cut);
    return ch.high_cut_state * wet_trim;
}

std::pair<float, float> RotarySpeaker::process(float l, float r) {
    const double fs = sample_rate;
    for (Rotor& rotor : rotors) {
        const double gap = rotor.target - rotor.speed;
        // The glide alone would only creep toward the target, so the last 1e-8 is jumped and a
        // stopped rotor reaches exact zero.
        if (std::fabs(gap) < 1e-8) rotor.speed = rotor.target;
        else rotor.speed += gap * (rotor.target < rotor.speed ? rotor.deceleration : rotor.acceleration);
        const double angle = (rotor.phase + rotor.angle_offset) * rotor.angle_scale;
        // The direction is recorded before the phase advances and before the paths are solved, so
        // the solver sees this frame's position.
        write_flushed(rotor.cosine, std::cos(angle));
        write_flushed(rotor.sine, std::sin(angle));
        // Speed counts turns per second and phase counts turns: 6 at 48 kHz adds 0.000125 per
        // sample.
        rotor.phase += rotor.speed / fs;
        if (rotor.phase >= 1.0) rotor.phase -= 1.0;
    }
    const double per_metre = fs / speed_of_sound;
    const double nominal = distance * per_metre;
    const double bal = values[balance];
    // Balance only attenuates: 0.5 gives drum 0.5 and horn 1, while −0.5 gives drum 1 and horn
    // 0.5.
    const std::array<double, 2> gains{1.0 - std::max(bal, 0.0), 1.0 + std::min(bal, 0.0)};
    // (left drum, left horn, right drum, right horn)
    const auto p = solve_paths<4>({&rotors[0], &rotors[1], &rotors[0], &rotors[1]},
                                  {&microphones[0], &microphones[0], &microphones[1], &microphones[1]}, distance,
                                  per_metre);
    const float wet_l = process_channel(channels[0], {p[0], p[1]}, l, nominal, gains);
    const float wet_r = process_channel(channels[1], {p[2], p[3]}, r, nominal, gains);
    const auto m = static_cast<float>(values[dry_wet]);
    // The dry exit follows the processing, so rotors, filters and lines stay current and raising
    // the mix later does not start from stale state.
    if (m == 0.0f) return {l, r};
    return {(1.0f - m) * l + m * wet_l, (1.0f - m) * r + m * wet_r};
}

void RotarySpeaker::reset() {
    for (RotaryChannel& c : channels) {
        TptSvf64::clear_groups({std::span(&c.a, 1), std::span(&c.b, 1)});
        c.low.clear();
        c.high.clear();
        c.high_cut_state = 0.0f;
    }
    for (Rotor& rotor : rotors) {
        rotor.phase = 0.0;
        rotor.cosine.clear();
        rotor.sine.clear();
        // Rotors restart already at their target speed, so a reset causes no spin-up.
        rotor.speed = rotor.target;
    }
}

// The rotors are not consulted, because they keep turning without input and make no sound by
// themselves. A NaN state also counts as not idle.
bool RotarySpeaker::is_idle() const {
    for (const RotaryChannel& c : channels)
        if (c.a.ic1 != 0.0 || c.a.ic2 != 0.0 || c.b.ic1 != 0.0 || c.b.ic2 != 0.0 || c.low.history.nonzero != 0 ||
            c.high.history.nonzero != 0 || c.high_cut_state != 0.0f)
            return false;
    return true;
}

}  // namespace velmora::fx
