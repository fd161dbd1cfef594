#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "transport_fakes.hpp"
#include "velmora/app/state/transport.hpp"
#include "velmora/base/tracked_thread.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// The window closes while a job still runs: the program's exit waits for the job before the
// static objects are destroyed (the race checker build reports any touch of one that is gone).
class AppExitDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Opens the application, asks it to audition a note and closes it at once.
void close_while_auditioning(TransportServices services) {
    gui::testing::Harness h;
    window::RecordingDesktopServices desktop;
    App::Options options{&h.storage(), std::nullopt, test::env_table(), &desktop};
    options.transport = std::move(services);
    App app(h.ctx(), placeholder_layout, std::move(options));
    h.frame([&](gui::Context& ctx) { app.apply_command(cmd::PreviewNote{60, 100}, ctx); });
}

TEST_F(AppExitDeathTest, AJobSleepingPastTheCloseEndsBeforeTheExit) {
    EXPECT_EXIT(
        {
            TransportServices services = device_transport_services(nullptr, {});
            services.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch,
                                           const CancelFlag&) -> engine::JobResult<PlaybackSources> {
                std::this_thread::sleep_for(400ms);
                std::fputs("audition job ended\n", stderr);
                return engine::fail(engine::ErrorKind::Internal, "closed");
            };
            close_while_auditioning(std::move(services));
            std::exit(base::finish_before_exit(0));
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("audition job ended"));
}

// The audition's real player opens the sound library on the job thread, whose one-per-process
// state is a static object: here the window closes while that start is under way.
TEST_F(AppExitDeathTest, AnAuditionOpeningTheOutputEndsBeforeTheExit) {
    EXPECT_EXIT(
        {
            TransportServices services = device_transport_services(nullptr, {});
            // The note is ready at once, so the closed window's cancel finds the player opening.
            services.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch,
                                           const CancelFlag&) -> engine::JobResult<PlaybackSources> {
                return test::one_clip(480);
            };
            close_while_auditioning(std::move(services));
            // Said before the wait: a build slowed by the race checker may pass the wait's limit
            // and leave by the quick exit, which is also a clean end.
            std::fprintf(stderr, "%zu running at close\n", base::running_tracked_threads());
            std::exit(base::finish_before_exit(0));
        },
        ::testing::ExitedWithCode(0), ::testing::ContainsRegex("[1-9][0-9]* running at close"));
}

}  // namespace
}  // namespace velmora::app
