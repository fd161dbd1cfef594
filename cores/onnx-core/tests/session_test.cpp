// Sessions, runs and the terminate request against the real runtime. Every scenario binds the
// process, so each runs in its own process.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/onnx_test_support.hpp"
#include "velmora/onnx/run_cancel.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/session.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using onnx_test::in_own_process;

// Must run before any session is built. The ASSERTs return from this helper only, so after a
// failed bind the caller carries on and fails at its next step.
void bind_real_runtime() {
    auto identity = onnx_identity::verify_library(onnx_test::runtime_library());
    ASSERT_TRUE(identity) << message(identity.error());
    auto bound = onnx_runtime::bind_verified(*identity);
    ASSERT_TRUE(bound) << message(bound.error());
}

// Returns an empty session on failure, which is why callers test it before use. An ASSERT cannot
// be used here because the function returns a value.
onnx::Session open_session(const fs::path& model, unsigned threads = 1) {
    auto options = onnx::session_builder(threads);
    EXPECT_TRUE(options) << message(options.error());
    if (!options) return {};
    // The options are moved into the session, so each session needs a builder of its own.
    auto session = onnx::session_from_model_path(std::move(*options), model);
    EXPECT_TRUE(session) << message(session.error());
    return session ? std::move(*session) : onnx::Session{};
}

// Linux keeps one entry in this folder for each live thread of the process, so the count includes
// threads started inside the runtime.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Runs tensor_io with x = [1, 2, 3] and k = [7, -9] and checks every output it reads back.
void check_tensor_io(onnx::Session& session) {
    EXPECT_EQ(session.input_names(), (std::vector<std::string>{"x", "k"}));
    EXPECT_EQ(session.output_names(), (std::vector<std::string>{"doubled", "k_as_float", "k_raw"}));
    // The input tensors hold spans over these arrays and do not own the values, so the arrays must
    // stay alive until the last run below.
    const float x[] = {1.0f, 2.0f, 3.0f};
    const std::int64_t k[] = {7, -9};
    const std::vector<onnx::InputTensor> inputs{
        {"x", {1, 3}, std::span<const float>(x)},
        {"k", {2}, std::span<const std::int64_t>(k)},
    };
    auto outputs = session.run(nullptr, inputs);
    ASSERT_TRUE(outputs) << message(outputs.error());
    ASSERT_EQ(outputs->names(), (std::vector<std::string>{"doubled", "k_as_float", "k_raw"}));

    auto doubled = outputs->float_tensor(*outputs->index_of("doubled"));
    ASSERT_TRUE(doubled) << message(doubled.error());
    EXPECT_EQ(doubled->shape, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(std::vector<float>(doubled->values.begin(), doubled->values.end()), (std::vector<float>{2, 4, 6}));

    auto k_float = outputs->float_tensor(*outputs->index_of("k_as_float"));
    ASSERT_TRUE(k_float);
    EXPECT_EQ(std::vector<float>(k_float->values.begin(), k_float->values.end()), (std::vector<float>{7, -9}));

    // This output is not a 32-bit float, so the run delivers it but reading it as one is refused,
    // with the output's name in the error.
    auto k_raw = outputs->float_tensor(*outputs->index_of("k_raw"));
    ASSERT_FALSE(k_raw);
    EXPECT_EQ(message(k_raw.error()), "model runtime unavailable: output k_raw has element type 7, not 32-bit float");
    EXPECT_FALSE(outputs->index_of("missing"));

    // Naming outputs limits the result to them: three were returned above, one here.
    const std::vector<std::string> only{"k_as_float"};
    auto one = session.run(nullptr, inputs, only);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->names(), only);
}

TEST(Session, RunsAGeneratedModelFromItsFileAndFromItsPackedSibling) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"tensor_io"}));
        bind_real_runtime();
        const auto plain = temp.file("tensor_io.onnx");
        {
            // The inner scope closes this session before the packed ones are opened.
            auto session = open_session(plain);
            ASSERT_TRUE(session);
            check_tensor_io(session);
        }
        // The same model is packed with each stride in turn and must give the same outputs as the
        // plain file.
        for (unsigned stride : {1u, 2u, 4u}) {
            const auto bytes = onnx_test::read_bytes(plain);
            fs::create_directories(temp.file("packed"));
            const auto model = temp.file("packed") / "tensor_io.onnx";
            // Only the packed sibling is written to this folder, not tensor_io.onnx itself, so a
            // session opened by the plain name has to come from the container.
            onnx_test::write_bytes(PackedModel::sibling_path(model), onnx_test::make_container(bytes, stride));
            auto session = open_session(model);
            ASSERT_TRUE(session) << stride;
            check_tensor_io(session);
        }
    });
}

TEST(Session, ReportsModelsItCannotOpenAndRunsItCannotMake) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"tensor_io"}));
        bind_real_runtime();
        auto options = onnx::session_builder(1);
        ASSERT_TRUE(options);
        auto missing = onnx::session_from_model_path(std::move(*options), temp.file("none.onnx"));
        ASSERT_FALSE(missing);
        EXPECT_EQ(message(missing.error()),
                  "model runtime unavailable: ONNX model file was not found: " + temp.file("none.onnx").string());

        std::ofstream(temp.file("garbage.onnx")) << "not a model";
        // The earlier options were moved into the failed call, so each attempt starts from a new
        // builder.
        options = onnx::session_builder(1);
        auto garbage = onnx::session_from_model_path(std::move(*options), temp.file("garbage.onnx"));
        ASSERT_FALSE(garbage);
        EXPECT_EQ(message(garbage.error()).rfind("model runtime unavailable: ", 0), 0u);
        // The runtime supplies the rest of the text, so the test asks only that something follows
        // the prefix.
        EXPECT_GT(message(garbage.error()).size(), std::string("model runtime unavailable: ").size());

        // bad.onnx itself is never written, so the header error can only come from its packed
        // sibling.
        onnx_test::write_bytes(temp.file("bad.onnx.xpak"), std::vector<std::uint8_t>{'X', 'P', 'A', 'K', 1, 3});
        options = onnx::session_builder(1);
        auto bad = onnx::session_from_model_path(std::move(*options), temp.file("bad.onnx"));
        ASSERT_FALSE(bad);
        EXPECT_EQ(message(bad.error()), "model runtime unavailable: invalid packed-model header");

        // Opened after three failed attempts, which must not have spoiled the binding for a good
        // model.
        auto session = open_session(temp.file("tensor_io.onnx"));
        const float x[] = {1.0f};
        // The model has no input called "nope". The run must hand this back as an error with the
        // usual prefix.
        const std::vector<onnx::InputTensor> wrong_name{{"nope", {1, 1}, std::span<const float>(x)}};
        auto run = session.run(nullptr, wrong_name);
        ASSERT_FALSE(run);
        EXPECT_EQ(message(run.error()).rfind("model runtime unavailable: ", 0), 0u);
    });
}

TEST(Session, UsesTheRequestedIntraOpThreads) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"tensor_io"}));
        bind_real_runtime();
        // A first thread started and joined here, so that a helper the runtime under test
        // starts beside the first new thread (the race checker's) is not counted as a worker.
        std::thread([] {}).join();
        // A pool of n intra-op threads adds n − 1 workers beside the calling thread; 0 means 1.
        for (const auto& [requested, added] : {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{3u, 2u}}) {
            // Taken afresh for each request, so the difference covers only what opening this
            // session adds. A request for 3 must raise the count by 2.
            const auto before = thread_count();
            auto session = open_session(temp.file("tensor_io.onnx"), requested);
            ASSERT_TRUE(session);
            // Counted while the session is still open, because its workers belong to it.
            EXPECT_EQ(thread_count() - before, added) << requested;
        }
    });
}

TEST(Session, WritesNoLogOfItsOwn) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"tensor_io"}));
        // The model has an initializer no node uses, which the runtime reports in its log.
        fflush(stderr);
        // Keeps the real stderr so it can be put back. The redirect is made on the descriptor, so
        // it also catches output that bypasses the C stream of this test.
        const int saved = dup(STDERR_FILENO);
        const int capture = ::open(temp.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(capture, STDERR_FILENO);
        // Binding comes after the redirect, so anything written while the runtime loads and its
        // environment is created is captured too.
        bind_real_runtime();
        {
            auto session = open_session(temp.file("tensor_io.onnx"));
            auto options = onnx::session_builder(1);
            ASSERT_TRUE(options);
            // A second session without optimisations takes a different path through loading, and
            // it must be just as quiet.
            ASSERT_TRUE(options->disable_graph_optimizations());
            auto unoptimised = onnx::session_from_model_path(std::move(*options), temp.file("tensor_io.onnx"));
            ASSERT_TRUE(unoptimised);
            check_tensor_io(*unoptimised);
        }
        // The sessions are closed by now, so messages from closing them are included. Flushing
        // before the descriptor is restored sends buffered text to the capture file; otherwise it
        // would reach the real stderr and the file could look empty by mistake.
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(capture);
        close(saved);
        EXPECT_EQ(fs::file_size(temp.file("stderr.txt")), 0u);
    });
}

TEST(Session, WithoutGraphOptimisationsConstantWorkStaysInTheRun) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"constant_chain"}));
        bind_real_runtime();
        const float x[] = {1.0f};
        // One value of shape 1×1, which is broadcast over the 512×512 identity when the two are
        // added.
        const std::vector<onnx::InputTensor> inputs{{"x", {1, 1}, std::span<const float>(x)}};
        auto folded = open_session(temp.file("constant_chain.onnx"));
        auto options = onnx::session_builder(1);
        ASSERT_TRUE(options);
        ASSERT_TRUE(options->disable_graph_optimizations());
        auto unfolded = onnx::session_from_model_path(std::move(*options), temp.file("constant_chain.onnx"));
        ASSERT_TRUE(unfolded);
        // The default level folds twenty 512×512 products into a constant when the session is
        // made; with optimisations off every run computes them (bench/onnx's BM_ConstantChain
        // shows the cost). Both give x + I exactly: the products are of the identity.
        for (onnx::Session* session : {&folded, &*unfolded}) {
            auto outputs = session->run(nullptr, inputs);
            ASSERT_TRUE(outputs) << message(outputs.error());
            auto y = outputs->float_tensor(0);
            ASSERT_TRUE(y) << message(y.error());
            ASSERT_EQ(y->shape, (std::vector<std::int64_t>{512, 512}));
            for (std::size_t i = 0; i < 512; ++i) {
                for (std::size_t j = 0; j < 512; ++j) {
                    // Values are stored row by row, so row 1, column 1 is at 513. With x = 1 the
                    // diagonal is 1 + 1 = 2 and the rest 1 + 0 = 1, which floats hold exactly.
                    // ASSERT stops at the first wrong value instead of reporting up to 262,144 of
                    // them.
                    ASSERT_EQ(y->values[i * 512 + j], i == j ? 2.0f : 1.0f) << i << "," << j;
                }
            }
        }
    });
}

TEST(Session, ATerminateRequestFromAnotherThreadEndsARun) {
    in_own_process([] {
        testing::TempDir temp;
        ASSERT_TRUE(onnx_test::make_test_models(temp.path(), {"slow"}));
        bind_real_runtime();
        auto session = open_session(temp.file("slow.onnx"));
        ASSERT_TRUE(session);
        // 256 × 512 values, matching the shape given below. The vector must outlive both runs,
        // since the input only refers to it.
        std::vector<float> x(256 * 512, 0.5f);
        const std::vector<onnx::InputTensor> inputs{{"x", {256, 512}, std::span<const float>(x)}};

        auto options = onnx::RunOptions::create();
        ASSERT_TRUE(options);
        auto flag = CancelFlag::create();
        // Ties the flag to these run options. The registration is active because the flag is not
        // set yet, so a later cancel can reach the run that uses them.
        auto registration = onnx::terminate_on_cancel(*flag, *options);
        EXPECT_TRUE(registration.active());
        std::thread canceller([&] {
            // The delay gives the run time to start, so the request meets a run in progress; the
            // flag set beforehand is tried separately below.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            flag->cancel();
        });
        // Blocks this thread until the run ends, which is why the cancel has to come from another
        // one.
        auto run = session.run(options->get(), inputs);
        canceller.join();
        // The whole chain takes many seconds: the run fails because the request ended it.
        EXPECT_FALSE(run);

        // A flag that is already set stops the next run at once.
        auto again = onnx::RunOptions::create();
        ASSERT_TRUE(again);
        auto late = onnx::terminate_on_cancel(*flag, *again);
        // With the flag already set there is nothing left to wait for, so the registration is not
        // active, yet the run that uses these options still fails.
        EXPECT_FALSE(late.active());
        EXPECT_FALSE(session.run(again->get(), inputs));

        // Once the options are gone a cancellation has nothing to stop.
        auto other = CancelFlag::create();
        auto gone = onnx::RunOptions::create();
        ASSERT_TRUE(gone);
        auto kept = onnx::terminate_on_cancel(*other, *gone);
        // Drops the options while their registration is still in scope, so the cancel below fires
        // with a registration whose target is gone. It must still return true and not touch the
        // released options.
        gone->reset();
        EXPECT_TRUE(other->cancel());
    });
}

}  // namespace
}  // namespace velmora
