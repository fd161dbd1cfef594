#pragma once

#include <memory>

namespace velmora::engine {

// The recordings a session's project came from, in the three fixed slots (original, keyboard
// stem, backing). The session only keeps them and asks whether the original is there; the clips
// themselves are opaque to it.
struct RecordingSet {
    std::shared_ptr<const void> original;
    std::shared_ptr<const void> keyboard;
    std::shared_ptr<const void> backing;
};

}  // namespace velmora::engine
