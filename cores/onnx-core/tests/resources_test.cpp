#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "velmora/onnx/resources.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using resources::ResourceContext;

void touch(const fs::path& path, const std::string& content = "bytes") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Resources : public testing::TempDirTest {
protected:
    // Folders made here must not be group-writable, whatever the caller's umask.
    void SetUp() override { ::umask(022); }

    // An installation: a program folder and a separate VELMORA_RESOURCES folder, nothing in them.
    ResourceContext context() {
        ResourceContext c;
        c.velmora_resources = temp.file("env");
        c.program_path = temp.file("app/bin/velmora");
        c.user_data_dir = temp.file("home/.local/share");
        fs::create_directories(temp.file("app/bin"));
        return c;
    }
};

TEST(ResourceRoots, FollowTheFixedOrder) {
    ResourceContext c;
    c.velmora_resources = "/vr";
    c.program_path = "/opt/app/bin/velmora";
    c.user_data_dir = "/home/u/.local/share";
    c.source_workspace = "/src";
    EXPECT_EQ(resources::resource_roots(c),
              (std::vector<fs::path>{"/vr", "/opt/app/bin/resources", "/opt/app/bin", "/opt/app/Resources/resources",
                                     "/opt/app/Resources", "/home/u/.local/share/velmora", "/src/cores/pitch-core",
                                     "/src/products/velmora"}));
    EXPECT_TRUE(resources::resource_roots(ResourceContext{}).empty());
    ResourceContext top;
    top.program_path = "/velmora";
    EXPECT_EQ(resources::resource_roots(top), (std::vector<fs::path>{"/resources", "/"}));
}

TEST_F(Resources, TheResourcesVariableWinsOverACopyBesideTheProgram) {
    auto c = context();
    touch(temp.file("app/bin/resources/onnxruntime/libonnxruntime.so.1"), "beside the program");
    touch(temp.file("env/models/onnxruntime/libonnxruntime.so.1"), "from the variable");
    for (const char* folder : {"env", "env/models", "env/models/onnxruntime"}) {
        fs::permissions(temp.file(folder), fs::perms(0755));
    }
    auto found = resources::find_onnx_runtime(c);
    ASSERT_TRUE(found) << message(found.error());
    EXPECT_EQ(found->path, fs::canonical(temp.file("env/models/onnxruntime/libonnxruntime.so.1")));
    EXPECT_EQ(found->bytes, 17u);

    c.velmora_resources.reset();
    found = resources::find_onnx_runtime(c);
    ASSERT_TRUE(found) << message(found.error());
    EXPECT_EQ(found->bytes, 18u);
}

TEST_F(Resources, AnExplicitRuntimeMustBeAFileEvenWhenEmpty) {
    auto c = context();
    touch(temp.file("env/onnxruntime/libonnxruntime.so.1"));
    c.ort_dylib_path = temp.path().string();
    auto found = resources::find_onnx_runtime(c);
    ASSERT_FALSE(found);
    EXPECT_EQ(message(found.error()),
              "model runtime unavailable: explicit ONNX Runtime library is not a file: " + temp.path().string());
    c.ort_dylib_path = "";
    found = resources::find_onnx_runtime(c);
    ASSERT_FALSE(found);
    EXPECT_EQ(message(found.error()), "model runtime unavailable: explicit ONNX Runtime library is not a file: ");
}

TEST_F(Resources, WithNothingInstalledTheRuntimeErrorListsEveryFolderInRootOrder) {
    auto c = context();
    c.source_workspace = temp.file("src");
    auto found = resources::find_onnx_runtime(c);
    ASSERT_FALSE(found);
    std::string expected = "model runtime unavailable: ONNX Runtime binary was not found. Searched: ";
    bool first = true;
    std::vector<fs::path> folders;
    for (const auto& root : resources::resource_roots(c)) {
        folders.push_back(root / "onnxruntime");
        folders.push_back(root / "models/onnxruntime");
    }
    folders.push_back(temp.file("src/third-party/onnxruntime"));
    for (const auto& folder : folders) {
        for (const char* name : {"linux-x64/libonnxruntime.so.1", "linux-x64/libonnxruntime.so",
                                 "libonnxruntime.so.1", "libonnxruntime.so"}) {
            expected += (first ? "" : ", ") + (folder / name).string();
            first = false;
        }
    }
    EXPECT_EQ(message(found.error()), expected);
    EXPECT_EQ(folders.size(), 2 * 8 + 1);
}

TEST_F(Resources, FindsTheModelsUnderTheRoots) {
    auto c = context();
    EXPECT_FALSE(resources::find_note_model(c));
    EXPECT_EQ(resources::find_stem_model(c).error(),
              "Piano separation requires the local separation model. Choose Keyboard recording for a solo take.");
    EXPECT_FALSE(resources::find_chord_model(c));

    touch(temp.file("home/.local/share/velmora/basic-pitch-onnx/model.onnx"));
    EXPECT_EQ(resources::find_note_model(c), temp.file("home/.local/share/velmora/basic-pitch-onnx/model.onnx"));

    // Found but not the expected file: the lookup only locates, so it is found.
    touch(temp.file("app/bin/htdemucs-6s/htdemucs_6s_fp16weights.onnx"), "not the real model");
    EXPECT_EQ(resources::find_stem_model(c), temp.file("app/bin/htdemucs-6s/htdemucs_6s_fp16weights.onnx"));

    // Only one of the two chord model files does not make a chord model folder.
    touch(temp.file("env/models/btc-170/btc-170-cqt.onnx"));
    EXPECT_FALSE(resources::find_chord_model(c));
    touch(temp.file("env/btc-170/btc-170-log-cqt.onnx.xpak"));
    touch(temp.file("env/btc-170/btc-170-cqt.onnx"));
    EXPECT_EQ(resources::find_chord_model(c), temp.file("env/btc-170/btc-170-log-cqt.onnx"));
    touch(temp.file("env/models/btc-170/btc-170-log-cqt.onnx"));
    EXPECT_EQ(resources::find_chord_model(c), temp.file("env/models/btc-170/btc-170-log-cqt.onnx"));
    EXPECT_EQ(resources::find_chord_model_dir(temp.file("app")), std::nullopt);
}

TEST_F(Resources, StatusRecordsEachLookupAndSerialisesInSortedKeyOrder) {
    auto c = context();
    const auto none = resources::status(c);
    EXPECT_EQ(none, resources::ResourceStatus{});
    EXPECT_EQ(resources::to_json(none),
              "{\n  \"basicPitch\": false,\n  \"btc170\": false,\n  \"htdemucs6s\": false,\n  \"onnxRuntime\": false\n}");

    touch(temp.file("env/onnxruntime/libonnxruntime.so.1"));
    fs::permissions(temp.file("env"), fs::perms(0755));
    fs::permissions(temp.file("env/onnxruntime"), fs::perms(0755));
    touch(temp.file("env/models/htdemucs-6s/htdemucs_6s_fp16weights.onnx"));
    const auto some = resources::status(c);
    EXPECT_EQ(some, (resources::ResourceStatus{true, false, true, false}));
    EXPECT_EQ(resources::to_json(some, 2),
              "{\n    \"basicPitch\": false,\n    \"btc170\": false,\n    \"htdemucs6s\": true,\n"
              "    \"onnxRuntime\": true\n  }");
}

TEST_F(Resources, ReadsTheProcessEnvironment) {
    touch(temp.file("env/basic-pitch-onnx/model.ort"));
    ScopedEnv resources_dir("VELMORA_RESOURCES", temp.file("env").c_str());
    ScopedEnv dylib("ORT_DYLIB_PATH", "");
    ScopedEnv data("XDG_DATA_HOME", temp.file("data").c_str());
    const auto c = ResourceContext::from_process();
    EXPECT_EQ(c.velmora_resources, temp.file("env"));
    EXPECT_EQ(c.ort_dylib_path, "");
    EXPECT_EQ(c.user_data_dir, temp.file("data"));
    ASSERT_TRUE(c.program_path);
    EXPECT_EQ(c.program_path->filename(), "onnx-core_tests");

    const auto roots = resources::resource_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), temp.file("env"));
    EXPECT_NE(std::find(roots.begin(), roots.end(), temp.file("data/velmora")), roots.end());
    EXPECT_EQ(resources::find_note_model(), temp.file("env/basic-pitch-onnx/model.ort"));
    auto runtime = resources::find_onnx_runtime();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(message(runtime.error()), "model runtime unavailable: explicit ONNX Runtime library is not a file: ");
    EXPECT_FALSE(resources::status().onnxRuntime);
    EXPECT_TRUE(resources::status().basicPitch);
}

}  // namespace
}  // namespace velmora
