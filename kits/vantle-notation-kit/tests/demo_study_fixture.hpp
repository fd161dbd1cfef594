#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::staff::test {

// A project's written score, chord row and timeline, as the staff view reads them.
struct WrittenPiece {
    project::Project project;
    score::WrittenScore written = written::build_score(project);
    std::vector<score::ChordPlacement> chords = written::chord_placements(project, written);
    std::vector<score::TimelineMeasure> measures = score::timeline_measures(written, project.clock.ppq());

    explicit WrittenPiece(project::Project p) : project(std::move(p)) {}

    StaffInput input() const {
        StaffInput in;
        in.score = &written;
        in.measures = measures;
        in.chords = chords;
        in.ticks_per_quarter = project.clock.ppq();
        return in;
    }
};

// The demo study.
struct DemoStudy : WrittenPiece {
    DemoStudy() : WrittenPiece(smoke::demo_study()) {}
};

// The demo written to MIDI by the export and opened again, as a user's file would be: a chord
// note of the melody's pitch comes back cut where the melody takes it, and voices change.
inline project::Project demo_after_midi_round_trip() {
    const auto bytes = engine::default_job_services().export_midi(smoke::demo_study(), 0);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return project::Project::create("none");
    const auto path = std::filesystem::temp_directory_path() / ("velmora-demo-" + std::to_string(::getpid()) + ".mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    auto opened = engine::default_job_services().import_midi(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().detail);
    return opened ? std::move(*opened) : project::Project::create("none");
}

}  // namespace velmora::staff::test
