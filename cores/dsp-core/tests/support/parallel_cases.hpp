#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace velmora::dsp::checks {

// What one block of random cases found.
struct CaseReport {
    int failures = 0;
    std::vector<std::string> first_failures;  // at most a few
    double worst = 0.0;                       // a figure the test tracks, largest over the blocks

    void fail(std::string what) {
        if (++failures <= 5) {
            first_failures.push_back(std::move(what));
        }
    }
};

// Runs `block(index)` for blocks 0 … count − 1 on a few threads (the MPFR oracle keeps its
// values per thread) and merges the reports in block order, so the result does not depend on
// the schedule.
template <typename Block>
CaseReport run_blocks(std::size_t count, Block block) {
    std::vector<CaseReport> reports(count);
    std::vector<std::thread> threads;
    constexpr std::size_t workers = 4;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (std::size_t i = w; i < count; i += workers) {
                reports[i] = block(i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    CaseReport all;
    for (const CaseReport& r : reports) {
        all.failures += r.failures;
        all.worst = r.worst > all.worst ? r.worst : all.worst;
        for (const std::string& s : r.first_failures) {
            if (all.first_failures.size() < 5) {
                all.first_failures.push_back(s);
            }
        }
    }
    return all;
}

}  // namespace velmora::dsp::checks
