#pragma once

#include <vector>

#include "velmora/dsp/sample_sinc.hpp"

namespace velmora::dsp::fixtures {

// A Kaiser-windowed sinc tap table in the read layout with plain double kernels: the single
// kernel blends each tap between the phase row and the next one and sums both channels; the batch
// kernels run the single one per read. `prepare` selects whether the eight-read entry gets a
// preparation kernel (one that declines every other call when `decline` is set).
struct SincTestBank {
    explicit SincTestBank(bool prepare = false, bool decline = false);
    std::vector<float> taps;
    SincKernelBank bank;
};

}  // namespace velmora::dsp::fixtures
