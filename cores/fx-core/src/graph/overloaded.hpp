#pragma once

namespace velmora::fx {

// One visitor from several lambdas, for the switches over a node's processor.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace velmora::fx
