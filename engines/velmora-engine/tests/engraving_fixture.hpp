#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/project/project.hpp"

namespace velmora::written::test {

// A fixed 64-measure piece in D minor at 960 ticks per quarter: a melody of quarters and
// eighths with chromatic notes, three-note chords, notes tied over the barline, low and high
// notes that need ledger lines, a walking bass of halves and quarters, rests, a chord symbol
// every two measures and three tempo changes.
inline project::Project sixty_four_measure_piece() {
    constexpr std::uint64_t q = 960, bar = 4 * q;
    const std::array<project::Tempo, 4> tempos = {{{0, 500'000}, {16 * bar, 600'000}, {33 * bar, 428'571}, {48 * bar, 461'538}}};
    const std::array<project::Meter, 1> meters = {{{0, 4, 4}}};
    project::Project p = project::Project::create("Sixty-four measures");
    p.clock = *project::ClockData::create(960, tempos, meters);
    p.key = project::TonalKey{2, true, -1};

    // Scale degrees with chromatic neighbours (Eb, C#, Ab, B natural, F#).
    const std::array<std::uint8_t, 16> melody = {74, 76, 77, 75, 74, 73, 74, 81, 79, 77, 76, 71, 72, 80, 78, 69};
    const std::array<std::uint8_t, 8> bass = {50, 45, 46, 43, 38, 41, 36, 40};
    for (std::uint64_t m = 0; m < 64; ++m) {
        const std::uint64_t at = m * bar;
        const auto k = static_cast<std::size_t>(m);
        switch (m % 4) {
            case 0:  // quarter, two eighths, quarter, then a quarter tied into the next measure
                p.add_note_at(at, at + q, melody[k % 16], project::Hand::Right, 80);
                p.add_note_at(at + q, at + q + q / 2, melody[(k + 1) % 16], project::Hand::Right, 80);
                p.add_note_at(at + q + q / 2, at + 2 * q, melody[(k + 2) % 16], project::Hand::Right, 80);
                p.add_note_at(at + 2 * q, at + 3 * q, melody[(k + 3) % 16], project::Hand::Right, 80);
                p.add_note_at(at + 3 * q, at + 5 * q, melody[(k + 4) % 16], project::Hand::Right, 80);
                break;
            case 1:  // after the tie: a rest, then a three-note chord as a half
                for (int n : {69, 72, 77}) p.add_note_at(at + 2 * q, at + 4 * q, static_cast<std::uint8_t>(n), project::Hand::Right, 80);
                break;
            case 2:  // sixteenths up to a high note, an eighth rest, a dotted quarter
                for (std::uint64_t i = 0; i < 4; ++i) {
                    p.add_note_at(at + i * q / 4, at + (i + 1) * q / 4, static_cast<std::uint8_t>(81 + 2 * i),
                                  project::Hand::Right, 80);
                }
                p.add_note_at(at + q, at + 2 * q, 89, project::Hand::Right, 80);
                p.add_note_at(at + 5 * q / 2, at + 4 * q, melody[(k + 5) % 16], project::Hand::Right, 80);
                break;
            default:  // middle C and B below it in the treble, then a whole-note-long chord
                p.add_note_at(at, at + q, 60, project::Hand::Right, 80);
                p.add_note_at(at + q, at + 2 * q, 61, project::Hand::Right, 80);
                for (int n : {65, 70, 74}) p.add_note_at(at + 2 * q, at + 4 * q, static_cast<std::uint8_t>(n), project::Hand::Right, 80);
                break;
        }
        if (m % 8 == 7) {
            p.add_note_at(at, at + 4 * q, 28, project::Hand::Left, 70);  // E1, far below the bass staff
        } else {
            p.add_note_at(at, at + 2 * q, bass[k % 8], project::Hand::Left, 70);
            p.add_note_at(at + 2 * q, at + 3 * q, static_cast<std::uint8_t>(bass[(k + 1) % 8] + 7), project::Hand::Left, 70);
            p.add_note_at(at + 3 * q, at + 4 * q, static_cast<std::uint8_t>(bass[(k + 2) % 8] + 4), project::Hand::Left, 70);
        }
    }
    const std::array<const char*, 8> labels = {"Dm", "Gm7", "C7", "Fmaj7", "Bb", "Em7b5", "A7", "Dm/F"};
    for (std::uint64_t c = 0; c < 32; ++c) {
        p.chords.push_back({c * 2 * bar, (c + 1) * 2 * bar, labels[c % 8], 0.9f});
    }
    p.normalize_notes();
    return p;
}

// A small project of ten notes in C major with two chords.
inline project::Project ten_note_project() {
    constexpr std::uint64_t q = 960;
    project::Project p = project::Project::create("Ten notes");
    const std::array<std::uint8_t, 8> right = {60, 62, 64, 65, 67, 69, 71, 72};
    for (std::size_t i = 0; i < right.size(); ++i) {
        p.add_note_at(i * q, (i + 1) * q, right[i], project::Hand::Right, 80);
    }
    p.add_note_at(0, 4 * q, 48, project::Hand::Left, 70);
    p.add_note_at(4 * q, 8 * q, 43, project::Hand::Left, 70);
    p.chords.push_back({0, 4 * q, "C", 0.9f});
    p.chords.push_back({4 * q, 8 * q, "G7", 0.9f});
    p.normalize_notes();
    return p;
}

// A 900-note piece in C major at 100 BPM, 4/4, with a chord symbol each measure. The right
// hand has two voices, an inner voice and a melody that meet on the same pitch: starting
// together with different lengths, joining a held note, and every second measure holding one
// pitch together from the fourth beat over the barline. The left hand walks in quarters.
inline project::Project nine_hundred_note_piece() {
    constexpr std::uint64_t q = 960, bar = 4 * q;
    project::Project p = project::Project::create("Two voices");
    p.clock = project::ClockData::with_tempo(100.0f, 4, 4);
    p.key = project::TonalKey{0, false, 0};
    const std::array<int, 8> inner = {64, 65, 67, 64, 69, 65, 67, 64};
    const std::array<int, 8> bass = {48, 53, 55, 48, 57, 53, 55, 43};
    const std::array<const char*, 8> labels = {"C", "F", "G7", "C", "Am", "F", "G7", "C"};
    const std::array<int, 4> steps = {2, 4, 5, 7};
    const auto add = [&p](std::uint64_t start, std::uint64_t end, int pitch, project::Hand hand, std::uint8_t velocity) {
        if (p.notes.size() < 900) p.add_note_at(start, end, static_cast<std::uint8_t>(pitch), hand, velocity);
    };
    constexpr auto right = project::Hand::Right;
    for (std::uint64_t m = 0; p.notes.size() < 900; ++m) {
        const std::uint64_t at = m * bar;
        const int held = inner[m % 8], second = inner[(m + 3) % 8], step = steps[m % 4];
        if (m % 2 == 0) {
            add(at, at + 2 * q, held, right, 70);  // the melody starts with it as a quarter
            add(at + 2 * q, at + 3 * q, second, right, 70);
            add(at, at + q, held, right, 90);
            add(at + q, at + q + q / 2, held + step, right, 88);
            add(at + q + q / 2, at + 2 * q, held + step + 1, right, 88);
            add(at + 2 * q, at + 3 * q, second + 5, right, 90);
            const int meet = inner[(m + 5) % 8];
            add(at + 3 * q, at + 5 * q, meet, right, 70);  // both voices, over the barline
            add(at + 3 * q, at + 5 * q, meet, right, 90);
        } else {
            add(at + q, at + 2 * q, held - 3, right, 70);
            add(at + 2 * q, at + 4 * q, second, right, 70);
            add(at + q, at + q + q / 2, held + step, right, 88);
            add(at + q + q / 2, at + 2 * q, held, right, 88);
            add(at + 2 * q, at + 3 * q, second + step, right, 90);
            add(at + 3 * q, at + 3 * q + q / 2, second + 2, right, 86);
            add(at + 3 * q + q / 2, at + 4 * q, second, right, 86);  // joins the held note
        }
        for (std::uint64_t b = 0; b < 4; ++b)
            add(at + b * q, at + (b + 1) * q, bass[m % 8] - (b % 2 == 1 ? 5 : 0), project::Hand::Left, 72);
        p.chords.push_back({at, at + bar, labels[m % 8], 0.9f});
    }
    p.normalize_notes();
    return p;
}

}  // namespace velmora::written::test
