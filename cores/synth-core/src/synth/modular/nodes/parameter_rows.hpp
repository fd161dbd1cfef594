/*
 * Holds constant tables that give each control its name, minimum, maximum, default, smoothing time
 * in milliseconds, role, index, unit and scale, in that order. A row's position is its slot, and
 * node code reads controls by that number: the sync oscillator takes its mode from slot 11 and the
 * musical clock its duty from slot 2. Reordering or inserting rows therefore changes what a node
 * reads. Roles repeat between kinds, such as 8 for the on-note reset choices, and the index column
 * is 0 in every row. Discrete rows have no smoothing, so choices do not glide through values in
 * between.
 */
#pragma once

// The parameter rows of every node kind, written out once from the reviewed table text.
// Counted kinds give their fixed rows and one item's rows; parameter_tables.cpp lays them out.
// tests/data/parameter_tables.txt holds the reviewed dump of every view: keep both in step.

#include "velmora/synth/modular/node_kind.hpp"

namespace velmora::synth::modular::rows {

using U = ParameterUnit;
using S = ParameterScale;

// Oscillator (kind 1, 7 rows)
inline constexpr ParameterSpec oscillator_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, 4, 0, U::Number, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// SyncOscillator (kind 2, 15 rows)
inline constexpr ParameterSpec sync_oscillator_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, 4, 0, U::Number, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart both phases on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Following frequency ratio", 0.0f, 64.0f, 2.5f, 5.0f, 160, 0, U::Number, S::Linear},
    {"Following transpose", -96.0f, 96.0f, 0.0f, 5.0f, 161, 0, U::Semitones, S::Linear},
    {"Following fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 162, 0, U::Cents, S::Linear},
    {"Following note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 163, 0, U::Phase, S::Linear},
    {"Sync mode: free / hard / reverse / soft", 0.0f, 3.0f, 1.0f, 0.0f, 168, 0, U::Choice, S::Discrete},
    {"Sync reset/pull target", 0.0f, 1.0f, 0.0f, 5.0f, 169, 0, U::Phase, S::Linear},
    {"Soft circular phase pull", 0.0f, 1.0f, 1.0f, 5.0f, 170, 0, U::Number, S::Linear},
    {"Following read phase modulation index", 0.0f, 64.0f, 0.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
};

// MultiWaveOscillator (kind 3, 15 rows)
inline constexpr ParameterSpec multi_wave_oscillator_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, 4, 0, U::Number, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart audible and sync phases on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Sync clock frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 164, 0, U::Number, S::Linear},
    {"Sync clock transpose", -96.0f, 96.0f, 0.0f, 5.0f, 165, 0, U::Semitones, S::Linear},
    {"Sync clock fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 166, 0, U::Cents, S::Linear},
    {"Sync clock note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 167, 0, U::Phase, S::Linear},
    {"Sync mode: free / hard / reverse / soft", 0.0f, 3.0f, 0.0f, 0.0f, 168, 0, U::Choice, S::Discrete},
    {"Audible sync reset/pull target", 0.0f, 1.0f, 0.0f, 5.0f, 169, 0, U::Phase, S::Linear},
    {"Soft circular phase pull", 0.0f, 1.0f, 1.0f, 5.0f, 170, 0, U::Number, S::Linear},
    {"Audible read phase modulation index", 0.0f, 64.0f, 0.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
};

// Wavefolder (kind 4, 7 rows)
inline constexpr ParameterSpec wavefolder_rows[] = {
    {"Fold drive", 0.0f, 32.0f, 2.0f, 5.0f, 21, 0, U::Number, S::Linear},
    {"Input bias", -8.0f, 8.0f, 0.0f, 5.0f, 66, 0, U::Number, S::Linear},
    {"Fold threshold", 0.01f, 4.0f, 1.0f, 5.0f, 154, 0, U::Number, S::Logarithmic},
    {"Aligned dry / folded mix", 0.0f, 1.0f, 1.0f, 5.0f, 32, 0, U::Number, S::Linear},
    {"Output gain", -4.0f, 4.0f, 1.0f, 10.0f, 25, 0, U::Number, S::Linear},
    {"Output offset", -4.0f, 4.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
    {"Reset folding history on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// CombResonator with mode Feedback (kind 5, 9 rows)
inline constexpr ParameterSpec comb_resonator_feedback_rows[] = {
    {"Fundamental ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Signed loop feedback", -0.999999f, 0.999999f, 0.8f, 5.0f, 17, 0, U::Number, S::Linear},
    {"Loop damping memory", 0.0f, 0.95f, 0.25f, 5.0f, 18, 0, U::Number, S::Linear},
    {"Excitation gain", 0.0f, 4.0f, 1.0f, 10.0f, 26, 0, U::Number, S::Linear},
    {"Output gain", -4.0f, 4.0f, 1.0f, 10.0f, 25, 0, U::Number, S::Linear},
    {"Dry/resonant mix", 0.0f, 1.0f, 1.0f, 10.0f, 32, 0, U::Number, S::Linear},
    {"Clear resonance on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// CombResonator with mode DecayPositive or DecayNegative (kind 5, 9 rows)
inline constexpr ParameterSpec comb_resonator_decay_rows[] = {
    {"Fundamental ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Fundamental decay target", 50.0f, 60000.0f, 1000.0f, 10.0f, 19, 0, U::Milliseconds, S::Logarithmic},
    {"Loop damping memory", 0.0f, 0.95f, 0.25f, 5.0f, 18, 0, U::Number, S::Linear},
    {"Excitation gain", 0.0f, 4.0f, 1.0f, 10.0f, 26, 0, U::Number, S::Linear},
    {"Output gain", -4.0f, 4.0f, 1.0f, 10.0f, 25, 0, U::Number, S::Linear},
    {"Dry/resonant mix", 0.0f, 1.0f, 1.0f, 10.0f, 32, 0, U::Number, S::Linear},
    {"Clear resonance on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// FmOperator (kind 7, 7 rows)
inline constexpr ParameterSpec fm_operator_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// Wavetable (kind 9, 8 rows)
inline constexpr ParameterSpec wavetable_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Frame position", 0.0f, 1.0f, 0.0f, 10.0f, 5, 0, U::Number, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
};

// Lfo (kind 10, 4 rows)
inline constexpr ParameterSpec lfo_rows[] = {
    {"Rate", 0.0f, 40.0f, 1.0f, 5.0f, 9, 0, U::Hz, S::Linear},
    {"Depth", 0.0f, 1.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Offset", -1.0f, 1.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
    {"Restart on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};

// Envelope (kind 11, 5 rows)
inline constexpr ParameterSpec envelope_rows[] = {
    {"Attack", 0.5f, 20000.0f, 5.0f, 0.0f, 11, 0, U::Milliseconds, S::Logarithmic},
    {"Decay", 1.0f, 20000.0f, 150.0f, 0.0f, 12, 0, U::Milliseconds, S::Logarithmic},
    {"Sustain", 0.0f, 1.0f, 0.7f, 0.0f, 13, 0, U::Number, S::Linear},
    {"Release", 2.0f, 30000.0f, 250.0f, 0.0f, 14, 0, U::Milliseconds, S::Logarithmic},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
};

// Filter (kind 12, 3 rows)
inline constexpr ParameterSpec filter_rows[] = {
    {"Cutoff", 20.0f, 20000.0f, 1200.0f, 5.0f, 15, 0, U::Hz, S::Logarithmic},
    {"Resonance", 0.0f, 1.0f, 0.2f, 10.0f, 16, 0, U::Number, S::Linear},
    {"Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, 20, 0, U::Number, S::Linear},
};

// StateVariableFilter (kind 13, 8 rows)
inline constexpr ParameterSpec state_variable_filter_rows[] = {
    {"Cutoff", 20.0f, 20000.0f, 1200.0f, 5.0f, 15, 0, U::Hz, S::Logarithmic},
    {"Q", 0.25f, 32.0f, 0.70710677f, 5.0f, 30, 0, U::Q, S::Logarithmic},
    {"Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, 20, 0, U::Number, S::Linear},
    {"Lowpass mix gain", -4.0f, 4.0f, 1.0f, 10.0f, 27, 0, U::Number, S::Linear},
    {"Raw bandpass mix gain", -4.0f, 4.0f, 0.0f, 10.0f, 28, 0, U::Number, S::Linear},
    {"Highpass mix gain", -4.0f, 4.0f, 0.0f, 10.0f, 29, 0, U::Number, S::Linear},
    {"Input gain", -96.0f, 24.0f, 0.0f, 10.0f, 26, 0, U::Decibels, S::Linear},
    {"Output gain", -96.0f, 24.0f, 0.0f, 10.0f, 25, 0, U::Decibels, S::Linear},
};

// LadderFilter (kind 14, 8 rows)
inline constexpr ParameterSpec ladder_filter_rows[] = {
    {"Stage cutoff / resonance tuning", 20.0f, 20000.0f, 1200.0f, 5.0f, 15, 0, U::Hz, S::Logarithmic},
    {"Resonance (1 = self-oscillation threshold)", 0.0f, 1.25f, 0.2f, 10.0f, 16, 0, U::Number, S::Linear},
    {"Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, 20, 0, U::Number, S::Linear},
    {"Input drive", -24.0f, 36.0f, 0.0f, 10.0f, 21, 0, U::Decibels, S::Linear},
    {"Stage saturation", 0.0f, 1.0f, 1.0f, 10.0f, 22, 0, U::Number, S::Linear},
    {"Low-frequency gain compensation", 0.0f, 1.0f, 0.0f, 10.0f, 23, 0, U::Number, S::Linear},
    {"Output tap slope", 6.0f, 24.0f, 24.0f, 10.0f, 24, 0, U::DecibelsPerOctave, S::Linear},
    {"Output gain", -36.0f, 12.0f, 0.0f, 10.0f, 25, 0, U::Decibels, S::Linear},
};

// FilterBank (kind 15, 34 rows)
inline constexpr ParameterSpec filter_bank_rows[] = {
    {"Global tuning", -48.0f, 48.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Bandpass Q", 0.5f, 32.0f, 7.0f, 5.0f, 30, 0, U::Q, S::Logarithmic},
    {"Log-frequency spacing around 1 kHz", 0.25f, 4.0f, 1.0f, 5.0f, 31, 0, U::Number, S::Logarithmic},
    {"Lowpass cutoff", 20.0f, 20000.0f, 100.0f, 5.0f, 33, 0, U::Hz, S::Logarithmic},
    {"Highpass cutoff", 20.0f, 20000.0f, 7500.0f, 5.0f, 34, 0, U::Hz, S::Logarithmic},
    {"Output gain", -36.0f, 12.0f, 0.0f, 10.0f, 25, 0, U::Decibels, S::Linear},
    {"Dry/wet", 0.0f, 1.0f, 1.0f, 10.0f, 32, 0, U::Number, S::Linear},
    {"Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, 20, 0, U::Number, S::Linear},
    {"Lowpass level", -4.0f, 4.0f, 1.0f, 10.0f, 35, 0, U::Number, S::Linear},
    {"Band 1 level", -4.0f, 4.0f, 1.0f, 10.0f, 36, 0, U::Number, S::Linear},
    {"Band 2 level", -4.0f, 4.0f, 1.0f, 10.0f, 37, 0, U::Number, S::Linear},
    {"Band 3 level", -4.0f, 4.0f, 1.0f, 10.0f, 38, 0, U::Number, S::Linear},
    {"Band 4 level", -4.0f, 4.0f, 1.0f, 10.0f, 39, 0, U::Number, S::Linear},
    {"Band 5 level", -4.0f, 4.0f, 1.0f, 10.0f, 40, 0, U::Number, S::Linear},
    {"Band 6 level", -4.0f, 4.0f, 1.0f, 10.0f, 41, 0, U::Number, S::Linear},
    {"Band 7 level", -4.0f, 4.0f, 1.0f, 10.0f, 42, 0, U::Number, S::Linear},
    {"Band 8 level", -4.0f, 4.0f, 1.0f, 10.0f, 43, 0, U::Number, S::Linear},
    {"Band 9 level", -4.0f, 4.0f, 1.0f, 10.0f, 44, 0, U::Number, S::Linear},
    {"Band 10 level", -4.0f, 4.0f, 1.0f, 10.0f, 45, 0, U::Number, S::Linear},
    {"Band 11 level", -4.0f, 4.0f, 1.0f, 10.0f, 46, 0, U::Number, S::Linear},
    {"Band 12 level", -4.0f, 4.0f, 1.0f, 10.0f, 47, 0, U::Number, S::Linear},
    {"Highpass level", -4.0f, 4.0f, 1.0f, 10.0f, 48, 0, U::Number, S::Linear},
    {"Band 1 center", 20.0f, 20000.0f, 125.0f, 5.0f, 49, 0, U::Hz, S::Logarithmic},
    {"Band 2 center", 20.0f, 20000.0f, 175.0f, 5.0f, 50, 0, U::Hz, S::Logarithmic},
    {"Band 3 center", 20.0f, 20000.0f, 250.0f, 5.0f, 51, 0, U::Hz, S::Logarithmic},
    {"Band 4 center", 20.0f, 20000.0f, 350.0f, 5.0f, 52, 0, U::Hz, S::Logarithmic},
    {"Band 5 center", 20.0f, 20000.0f, 500.0f, 5.0f, 53, 0, U::Hz, S::Logarithmic},
    {"Band 6 center", 20.0f, 20000.0f, 700.0f, 5.0f, 54, 0, U::Hz, S::Logarithmic},
    {"Band 7 center", 20.0f, 20000.0f, 1000.0f, 5.0f, 55, 0, U::Hz, S::Logarithmic},
    {"Band 8 center", 20.0f, 20000.0f, 1400.0f, 5.0f, 56, 0, U::Hz, S::Logarithmic},
    {"Band 9 center", 20.0f, 20000.0f, 2000.0f, 5.0f, 57, 0, U::Hz, S::Logarithmic},
    {"Band 10 center", 20.0f, 20000.0f, 2800.0f, 5.0f, 58, 0, U::Hz, S::Logarithmic},
    {"Band 11 center", 20.0f, 20000.0f, 4000.0f, 5.0f, 59, 0, U::Hz, S::Logarithmic},
    {"Band 12 center", 20.0f, 20000.0f, 5600.0f, 5.0f, 60, 0, U::Hz, S::Logarithmic},
};

// Mixer (kind 16, 4 rows)
inline constexpr ParameterSpec mixer_rows[] = {
    {"Input 1", -4.0f, 4.0f, 1.0f, 10.0f, 61, 0, U::Number, S::Linear},
    {"Input 2", -4.0f, 4.0f, 1.0f, 10.0f, 62, 0, U::Number, S::Linear},
    {"Input 3", -4.0f, 4.0f, 1.0f, 10.0f, 63, 0, U::Number, S::Linear},
    {"Input 4", -4.0f, 4.0f, 1.0f, 10.0f, 64, 0, U::Number, S::Linear},
};

// Vca (kind 17, 3 rows)
inline constexpr ParameterSpec vca_rows[] = {
    {"Gain", 0.0f, 4.0f, 1.0f, 10.0f, 65, 0, U::Number, S::Linear},
    {"Control bias", -1.0f, 1.0f, 0.0f, 10.0f, 66, 0, U::Number, S::Linear},
    {"Exponential response (0 = linear)", 0.0f, 8.0f, 0.0f, 10.0f, 67, 0, U::Number, S::Linear},
};

// Math (kind 18, 2 rows)
inline constexpr ParameterSpec math_rows[] = {
    {"Scale", -16.0f, 16.0f, 1.0f, 10.0f, 68, 0, U::Number, S::Linear},
    {"Offset", -16.0f, 16.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};

// Noise (kind 19, 1 row)
inline constexpr ParameterSpec noise_rows[] = {
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
};

// ColoredNoise (kind 20, 8 rows)
inline constexpr ParameterSpec colored_noise_rows[] = {
    {"Output level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Bilinear spectrum slope", -6.0f, 6.0f, -3.0103f, 5.0f, 24, 0, U::DecibelsPerOctave, S::Linear},
    {"Approximation range start", 1.0f, 20000.0f, 20.0f, 5.0f, 33, 0, U::Hz, S::Logarithmic},
    {"Approximation range end", 1.0f, 20000.0f, 20000.0f, 5.0f, 34, 0, U::Hz, S::Logarithmic},
    {"Unity magnitude frequency", 1.0f, 20000.0f, 1000.0f, 5.0f, 146, 0, U::Hz, S::Logarithmic},
    {"Note-start seed", 0.0f, 16777215.0f, 0.0f, 0.0f, 135, 0, U::Choice, S::Discrete},
    {"Restart history on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Output offset", -4.0f, 4.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};

// PhysicalNoise (kind 21, 8 rows)
inline constexpr ParameterSpec physical_noise_rows[] = {
    {"Output level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Physical-Hz spectrum slope", -6.0f, 6.0f, -3.0103f, 5.0f, 24, 0, U::DecibelsPerOctave, S::Linear},
    {"Approximation range start", 1.0f, 20000.0f, 20.0f, 5.0f, 33, 0, U::Hz, S::Logarithmic},
    {"Approximation range end", 1.0f, 20000.0f, 20000.0f, 5.0f, 34, 0, U::Hz, S::Logarithmic},
    {"Unity magnitude frequency", 1.0f, 20000.0f, 1000.0f, 5.0f, 146, 0, U::Hz, S::Logarithmic},
    {"Note-start seed", 0.0f, 16777215.0f, 0.0f, 0.0f, 135, 0, U::Choice, S::Discrete},
    {"Restart history on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Output offset", -4.0f, 4.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};

// Slew with mode Linear (kind 25, 6 rows)
inline constexpr ParameterSpec slew_linear_rows[] = {
    {"Rise rate", 0.0f, 1e+09f, 24.0f, 5.0f, 143, 0, U::PerSecond, S::Linear},
    {"Fall rate", 0.0f, 1e+09f, 36.0f, 5.0f, 144, 0, U::PerSecond, S::Linear},
    {"Reset value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, 145, 0, U::Number, S::Linear},
    {"Reset on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Output gain", -4.0f, 4.0f, 1.0f, 10.0f, 65, 0, U::Number, S::Linear},
    {"Output offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};

// Slew with mode Exponential (kind 25, 6 rows)
inline constexpr ParameterSpec slew_exponential_rows[] = {
    {"Rise time constant", 0.01f, 60000.0f, 120.0f, 5.0f, 141, 0, U::Milliseconds, S::Logarithmic},
    {"Fall time constant", 0.01f, 60000.0f, 250.0f, 5.0f, 142, 0, U::Milliseconds, S::Logarithmic},
    {"Reset value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, 145, 0, U::Number, S::Linear},
    {"Reset on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Output gain", -4.0f, 4.0f, 1.0f, 10.0f, 65, 0, U::Number, S::Linear},
    {"Output offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};

// StepSequencer (kind 26, 35 rows)
inline constexpr ParameterSpec step_sequencer_rows[] = {
    {"Internal step clock", 0.0f, 40.0f, 4.0f, 5.0f, 9, 0, U::Hz, S::Linear},
    {"Steps", 1.0f, 32.0f, 8.0f, 0.0f, 71, 0, U::Choice, S::Discrete},
    {"Gate fraction", 0.01f, 0.99f, 0.5f, 5.0f, 72, 0, U::Number, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 73, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 74, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 75, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 76, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 77, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 78, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 79, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 80, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 81, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 82, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 83, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 84, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 85, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 86, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 87, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 88, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 89, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 90, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 91, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 92, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 93, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 94, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 95, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 96, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 97, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 98, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 99, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 100, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 101, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 102, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 103, 0, U::Semitones, S::Linear},
    {"Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, 104, 0, U::Semitones, S::Linear},
};

// MusicalClock (kind 27, 3 rows)
inline constexpr ParameterSpec musical_clock_rows[] = {
    {"Cycles / quarter", 0.015625f, 64.0f, 1.0f, 0.0f, 0, 0, U::Number, S::Logarithmic},
    {"Phase offset", 0.0f, 1.0f, 0.0f, 0.0f, 10, 0, U::Phase, S::Linear},
    {"Pulse duty", 0.0f, 1.0f, 0.5f, 0.0f, 72, 0, U::Number, S::Linear},
};

// Constant (kind 31, 1 row)
inline constexpr ParameterSpec constant_rows[] = {
    {"Value", -1000000.0f, 1000000.0f, 0.0f, 10.0f, 69, 0, U::Number, S::Linear},
};

// Output (kind 32, 2 rows)
inline constexpr ParameterSpec output_rows[] = {
    {"Gain", 0.0f, 4.0f, 1.0f, 10.0f, 65, 0, U::Number, S::Linear},
    {"Stereo balance", -1.0f, 1.0f, 0.0f, 10.0f, 70, 0, U::Number, S::Linear},
};

// ContourEnvelope (kind 33, 11 rows)
inline constexpr ParameterSpec contour_envelope_rows[] = {
    {"Delay", 0.0f, 20000.0f, 0.0f, 0.0f, 105, 0, U::Milliseconds, S::Linear},
    {"Attack", 0.0f, 20000.0f, 5.0f, 0.0f, 11, 0, U::Milliseconds, S::Linear},
    {"Hold", 0.0f, 20000.0f, 0.0f, 0.0f, 106, 0, U::Milliseconds, S::Linear},
    {"Decay", 0.0f, 20000.0f, 150.0f, 0.0f, 12, 0, U::Milliseconds, S::Linear},
    {"Sustain", 0.0f, 1.0f, 0.7f, 0.0f, 13, 0, U::Number, S::Linear},
    {"Release", 0.0f, 30000.0f, 250.0f, 0.0f, 14, 0, U::Milliseconds, S::Linear},
    {"Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, 107, 0, U::Number, S::Linear},
    {"Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, 108, 0, U::Number, S::Linear},
    {"Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, 109, 0, U::Number, S::Linear},
    {"Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Contour level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
};

// SamplePlayer (kind 36, 15 rows)
inline constexpr ParameterSpec sample_player_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Signed playback speed", -4.0f, 4.0f, 1.0f, 5.0f, 114, 0, U::Number, S::Linear},
    {"Source region start", 0.0f, 1.0f, 0.0f, 5.0f, 115, 0, U::Number, S::Linear},
    {"Source region end", 0.0f, 1.0f, 1.0f, 5.0f, 116, 0, U::Number, S::Linear},
    {"Note start within source region", 0.0f, 1.0f, 0.0f, 0.0f, 117, 0, U::Number, S::Linear},
    {"One shot / forward / ping pong", 0.0f, 2.0f, 0.0f, 0.0f, 118, 0, U::Choice, S::Discrete},
    {"Source loop overlap", 0.0f, 2000.0f, 0.0f, 5.0f, 119, 0, U::Milliseconds, S::Linear},
    {"Linear to cosine overlap", 0.0f, 1.0f, 1.0f, 5.0f, 120, 0, U::Number, S::Linear},
    {"Restart on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Freeze source cursor/scan", 0.0f, 1.0f, 0.0f, 0.0f, 121, 0, U::Choice, S::Discrete},
    {"Live read-position displacement", -1.0f, 1.0f, 0.0f, 5.0f, 5, 0, U::Number, S::Linear},
    {"Source position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, 122, 0, U::Number, S::Linear},
};

// Granular (kind 37, 27 rows)
inline constexpr ParameterSpec granular_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Signed playback speed", -4.0f, 4.0f, 1.0f, 5.0f, 114, 0, U::Number, S::Linear},
    {"Grain scan position", 0.0f, 1.0f, 0.5f, 5.0f, 5, 0, U::Number, S::Linear},
    {"Source region start", 0.0f, 1.0f, 0.0f, 5.0f, 115, 0, U::Number, S::Linear},
    {"Source region end", 0.0f, 1.0f, 1.0f, 5.0f, 116, 0, U::Number, S::Linear},
    {"Grain density", 0.0f, 1000.0f, 40.0f, 5.0f, 9, 0, U::Hz, S::Linear},
    {"Grain duration", 1.0f, 2000.0f, 100.0f, 5.0f, 123, 0, U::Milliseconds, S::Linear},
    {"Birth-position spread", 0.0f, 1.0f, 0.0f, 5.0f, 124, 0, U::Number, S::Linear},
    {"Birth-pitch spread", 0.0f, 2400.0f, 0.0f, 5.0f, 125, 0, U::Cents, S::Linear},
    {"Stereo balance", -1.0f, 1.0f, 0.0f, 10.0f, 70, 0, U::Number, S::Linear},
    {"Birth-pan spread", 0.0f, 1.0f, 0.0f, 5.0f, 126, 0, U::Number, S::Linear},
    {"Birth-gain spread", 0.0f, 24.0f, 0.0f, 5.0f, 127, 0, U::Decibels, S::Linear},
    {"Birth-duration spread", 0.0f, 1.0f, 0.0f, 5.0f, 128, 0, U::Number, S::Linear},
    {"Launch-interval spread", 0.0f, 1.0f, 0.0f, 5.0f, 129, 0, U::Number, S::Linear},
    {"Reverse-grain probability", 0.0f, 1.0f, 0.0f, 5.0f, 130, 0, U::Number, S::Linear},
    {"Hann / triangle / Gaussian / Tukey", 0.0f, 3.0f, 0.0f, 0.0f, 131, 0, U::Choice, S::Discrete},
    {"Gaussian width / Tukey taper", 0.05f, 1.0f, 0.5f, 5.0f, 132, 0, U::Number, S::Linear},
    {"Window peak position", 0.05f, 0.95f, 0.5f, 5.0f, 133, 0, U::Number, S::Linear},
    {"Independent source scan rate", -4.0f, 4.0f, 0.0f, 5.0f, 136, 0, U::Hz, S::Linear},
    {"Restart on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Freeze source cursor/scan", 0.0f, 1.0f, 0.0f, 0.0f, 121, 0, U::Choice, S::Discrete},
    {"Clamp / wrap / reflect grains", 0.0f, 2.0f, 0.0f, 0.0f, 134, 0, U::Choice, S::Discrete},
    {"Birth-randomness seed", 0.0f, 16777215.0f, 0.0f, 0.0f, 135, 0, U::Choice, S::Discrete},
    {"Source position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, 122, 0, U::Number, S::Linear},
};

// Unison (kind 6, n = oscillators 1…16, 11 + 6n rows)
inline constexpr ParameterSpec unison_fixed_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, 4, 0, U::Number, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Outer unison detune", 0.0f, 2400.0f, 15.0f, 5.0f, 137, 0, U::Cents, S::Linear},
    {"Symmetric stereo spread", 0.0f, 1.0f, 0.6f, 10.0f, 138, 0, U::Number, S::Linear},
    {"Restart phase span", 0.0f, 1.0f, 0.0f, 0.0f, 139, 0, U::Phase, S::Linear},
    {"Count gain normalization exponent", 0.0f, 1.0f, 1.0f, 10.0f, 140, 0, U::Number, S::Linear},
};
// These six rows describe one oscillator, so one oscillator gives 11 + 6 = 17 rows and sixteen
// give 11 + 96 = 107. The defaults are neutral: ratio and level 1, and every offset 0. The pulse
// width offset of up to 0.45 either way, taken from the fixed row's default of 0.5, just reaches
// that row's limits of 0.05 and 0.95. Restart phase offset is the one row without smoothing, as
// are the start phase rows in the fixed table.
inline constexpr ParameterSpec unison_item_rows[] = {
    {"Oscillator frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 185, 0, U::Number, S::Linear},
    {"Oscillator fine tune", -2400.0f, 2400.0f, 0.0f, 5.0f, 186, 0, U::Cents, S::Linear},
    {"Oscillator signed level", -4.0f, 4.0f, 1.0f, 10.0f, 187, 0, U::Number, S::Linear},
    {"Oscillator pan offset", -1.0f, 1.0f, 0.0f, 10.0f, 188, 0, U::Number, S::Linear},
    {"Oscillator restart phase offset", -1.0f, 1.0f, 0.0f, 0.0f, 189, 0, U::Phase, S::Linear},
    {"Oscillator pulse width offset", -0.45f, 0.45f, 0.0f, 5.0f, 190, 0, U::Number, S::Linear},
};

// Additive (kind 8, n = partials 1…64, 7 + 14n rows)
inline constexpr ParameterSpec additive_fixed_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};
// These fourteen rows describe one partial: 21 rows in all for one partial and 7 + 14 * 64 = 903
// for the full 64, so one more row here adds 64 slots to the largest table. The ten rows from
// Delay on repeat the ranges, defaults and smoothing of ContourEnvelope but carry roles of their
// own, 175 to 184, which keeps a partial's envelope distinct from a node's envelope. Envelope
// times and sustain have no smoothing, while the curvatures use 5 ms.
inline constexpr ParameterSpec additive_item_rows[] = {
    {"Partial frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 171, 0, U::Number, S::Linear},
    {"Partial signed level", -4.0f, 4.0f, 1.0f, 10.0f, 172, 0, U::Number, S::Linear},
    {"Partial phase offset", -1.0f, 1.0f, 0.0f, 5.0f, 173, 0, U::Phase, S::Linear},
    {"Partial envelope amount", 0.0f, 1.0f, 0.0f, 5.0f, 174, 0, U::Number, S::Linear},
    {"Delay", 0.0f, 20000.0f, 0.0f, 0.0f, 175, 0, U::Milliseconds, S::Linear},
    {"Attack", 0.0f, 20000.0f, 5.0f, 0.0f, 176, 0, U::Milliseconds, S::Linear},
    {"Hold", 0.0f, 20000.0f, 0.0f, 0.0f, 177, 0, U::Milliseconds, S::Linear},
    {"Decay", 0.0f, 20000.0f, 150.0f, 0.0f, 178, 0, U::Milliseconds, S::Linear},
    {"Sustain", 0.0f, 1.0f, 0.7f, 0.0f, 179, 0, U::Number, S::Linear},
    {"Release", 0.0f, 30000.0f, 250.0f, 0.0f, 180, 0, U::Milliseconds, S::Linear},
    {"Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, 181, 0, U::Number, S::Linear},
    {"Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, 182, 0, U::Number, S::Linear},
    {"Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, 183, 0, U::Number, S::Linear},
    {"Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, 184, 0, U::Choice, S::Discrete},
};

// SpectralMorph (kind 35, n = partials 1…64, 11 + 14n rows)
inline constexpr ParameterSpec spectral_morph_fixed_rows[] = {
    {"Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, 0, 0, U::Number, S::Linear},
    {"Transpose", -96.0f, 96.0f, 0.0f, 5.0f, 1, 0, U::Semitones, S::Linear},
    {"Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, 2, 0, U::Cents, S::Linear},
    {"Level", 0.0f, 4.0f, 1.0f, 10.0f, 3, 0, U::Number, S::Linear},
    {"Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, 6, 0, U::ModulationIndex, S::Linear},
    {"Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, 7, 0, U::Phase, S::Linear},
    {"Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Morph position", 0.0f, 1.0f, 0.0f, 5.0f, 110, 0, U::Number, S::Linear},
    {"Morph position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, 111, 0, U::Number, S::Linear},
    {"Scan start", 0.0f, 1.0f, 0.0f, 5.0f, 112, 0, U::Number, S::Linear},
    {"Scan end", 0.0f, 1.0f, 1.0f, 5.0f, 113, 0, U::Number, S::Linear},
};
// Matches the Additive item rows in order, role, range, default and smoothing; only the first two
// names differ, since here they multiply rather than set a value. A change to one table usually
// needs the same change in the other if roles 171 to 184 are to keep one meaning. With four more
// fixed rows than Additive, the largest table has 11 + 14 * 64 = 907 rows.
inline constexpr ParameterSpec spectral_morph_item_rows[] = {
    {"Partial frequency multiplier", 0.0f, 64.0f, 1.0f, 5.0f, 171, 0, U::Number, S::Linear},
    {"Partial signed level multiplier", -4.0f, 4.0f, 1.0f, 10.0f, 172, 0, U::Number, S::Linear},
    {"Partial phase offset", -1.0f, 1.0f, 0.0f, 5.0f, 173, 0, U::Phase, S::Linear},
    {"Partial envelope amount", 0.0f, 1.0f, 0.0f, 5.0f, 174, 0, U::Number, S::Linear},
    {"Delay", 0.0f, 20000.0f, 0.0f, 0.0f, 175, 0, U::Milliseconds, S::Linear},
    {"Attack", 0.0f, 20000.0f, 5.0f, 0.0f, 176, 0, U::Milliseconds, S::Linear},
    {"Hold", 0.0f, 20000.0f, 0.0f, 0.0f, 177, 0, U::Milliseconds, S::Linear},
    {"Decay", 0.0f, 20000.0f, 150.0f, 0.0f, 178, 0, U::Milliseconds, S::Linear},
    {"Sustain", 0.0f, 1.0f, 0.7f, 0.0f, 179, 0, U::Number, S::Linear},
    {"Release", 0.0f, 30000.0f, 250.0f, 0.0f, 180, 0, U::Milliseconds, S::Linear},
    {"Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, 181, 0, U::Number, S::Linear},
    {"Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, 182, 0, U::Number, S::Linear},
    {"Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, 183, 0, U::Number, S::Linear},
    {"Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, 184, 0, U::Choice, S::Discrete},
};

// SampleHoldBank (kind 23, n = channels 1…32, 1 + 6n rows)
inline constexpr ParameterSpec sample_hold_bank_fixed_rows[] = {
    {"Reset hold bank on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};
// One channel's rows: 7 in all for a single channel and 1 + 6 * 32 = 193 for 32. The capture
// maximum of 4 is the last of the five choices listed in its name, so a new choice needs both the
// name and the limit changed. Only the live gain and offset are smoothed, at 5 ms; the capture,
// threshold, hysteresis and reset rows take effect without a glide.
inline constexpr ParameterSpec sample_hold_bank_item_rows[] = {
    {"Capture (0 rising, 1 falling, 2 both, 3 track high, 4 track low)", 0.0f, 4.0f, 0.0f, 0.0f, 207, 0, U::Choice, S::Discrete},
    {"Clock threshold", -16.0f, 16.0f, 0.5f, 0.0f, 208, 0, U::Number, S::Linear},
    {"Clock hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, 209, 0, U::Number, S::Linear},
    {"Live mapped gain", -16.0f, 16.0f, 1.0f, 5.0f, 210, 0, U::Number, S::Linear},
    {"Live mapped offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 211, 0, U::Number, S::Linear},
    {"Reset held value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, 212, 0, U::Number, S::Linear},
};

// TriggerDelay (kind 24, n = channels 1…32, 2 + 6n rows)
inline constexpr ParameterSpec trigger_delay_fixed_rows[] = {
    {"Coupling (0 independent, 1 parallel, 2 series)", 0.0f, 2.0f, 1.0f, 0.0f, 159, 0, U::Choice, S::Discrete},
    {"Reset bank on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
};
// One channel's rows: 8 in all for a single channel and 2 + 6 * 32 = 194 for 32. Delay and pulse
// width reach 60000 ms, one minute, and have no smoothing, which fits values that are latched on
// arrival. The pulse level is live and is the only smoothed row. Threshold and hysteresis share
// their ranges and defaults with SampleHoldBank but use roles 203 and 204 instead of 208 and 209.
inline constexpr ParameterSpec trigger_delay_item_rows[] = {
    {"Delay (latched on arrival)", 0.0f, 60000.0f, 0.0f, 0.0f, 201, 0, U::Milliseconds, S::Linear},
    {"Pulse width (latched on arrival)", 0.0f, 60000.0f, 10.0f, 0.0f, 202, 0, U::Milliseconds, S::Linear},
    {"Trigger threshold", -16.0f, 16.0f, 0.5f, 0.0f, 203, 0, U::Number, S::Linear},
    {"Trigger hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, 204, 0, U::Number, S::Linear},
    {"Busy retrigger (0 ignore, 1 restart, 2 extend)", 0.0f, 2.0f, 1.0f, 0.0f, 205, 0, U::Choice, S::Discrete},
    {"Live pulse level", -16.0f, 16.0f, 1.0f, 5.0f, 206, 0, U::Number, S::Linear},
};

// SequentialSwitch (kind 28, n = channels 1…16, 8 + n rows)
inline constexpr ParameterSpec sequential_switch_fixed_rows[] = {
    {"Active stages", 1.0f, 16.0f, 16.0f, 0.0f, 71, 0, U::Choice, S::Discrete},
    {"Reset stage (zero-based)", 0.0f, 15.0f, 0.0f, 0.0f, 152, 0, U::Choice, S::Discrete},
    {"Direction (0 forward, 1 reverse, 2 ping-pong)", 0.0f, 2.0f, 0.0f, 0.0f, 153, 0, U::Choice, S::Discrete},
    {"Clock/reset threshold", -16.0f, 16.0f, 0.5f, 0.0f, 154, 0, U::Number, S::Linear},
    {"Clock/reset hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, 155, 0, U::Number, S::Linear},
    {"Reset on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Output gain", -16.0f, 16.0f, 1.0f, 5.0f, 65, 0, U::Number, S::Linear},
    {"Output offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 10, 0, U::Number, S::Linear},
};
// A single row per channel, so the table grows from 9 rows to 8 + 16 = 24. The fixed rows above
// are written for the largest count: active stages goes to 16 and the zero-based reset stage to
// 15, whatever n is. If the channel limit in count_range changes, those two maxima and the default
// of 16 have to change with it.
inline constexpr ParameterSpec sequential_switch_item_rows[] = {
    {"Channel signed gain", -16.0f, 16.0f, 1.0f, 5.0f, 194, 0, U::Number, S::Linear},
};

// ControlSequencer (kind 29, n = steps 1…32, 14 + 6n rows)
inline constexpr ParameterSpec control_sequencer_fixed_rows[] = {
    {"Internal rate", 0.0f, 1000.0f, 4.0f, 5.0f, 9, 0, U::Hz, S::Linear},
    {"Active steps", 1.0f, 32.0f, 32.0f, 0.0f, 71, 0, U::Choice, S::Discrete},
    {"Reset step (zero-based)", 0.0f, 31.0f, 0.0f, 0.0f, 152, 0, U::Choice, S::Discrete},
    {"Direction (0 forward, 1 reverse, 2 ping-pong)", 0.0f, 2.0f, 0.0f, 0.0f, 153, 0, U::Choice, S::Discrete},
    {"Trigger threshold", -16.0f, 16.0f, 0.5f, 0.0f, 154, 0, U::Number, S::Linear},
    {"Trigger hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, 155, 0, U::Number, S::Linear},
    {"Reset on note", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Traversal (0 once, 1 loop)", 0.0f, 1.0f, 1.0f, 0.0f, 118, 0, U::Choice, S::Discrete},
    {"Row 1 gain", -16.0f, 16.0f, 1.0f, 5.0f, 61, 0, U::Number, S::Linear},
    {"Row 2 gain", -16.0f, 16.0f, 1.0f, 5.0f, 62, 0, U::Number, S::Linear},
    {"Row 3 gain", -16.0f, 16.0f, 1.0f, 5.0f, 63, 0, U::Number, S::Linear},
    {"Row 1 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 156, 0, U::Number, S::Linear},
    {"Row 2 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 157, 0, U::Number, S::Linear},
    {"Row 3 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 158, 0, U::Number, S::Linear},
};
// One step's rows: 20 in all for a single step and 14 + 6 * 32 = 206 for 32. The three row values
// are smoothed at 5 ms, matching the row gains and offsets in the fixed table. Duration, gate
// fraction and mode are not smoothed, and the duration and mode are latched on entry, so a change
// during a step waits for the next entry. The duration multiplier starts at 0.125, so it cannot be
// set to zero. As in SequentialSwitch, the fixed limits of 32 and 31 follow the largest count.
inline constexpr ParameterSpec control_sequencer_item_rows[] = {
    {"Row 1 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 195, 0, U::Number, S::Linear},
    {"Row 2 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 196, 0, U::Number, S::Linear},
    {"Row 3 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, 197, 0, U::Number, S::Linear},
    {"Step duration multiplier (latched on entry)", 0.125f, 128.0f, 1.0f, 0.0f, 198, 0, U::Number, S::Linear},
    {"Internal gate fraction", 0.0f, 1.0f, 0.5f, 0.0f, 199, 0, U::Number, S::Linear},
    {"Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 0.0f, 2.0f, 0.0f, 0.0f, 200, 0, U::Choice, S::Discrete},
};

// FunctionGenerator (kind 34, n = segments 1…64, 10 + 3n rows)
inline constexpr ParameterSpec function_generator_fixed_rows[] = {
    {"Initial value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, 145, 0, U::Number, S::Linear},
    {"Segment time multiplier", 0.001f, 1000.0f, 1.0f, 5.0f, 147, 0, U::Number, S::Logarithmic},
    {"Loop: off / while gate / always", 0.0f, 2.0f, 0.0f, 0.0f, 118, 0, U::Choice, S::Discrete},
    {"First loop segment (zero based)", 0.0f, 63.0f, 0.0f, 0.0f, 148, 0, U::Choice, S::Discrete},
    {"Last loop segment (inclusive)", 0.0f, 63.0f, 63.0f, 0.0f, 149, 0, U::Choice, S::Discrete},
    {"Hold after segment: 0 off, 1..count", 0.0f, 64.0f, 0.0f, 0.0f, 150, 0, U::Choice, S::Discrete},
    {"Release segment (count completes)", 0.0f, 64.0f, 63.0f, 0.0f, 151, 0, U::Choice, S::Discrete},
    {"Restart level: current / initial", 0.0f, 1.0f, 1.0f, 0.0f, 8, 0, U::Choice, S::Discrete},
    {"Function gain", -4.0f, 4.0f, 1.0f, 10.0f, 65, 0, U::Number, S::Linear},
    {"Function offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, 10, 0, U::Number, S::Linear},
};
// One segment's rows: 13 in all for a single segment and 10 + 3 * 64 = 202 for 64. Duration may be
// 0, and only the curvature is smoothed. The fixed rows number segments in two ways: the loop rows
// are zero-based and stop at 63, while the hold row uses 0 for off and 1 to 64 for segments. Their
// limits and the defaults of 63 suit the largest count; with four segments the last zero-based one
// is 3, so those defaults lie past the end.
inline constexpr ParameterSpec function_generator_item_rows[] = {
    {"Segment duration", 0.0f, 60000.0f, 100.0f, 0.0f, 191, 0, U::Milliseconds, S::Linear},
    {"Segment target", -1000000.0f, 1000000.0f, 0.0f, 0.0f, 192, 0, U::Number, S::Linear},
    {"Segment curvature", -8.0f, 8.0f, 0.0f, 5.0f, 193, 0, U::Number, S::Linear},
};

}  // namespace velmora::synth::modular::rows
