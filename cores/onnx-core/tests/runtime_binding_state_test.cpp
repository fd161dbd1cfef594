/*
 * Checks which identities a binding accepts, latches, retries or refuses, without loading any
 * runtime. A test writes a small file and identifies it, sets the fake layer's answer, then binds
 * and reads back the text, the bound state and the number of commits. The answer has to be set
 * before the bind that should see it. Binding and layer belong to the fixture, so each test starts
 * unbound and no separate process is needed.
 */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Records what the binding asks of it and answers as told.
class FakeLayer : public BindingLayer {
public:
    // What the load reports: true for success, false for a runtime that was already initialized
    // elsewhere, an error text for a failed load. It may also throw or end the thread.
    std::function<std::expected<bool, std::string>()> answer = [] { return true; };
    std::vector<std::string> registered;
    int commits = 0;

    void register_library(const std::string& path_text) override { registered.push_back(path_text); }
    std::expected<bool, std::string> commit_environment(int) override {
        // Counted before the answer runs, so an attempt that throws or ends its thread still shows
        // up in the total.
        ++commits;
        return answer();
    }
};

class BindingState : public testing::TempDirTest {
protected:
    // Two files with the same content would share size and digest, so tests that need a different
    // library pass other bytes. The stream is a temporary and closes before the file is
    // identified.
    OnnxRuntimeIdentity library(const char* name, const std::string& content = "library bytes") {
        std::ofstream(temp.file(name), std::ios::binary) << content;
        auto identity = onnx_identity::verify_library(temp.file(name));
        EXPECT_TRUE(identity);
        return *identity;
    }

    std::string bind(const OnnxRuntimeIdentity& identity) {
        auto result = binding.bind(identity, layer, -1);
        return result ? "ok" : message(result.error());
    }

    OnnxRuntimeBinding binding;
    FakeLayer layer;
};

TEST_F(BindingState, BindsOnceAndAcceptsTheSameIdentityAgain) {
    const auto a = library("a.so");
    EXPECT_EQ(bind(a), "ok");
    auto respelled = a;
    respelled.path = a.path.parent_path().string() + "//" + a.path.filename().string();
    EXPECT_EQ(bind(respelled), "ok");
    EXPECT_EQ(bind(a), "ok");
    // Three successful binds but one commit: a matching identity is accepted from the stored state
    // without asking the layer again.
    EXPECT_EQ(layer.commits, 1);
    EXPECT_EQ(binding.bound(), a);
}

TEST_F(BindingState, RefusesAnyOtherIdentityOnceBound) {
    const auto a = library("a.so");
    const auto b = library("b.so", "other bytes");
    ASSERT_EQ(bind(a), "ok");
    EXPECT_EQ(bind(b), "model runtime unavailable: ONNX Runtime is already bound to " + a.path.string() +
                           "; refusing different exact library " + b.path.string());
    // Path, digest and size each count. Here the digest alone differs, and below the size alone,
    // by one byte.
    auto same_path_other_digest = a;
    same_path_other_digest.sha256 = b.sha256;
    EXPECT_NE(bind(same_path_other_digest), "ok");
    auto same_path_other_size = a;
    same_path_other_size.bytes += 1;
    EXPECT_NE(bind(same_path_other_size), "ok");
    // The refusals are decided before the layer is reached, so only the first bind committed.
    EXPECT_EQ(layer.commits, 1);
}

TEST_F(BindingState, AFailedLoadLatchesItsPathAndIsRetried) {
    const auto a = library("a.so");
    const auto b = library("b.so", "other bytes");
    layer.answer = [] { return std::unexpected(std::string("cannot open")); };
    EXPECT_EQ(bind(a), "model runtime unavailable: ONNX Runtime failed to load exact library " + a.path.string() +
                           ": cannot open");
    EXPECT_EQ(binding.latched_path(), a.path);
    EXPECT_FALSE(binding.bound());
    EXPECT_EQ(bind(b), "model runtime unavailable: ONNX Runtime library path is already latched to " +
                           a.path.string() + "; refusing different exact library " + b.path.string());
    // The refusal of b never reached the layer; the single commit is the failed load of a.
    EXPECT_EQ(layer.commits, 1);

    // A failed load fixes the path but not the outcome, so the same path may be tried again and
    // can still succeed.
    layer.answer = [] { return true; };
    EXPECT_EQ(bind(a), "ok");
    EXPECT_EQ(layer.commits, 2);
    EXPECT_EQ(binding.latched_path(), a.path);
}

TEST_F(BindingState, TurnsEveryOutcomeOfTheLoadIntoItsText) {
    const auto a = library("a.so");
    const std::string p = a.path.string();
    // The first three cases throw: a standard exception gives its what() text, a thrown string
    // gives itself, and any other type, such as the int 42, gets a fixed text. The last two return
    // an error and false.
    const struct {
        std::function<std::expected<bool, std::string>()> answer;
        std::string text;
    } cases[] = {
        {[]() -> std::expected<bool, std::string> { throw std::runtime_error("boom"); },
         "ONNX Runtime panicked while loading exact library " + p + ": boom"},
        {[]() -> std::expected<bool, std::string> { throw std::string("text payload"); },
         "ONNX Runtime panicked while loading exact library " + p + ": text payload"},
        {[]() -> std::expected<bool, std::string> { throw 42; },
         "ONNX Runtime panicked while loading exact library " + p + ": non-string panic payload"},
        {[]() -> std::expected<bool, std::string> { return std::unexpected(std::string("bad version")); },
         "ONNX Runtime failed to load exact library " + p + ": bad version"},
        {[]() -> std::expected<bool, std::string> { return false; },
         "ONNX Runtime was initialized outside the exact runtime boundary before " + p},
    };
    // Every case binds the same file on purpose. The first failure latches its path, and another
    // file would be refused before its case was reached.
    for (const auto& c : cases) {
        layer.answer = c.answer;
        EXPECT_EQ(bind(a), "model runtime unavailable: " + c.text);
        EXPECT_FALSE(binding.bound());
    }
    // One commit for each of the five cases, including the three that throw.
    EXPECT_EQ(layer.commits, 5);
}

TEST_F(BindingState, RegistersThePathTextEachAttempt) {
    const auto a = library("a.so");
    layer.answer = [] { return std::unexpected(std::string("no")); };
    bind(a);
    bind(a);
    // The retry hands the path text over again, so two failed binds leave two equal entries.
    EXPECT_EQ(layer.registered, (std::vector<std::string>{a.path.string(), a.path.string()}));
}

TEST_F(BindingState, AThreadThatEndsWhileLoadingLeavesTheLockPoisoned) {
    const auto a = library("a.so");
    // Ends the thread in the middle of the commit, so bind neither returns a result nor sees an
    // exception it could report.
    layer.answer = []() -> std::expected<bool, std::string> { pthread_exit(nullptr); };
    // pthread_create passes a single pointer, so the three arguments travel in one struct. It
    // lives on this stack frame, which stays valid because the thread is joined before the test
    // ends.
    struct Job {
        OnnxRuntimeBinding* binding;
        FakeLayer* layer;
        const OnnxRuntimeIdentity* identity;
    } job{&binding, &layer, &a};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      (void)j->binding->bind(*j->identity, *j->layer, -1);
                      return nullptr;
                  },
                  &job),
              0);
    // Joining first also means that nothing else is using the layer when its answer is replaced.
    pthread_join(thread, nullptr);
    layer.answer = [] { return true; };
    // The answer would now succeed, yet the bind reports the poisoned lock instead of blocking on
    // it or loading. The commit count stays at 1 because the layer is not asked again.
    EXPECT_EQ(bind(a), "model runtime unavailable: exact ONNX Runtime ownership lock was poisoned");
    EXPECT_EQ(layer.commits, 1);
}

}  // namespace
}  // namespace velmora
