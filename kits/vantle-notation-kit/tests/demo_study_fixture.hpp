#pragma once

#include <utility>
#include <vector>

#include "velmora/engine/demo_study.hpp"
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

}  // namespace velmora::staff::test
