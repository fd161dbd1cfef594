#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/app/state/job_slot.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// A writer that waits for the test's word, so the job ends only after the slot took it.
struct GatedWriter {
    // A promise hands out its future once, so services() can be called once per writer; a second
    // call would throw std::future_error.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    engine::JobServices services() const {
        engine::JobServices s;
        auto gate = release->get_future().share();
        s.save_bundle = [gate](const std::filesystem::path&, const project::Project&, const pcm::RecordingSet&,
                               project::Patch) -> std::expected<void, engine::EngineError> {
            gate.wait();
            return {};
        };
        s.export_midi = [gate](const project::Project&, std::uint8_t) -> std::expected<std::vector<std::uint8_t>, engine::EngineError> {
            gate.wait();
            return std::vector<std::uint8_t>{0x4d};
        };
        return s;
    }
};

// The window sleeps until something asks for a frame: a save or export that ends without asking
// stays on "Writing file" until the next mouse move or key press.
TEST(JobSlotRepaint, EndingWriterAsksForAFrame) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "export");
        // Atomic because the count may be raised on another thread while this one reads it.
        auto asked = std::make_shared<std::atomic<int>>(0);
        JobSlot slot;
        slot.set_repaint([asked] { asked->fetch_add(1); });
        GatedWriter writer;
        const auto project = std::make_shared<const project::Project>(project::Project::create("Take"));
        const velmora::testing::TempDir temp;
        const std::filesystem::path target = temp.file("take.mid");
        if (save) {
            slot.set(JobSlot::Save{engine::worker::start_save("unused.vmora", project, {}, project::Patch::Acoustic,
                                                              writer.services()),
                                   "unused.vmora"});
        } else {
            slot.set(JobSlot::Export{engine::worker::start_export(target, project, project::Patch::Acoustic,
                                                                  engine::ExportKind::Midi, false, writer.services()),
                                     target});
        }
        // Taking the job may ask for a frame too. The gate is still closed here, so no request
        // counted so far can come from a finished writer.
        const int before_end = asked->load();
        writer.release->set_value();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (asked->load() == before_end && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Checked before the first poll(), so the request has to come without anyone polling the
        // slot.
        EXPECT_GT(asked->load(), before_end) << "the ended job asked for no frame";
        std::optional<JobSlot::Finished> finished;
        while (!(finished = slot.poll()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(finished);
        EXPECT_TRUE(std::get<engine::JobResult<void>>(finished->result).has_value());
    }
}

}  // namespace
}  // namespace velmora::app
