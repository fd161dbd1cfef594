#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

struct ContextOptions {
    // Passes one frame may run when a pass asks to be discarded.
    std::uint32_t max_passes = 3;
};

// The GUI context: input, time, per-id memory, passes, repaint requests, viewport and
// accessibility output. One per top-level window; used from the GUI thread except where
// a member says otherwise.
class Context {
public:
    using Ui = std::function<void(Context&)>;

    explicit Context(ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Runs `ui` once per pass until a pass is not discarded or the pass limit is reached.
    void run_frame(const Ui& ui);

    std::uint64_t cumulative_pass() const { return cumulative_pass_; }
    std::uint32_t pass_index() const { return pass_index_; }
    std::uint32_t max_passes() const { return options_.max_passes; }

    // The context's own instance of T, created on first use.
    template <class T>
    T& extension() {
        static const char key = 0;
        if (ContextExtension* found = find_extension(&key)) return static_cast<T&>(*found);
        return static_cast<T&>(add_extension(&key, std::make_unique<T>()));
    }

private:
    ContextExtension* find_extension(const void* key) const;
    ContextExtension& add_extension(const void* key, std::unique_ptr<ContextExtension> ext);

    ContextOptions options_;
    std::uint64_t cumulative_pass_ = 0;
    std::uint32_t pass_index_ = 0;
    std::vector<std::pair<const void*, std::unique_ptr<ContextExtension>>> extensions_;
};

}  // namespace velmora::gui
