// Binding the process to a runtime latches process-wide state, so every scenario here runs in
// its own process.

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/ort_c_api.hpp"
#include "support/onnx_test_support.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/session.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using onnx_test::in_own_process;

// Flattens a bind result to one string, so a test can check success and the exact error wording
// with the same comparison. The errors compared here begin with "model runtime unavailable: ", so
// none can be mistaken for "ok".
std::string bind_text(const OnnxRuntimeIdentity& identity) {
    auto result = onnx_runtime::bind_verified(identity);
    return result ? "ok" : message(result.error());
}

// Uses EXPECT instead of ASSERT because gtest's ASSERT macros need a void function. On failure the
// caller gets an empty identity and goes on to fail in its own comparisons. The streamed message
// is evaluated only when the check fails, so error() is not read on a good result.
OnnxRuntimeIdentity identify(const fs::path& path) {
    auto identity = onnx_identity::verify_library(path);
    EXPECT_TRUE(identity) << message(identity.error());
    return identity ? *identity : OnnxRuntimeIdentity{};
}

TEST(RuntimeBinding, BindsTheRealRuntimeOnceAndRefusesAnother) {
    in_own_process([] {
        const auto real = identify(onnx_test::runtime_library());
        EXPECT_FALSE(onnx::session_builder(1));  // nothing is bound yet
        ASSERT_EQ(bind_text(real), "ok");
        EXPECT_EQ(onnx_runtime::bound_identity(), real);

        // Only the spelling changes: "/lib//x.so" and "/lib/x.so" are equal as filesystem paths,
        // because repeated separators add no path element. The second bind must therefore count as
        // the same identity.
        auto respelled = real;
        respelled.path = real.path.parent_path().string() + "//" + real.path.filename().string();
        EXPECT_EQ(bind_text(respelled), "ok");

        testing::TempDir temp;
        // The copy has the same bytes, so its size and digest match the bound library and the path
        // is the only difference. The refusal shows that equal content is not enough.
        fs::copy_file(real.path, temp.file("libonnxruntime.so.1"));
        const auto copy = identify(temp.file("libonnxruntime.so.1"));
        EXPECT_EQ(bind_text(copy), "model runtime unavailable: ONNX Runtime is already bound to " +
                                       real.path.string() + "; refusing different exact library " +
                                       copy.path.string());
        // The refusal must not disturb the first binding: a session builder, which failed before
        // the bind, is still available.
        EXPECT_TRUE(onnx::session_builder(1));
    });
}

TEST(RuntimeBinding, ChecksTheFileAgainBeforeBinding) {
    in_own_process([] {
        testing::TempDir temp;
        // Works on a copy, because the next step changes the file.
        fs::copy_file(onnx_test::runtime_library(), temp.file("libonnxruntime.so.1"));
        const auto identity = identify(temp.file("libonnxruntime.so.1"));
        // One byte more than the identity records. The temporary stream closes at the end of this
        // statement, so the change is in the file before the bind reads it.
        std::ofstream(temp.file("libonnxruntime.so.1"), std::ios::app) << "x";
        const auto text = bind_text(identity);
        // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
        // ends at "bytes/", which leaves the digests and the actual size uncompared.
        EXPECT_EQ(text.rfind("model runtime unavailable: exact ONNX Runtime integrity failed at " +
                                 identity.path.string() + ": expected " + std::to_string(identity.bytes) + " bytes/",
                             0),
                  0u)
            << text;
        EXPECT_FALSE(onnx_runtime::bound_identity());
    });
}

TEST(RuntimeBinding, AFailedLoadLatchesThePathForTheProcess) {
    in_own_process([] {
        testing::TempDir temp;
        // verify_library only needs a nonempty regular file, so plain text gets a valid identity
        // and the failure comes later, in the load itself.
        std::ofstream(temp.file("not-a-library.so")) << "plain text, not a shared object";
        const auto broken = identify(temp.file("not-a-library.so"));
        const auto first = bind_text(broken);
        // The text after the path comes from the loader, so only the part before it is compared.
        EXPECT_EQ(first.rfind("model runtime unavailable: ONNX Runtime failed to load exact library " +
                                  broken.path.string() + ": ",
                              0),
                  0u)
            << first;
        // This library would bind in a fresh process. It is refused here because the failed
        // attempt has already fixed the path, and the text says "latched" instead of "bound"
        // because no load has succeeded.
        const auto real = identify(onnx_test::runtime_library());
        EXPECT_EQ(bind_text(real), "model runtime unavailable: ONNX Runtime library path is already latched to " +
                                       broken.path.string() + "; refusing different exact library " +
                                       real.path.string());
        // The latched path is loaded again, and fails again.
        EXPECT_EQ(bind_text(broken).substr(0, 60), first.substr(0, 60));
        EXPECT_FALSE(onnx_runtime::bound_identity());
    });
}

TEST(RuntimeBinding, RefusesARuntimeLoadedOutsideTheBinding) {
    in_own_process([] {
        const auto real = identify(onnx_test::runtime_library());
        // Another part of the process loads the runtime and creates its environment directly.
        void* handle = dlopen(real.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto get_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
        ASSERT_NE(get_base, nullptr);
        const ort::OrtApi* api = get_base()->GetApi(ort::api_version);
        ASSERT_NE(api, nullptr);
        ort::Functions functions{};
        ort::resolve_functions(api, functions);
        ort::OrtEnv* env = nullptr;
        // Creating the environment, not just loading the library, is what the bind must detect.
        // The logger is a lambda without captures, so it converts to the C callback type, and a
        // null status means success. The library stays open, so its state is still there when the
        // bind loads the same file.
        ASSERT_EQ(functions.CreateEnvWithCustomLogger([](void*, int, const char*, const char*, const char*,
                                                         const char*) {},
                                                      nullptr, ort::logging_level_fatal, "outside", &env),
                  nullptr);

        EXPECT_EQ(bind_text(real),
                  "model runtime unavailable: ONNX Runtime was initialized outside the exact runtime boundary before " +
                      real.path.string());
        EXPECT_FALSE(onnx_runtime::bound_identity());
        // Having the runtime loaded in the process is not enough: sessions need a successful bind.
        EXPECT_FALSE(onnx::session_builder(1));
    });
}

// One unusable library and the end of the error it must produce. The name labels the trace and
// also selects the wording of the message, so renaming "throws" would change the expected text.
struct FakeRuntime {
    const char* name;
    const char* path;
    std::string text;  // after "{path}"
};

TEST(RuntimeBinding, ReportsRuntimesItCannotUse) {
    const FakeRuntime fakes[] = {
        {"old", FAKE_RUNTIME_OLD_API_PATH,
         ": the library does not offer C API version 22 (runtime version 1.21.0)"},
        {"throws", FAKE_RUNTIME_THROWS_PATH, ": fake runtime fault"},
        {"no entry", FAKE_RUNTIME_NO_ENTRY_PATH, ": the library has no OrtGetApiBase entry point"},
    };
    for (const auto& fake : fakes) {
        SCOPED_TRACE(fake.name);
        // A failed load latches its path for the process, so in a shared process the second fake
        // would be refused for its path and its own fault would never show.
        in_own_process([&] {
            const auto identity = identify(fake.path);
            // An exception that escapes the load is worded as a panic, while an error the load
            // returns is worded as a failure. For "no entry" the text reads "failed to load exact
            // library", the path, then ": the library has no OrtGetApiBase entry point".
            const std::string kind = std::string(fake.name) == "throws" ? "panicked while loading"
                                                                        : "failed to load";
            EXPECT_EQ(bind_text(identity), "model runtime unavailable: ONNX Runtime " + kind + " exact library " +
                                               identity.path.string() + fake.text);
        });
    }
}

}  // namespace
}  // namespace velmora
