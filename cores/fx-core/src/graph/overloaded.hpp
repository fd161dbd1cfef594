#pragma once

namespace velmora::fx {

// One visitor from several lambdas, for the switches over a node's processor.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang 16 does not deduce aggregate template arguments without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora::fx
