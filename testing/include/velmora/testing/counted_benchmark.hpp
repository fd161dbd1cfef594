#pragma once

// Forced into every benchmark source by `velmora_bench`: each benchmark registered with
// BENCHMARK or BENCHMARK_TEMPLATE measures the CPU seconds of every thread of the process, so the
// CPU column, and the rates divided by it, count the work that a benchmark's code hands to other
// threads (render helpers, job threads, ONNX Runtime's pool) as well as its own.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace velmora::testing {

inline ::benchmark::internal::Benchmark* counted(::benchmark::internal::Benchmark* b) {
    return b->MeasureProcessCPUTime();
}

// User and system CPU seconds of every thread of the process so far, those that have ended
// included.
inline double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The same for the child processes that have ended and been waited for (a peer program).
inline double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace velmora::testing

#undef BENCHMARK
#define BENCHMARK(...)                                                                                         \
    BENCHMARK_PRIVATE_DECLARE(_benchmark_) = ::velmora::testing::counted(                                      \
        ::benchmark::internal::RegisterBenchmarkInternal(                                                      \
            new ::benchmark::internal::FunctionBenchmark(#__VA_ARGS__, &__VA_ARGS__)))
#undef BENCHMARK_TEMPLATE
#define BENCHMARK_TEMPLATE(n, ...)                                                                             \
    BENCHMARK_PRIVATE_DECLARE(n) = ::velmora::testing::counted(::benchmark::internal::RegisterBenchmarkInternal( \
        new ::benchmark::internal::FunctionBenchmark(#n "<" #__VA_ARGS__ ">", n<__VA_ARGS__>)))
