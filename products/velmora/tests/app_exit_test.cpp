#include <sys/wait.h>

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
#include "velmora/device/fake_host.hpp"
#include "velmora/device/player.hpp"
#include "velmora/testing/time_scale.hpp"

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
            // and leave by the quick exit, which touches no static object either.
            std::fprintf(stderr, "%zu running at close\n", base::running_tracked_threads());
            std::exit(base::finish_before_exit(0));
        },
        [](int status) {
            return WIFEXITED(status) &&
                   (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == base::unfinished_exit_status);
        },
        ::testing::ContainsRegex("[1-9][0-9]* running at close"));
}

// The window closes while the output's start is timing out: the device does not answer within
// the start's budget, so the start gives up while its output worker still waits on the device.
// That worker is one of the threads the exit waits for, and it ends once the device answers.
void close_while_the_output_start_times_out() {
    auto host = std::make_shared<device::FakeHost>();
    host->default_device = std::make_shared<device::FakeDevice>(device::FakeDeviceSpec{});
    auto answer = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    host->on_select = [answer, asked] {
        asked->store(true);
        while (!answer->load()) std::this_thread::sleep_for(1ms);
        std::fputs("the device answered\n", stderr);
    };
    TransportServices services = device_transport_services(host, {});
    services.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch,
                                   const CancelFlag&) -> engine::JobResult<PlaybackSources> { return test::one_clip(480); };
    services.create_player = [host](const PlaybackSources& sources, double position, const device::TransportState& state)
        -> engine::JobResult<std::unique_ptr<TransportPlayer>> {
        const device::PlayerContext context{host, {}, {.budget = 200ms}};
        auto player = device::Player::create(sources.clips, position, state, context);
        std::fprintf(stderr, "start: %s\n", player ? "played" : player.error().c_str());
        return engine::fail(engine::ErrorKind::Internal, "no player");
    };
    close_while_auditioning(std::move(services));
    const auto give_up = std::chrono::steady_clock::now() + 20s * velmora::testing::time_scale();
    while (!asked->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    // The start's job ends with the time-out; the worker is left.
    while (base::running_tracked_threads() > 1 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    std::fprintf(stderr, "%zu running after the start gave up\n", base::running_tracked_threads());
    answer->store(true);
}

TEST_F(AppExitDeathTest, AnOutputWorkerPastItsStartBudgetEndsBeforeTheExit) {
    EXPECT_EXIT(
        {
            close_while_the_output_start_times_out();
            std::exit(base::finish_before_exit(0));
        },
        ::testing::ExitedWithCode(0),
        ::testing::HasSubstr("start: audio stream start timed out after 200 ms\n1 running after the start gave up\n"
                             "the device answered"));
}

}  // namespace
}  // namespace velmora::app
