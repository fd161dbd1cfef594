#pragma once

#include <vector>

#include "velmora/dsp/sample_sinc.hpp"

namespace velmora::synth {

// The windowed-sinc tap table and kernels that prepared samples read through. Built once, cold
// (4 MB of taps); shared read-only by every reader. The batch kernels follow the active kernel
// tier and give the same bits as the single kernel on every tier.
class SampleSincKernel {
public:
    SampleSincKernel();
    SampleSincKernel(const SampleSincKernel&) = delete;
    SampleSincKernel& operator=(const SampleSincKernel&) = delete;

    const dsp::SincKernelBank& bank() const noexcept { return bank_; }

    // The process's shared kernel, built at the first call.
    static const SampleSincKernel& shared();

private:
    std::vector<float> taps_;
    dsp::SincKernelBank bank_;
};

}  // namespace velmora::synth
