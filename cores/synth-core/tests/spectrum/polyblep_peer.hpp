#pragma once

#include <cmath>

// The peer a sync render is measured against: a naive two-oscillator hard sync corrected by
// two-sample polynomial BLEP (value jumps) and BLAMP (slope jumps) residuals at every wave
// edge and at the sync reset. It answers one sample late, once both neighbours of an edge are known.
namespace velmora::synth::peer {

class PolyBlepSync {
public:
    // shape: 1 saw, 2 pulse (width 0.5), 3 triangle; increments in cycles per sample, below 0.5.
    PolyBlepSync(int shape, double leader_increment, double follower_increment, bool synced)
        : shape_(shape), lead_inc_(leader_increment), inc_(follower_increment), synced_(synced) {}

    double naive() const { return wave(phase_); }

    double next() {
        double ready = held_;
        held_ = 0.0;
        const double lead_end = lead_ + lead_inc_;
        if (synced_ && lead_end >= 1.0) {
            const double t = (1.0 - lead_) / lead_inc_;
            advance(0.0, t, ready);
            edge(t, wave(0.0) - wave(phase_), slope(0.0) - slope(phase_), ready);
            phase_ = 0.0;
            advance(t, 1.0, ready);
        } else {
            advance(0.0, 1.0, ready);
        }
        lead_ = lead_end >= 1.0 ? lead_end - 1.0 : lead_end;
        held_ += wave(phase_);
        return ready;
    }

private:
    double wave(double p) const {
        if (shape_ == 1) return 2.0 * p - 1.0;
        if (shape_ == 2) return p < 0.5 ? 1.0 : -1.0;
        return 1.0 - 4.0 * std::abs(p - 0.5);
    }
    double slope(double p) const {
        if (shape_ == 1) return 2.0 * inc_;
        if (shape_ == 2) return 0.0;
        return p < 0.5 ? 4.0 * inc_ : -4.0 * inc_;
    }

    // An edge at time tau of the step: the sample before and the one after take the residuals.
    void edge(double tau, double jump, double kink, double& ready) {
        const double a = 1.0 - tau;
        ready += jump * a * a / 2.0 + kink * a * a * a / 6.0;
        held_ += -jump * tau * tau / 2.0 + kink * tau * tau * tau / 6.0;
    }

    // Moves the phase from time `from` to `to` of the step, marking the wave's own edges.
    void advance(double from, double to, double& ready) {
        double p = phase_;
        double end = p + inc_ * (to - from);
        const double half = 0.5;
        if (shape_ != 1 && p < half && end >= half) {
            const double t = from + (half - p) / inc_;
            if (shape_ == 2) edge(t, -2.0, 0.0, ready);
            else edge(t, 0.0, -8.0 * inc_, ready);
        }
        if (end >= 1.0) {
            const double t = from + (1.0 - p) / inc_;
            if (shape_ == 1) edge(t, -2.0, 0.0, ready);
            else if (shape_ == 2) edge(t, 2.0, 0.0, ready);
            else edge(t, 0.0, 8.0 * inc_, ready);
            end -= 1.0;
            if (shape_ != 1 && end >= half) {
                const double t2 = from + (1.5 - p) / inc_;
                if (shape_ == 2) edge(t2, -2.0, 0.0, ready);
                else edge(t2, 0.0, -8.0 * inc_, ready);
            }
        }
        phase_ = end;
    }

    int shape_;
    double lead_inc_;
    double inc_;
    bool synced_;
    double lead_ = 0.0;
    double phase_ = 0.0;
    double held_ = 0.0;
};

}  // namespace velmora::synth::peer
