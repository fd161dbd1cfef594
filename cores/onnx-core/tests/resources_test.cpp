/*
 * Checks where the program looks for ONNX Runtime and its models, and how it reports what it
 * found. A ResourceContext holds the inputs of a search: the environment values, program path,
 * data folder, source workspace and model pins. The roots are derived from it in a fixed order,
 * and each find function walks them, so most tests fill in a context by hand and place dummy files
 * under a temporary folder. The last test builds the context from the real process environment
 * instead. Where a pin is enforced, file content matters as well as location.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using resources::ResourceContext;

// The default content equals that of pinned_to, so a file made without a second argument satisfies
// a pin made the same way.
void touch(const fs::path& path, const std::string& content = "bytes") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// `pin` made for a file holding `content`, as a build that carries that file has it.
ModelPin pinned_to(ModelPin pin, const std::string& content = "bytes") {
    // Only size and hash are replaced; the other fields of the pin passed in are kept.
    pin.bytes = content.size();
    pin.sha256 = packed::hex(
        packed::sha256(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
    return pin;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because setenv may invalidate the pointer that
        // getenv returned. A variable that was not set leaves old_ empty.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, while "" sets it to an empty text; the code under
        // test treats the two differently.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Removes the variable if it was unset before, rather than leaving it behind as an empty one.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Not copied, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

class Resources : public testing::TempDirTest {
protected:
    // Folders made here must not be group-writable, whatever the caller's umask.
    void SetUp() override { ::umask(022); }

    // An installation: a program folder and a separate VELMORA_RESOURCES folder, nothing in them.
    // The note model's pin is made for a file holding "bytes".
    ResourceContext context() {
        ResourceContext c;
        // The real pin could not be met by a dummy file, so its size and hash are exchanged for
        // those of "bytes".
        c.pins.note_model = pinned_to(c.pins.note_model);
        c.velmora_resources = temp.file("env");
        c.program_path = temp.file("app/bin/velmora");
        c.user_data_dir = temp.file("home/.local/share");
        // Only the program's folder is made. The program file and the other folders stay absent
        // until a test creates them.
        fs::create_directories(temp.file("app/bin"));
        return c;
    }
};

// The identities the program checks are the pinned ones: "<SHA-256> <bytes>", or none.
TEST(ModelPins, TheBuildCarriesEachPinFile) {
    const ModelPins& pins = ModelPins::built_in();
    const std::pair<const ModelPin*, const char*> files[] = {
        {&pins.note_model, "basic-pitch-model.onnx"},     {&pins.chord_classifier, "btc-170-log-cqt.onnx"},
        {&pins.chord_front_end, "btc-170-cqt.onnx"},       {&pins.stem_model, "htdemucs_6s_fp16weights.onnx"},
        {&pins.piano_model, "piano-model.xpak"},           {&pins.sound_events, "sound-event-model.onnx"}};
    for (const auto& [pin, name] : files) {
        std::ifstream file(testing::source_dir() / "scripts/pins" / (std::string(name) + ".sha256"));
        ASSERT_TRUE(file) << name;
        // An empty pin file leaves these two as they are, which is how a build without that
        // identity is recorded: no digest and zero bytes.
        std::string digest;
        std::uint64_t bytes = 0;
        file >> digest >> bytes;
        EXPECT_EQ(pin->sha256, digest) << name;
        EXPECT_EQ(pin->bytes, bytes) << name;
        EXPECT_EQ(pin->carried(), !digest.empty()) << name;
    }
    // The note model is the one set-up converts.
    EXPECT_TRUE(pins.in_build(Model::NoteModel));
    // This call does not depend on carried(), so the same text is expected even in a build that
    // does hold the stem model's pin.
    EXPECT_EQ(message(pins.stem_model.not_in_build()),
              "model runtime unavailable: the six-stem separation model (htdemucs_6s_fp16weights.onnx) is not "
              "available in this build, which carries no identity for it");
}

TEST(ResourceRoots, FollowTheFixedOrder) {
    ResourceContext c;
    c.velmora_resources = "/vr";
    c.program_path = "/opt/app/bin/velmora";
    c.user_data_dir = "/home/u/.local/share";
    c.source_workspace = "/src";
    // One program path gives four roots: two in its own folder /opt/app/bin and two under
    // /opt/app/Resources. None of these folders is created here, so the list is worked out without
    // asking whether they exist.
    EXPECT_EQ(resources::resource_roots(c),
              (std::vector<fs::path>{"/vr", "/opt/app/bin/resources", "/opt/app/bin", "/opt/app/Resources/resources",
                                     "/opt/app/Resources", "/home/u/.local/share/velmora", "/src/cores/pitch-core",
                                     "/src/products/velmora"}));
    // Inputs that are not set add no roots, rather than relative or empty paths.
    EXPECT_TRUE(resources::resource_roots(ResourceContext{}).empty());
    ResourceContext top;
    top.program_path = "/velmora";
    // The program sits directly in "/", which has no folder above it, so the pair under Resources
    // is left out.
    EXPECT_EQ(resources::resource_roots(top), (std::vector<fs::path>{"/resources", "/"}));
}

TEST_F(Resources, TheResourcesVariableWinsOverACopyBesideTheProgram) {
    auto c = context();
    // The two texts differ in length, 18 and 17 bytes, so found->bytes tells which copy was
    // chosen.
    touch(temp.file("app/bin/resources/onnxruntime/libonnxruntime.so.1"), "beside the program");
    touch(temp.file("env/models/onnxruntime/libonnxruntime.so.1"), "from the variable");
    for (const char* folder : {"env", "env/models", "env/models/onnxruntime"}) {
        fs::permissions(temp.file(folder), fs::perms(0755));
    }
    auto found = resources::find_onnx_runtime(c);
    ASSERT_TRUE(found) << message(found.error());
    // The result is a canonical path, so the expected one must be resolved too, in case the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(found->path, fs::canonical(temp.file("env/models/onnxruntime/libonnxruntime.so.1")));
    EXPECT_EQ(found->bytes, 17u);

    c.velmora_resources.reset();
    found = resources::find_onnx_runtime(c);
    ASSERT_TRUE(found) << message(found.error());
    EXPECT_EQ(found->bytes, 18u);
}

TEST_F(Resources, AnExplicitRuntimeMustBeAFileEvenWhenEmpty) {
    auto c = context();
    // A usable library lies under the first root, yet both lookups below fail: an explicit path is
    // never replaced by a search.
    touch(temp.file("env/onnxruntime/libonnxruntime.so.1"));
    c.ort_dylib_path = temp.path().string();
    auto found = resources::find_onnx_runtime(c);
    ASSERT_FALSE(found);
    EXPECT_EQ(message(found.error()),
              "model runtime unavailable: explicit ONNX Runtime library is not a file: " + temp.path().string());
    // An empty string is still a value that was set, unlike an empty optional, so it counts as an
    // explicit path that is not a file.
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
        // For the runtime the bare folder comes before "models/", the reverse of the order used
        // for the note and chord models.
        folders.push_back(root / "onnxruntime");
        folders.push_back(root / "models/onnxruntime");
    }
    // The third-party folder of the workspace is tried once, after all roots.
    folders.push_back(temp.file("src/third-party/onnxruntime"));
    for (const auto& folder : folders) {
        for (const char* name : {"linux-x64/libonnxruntime.so.1", "linux-x64/libonnxruntime.so",
                                 "libonnxruntime.so.1", "libonnxruntime.so"}) {
            // Only the first path goes without a separator. The 17 folders with four names each
            // give 68 paths.
            expected += (first ? "" : ", ") + (folder / name).string();
            first = false;
        }
    }
    EXPECT_EQ(message(found.error()), expected);
    // The loop takes its roots from resource_roots and would follow a changed list unnoticed. This
    // fixes the count: eight roots with two folders each, plus the third-party one.
    EXPECT_EQ(folders.size(), 2 * 8 + 1);
}

TEST_F(Resources, FindsTheModelsUnderTheRoots) {
    auto c = context();
    EXPECT_FALSE(resources::find_note_model(c));
    EXPECT_EQ(resources::find_stem_model(c).error(),
              "Piano separation requires the local separation model. Choose Keyboard recording for a solo take.");
    EXPECT_FALSE(resources::find_chord_model(c));

    // The note model counts only with the pinned content.
    touch(temp.file("home/.local/share/velmora/basic-pitch-onnx/model.onnx"), "bytez");
    // "bytez" is as long as "bytes", so the size matches and only the hash can refuse it.
    EXPECT_FALSE(resources::find_note_model(c));
    touch(temp.file("home/.local/share/velmora/basic-pitch-onnx/model.onnx"));
    EXPECT_EQ(resources::find_note_model(c), temp.file("home/.local/share/velmora/basic-pitch-onnx/model.onnx"));
    auto unpinned = c;
    // Without an identity to compare with, even the file accepted just above is refused.
    unpinned.pins.note_model.sha256.clear();
    EXPECT_FALSE(resources::find_note_model(unpinned));

    // Found but not the expected file: the lookup only locates, so it is found.
    touch(temp.file("app/bin/htdemucs-6s/htdemucs_6s_fp16weights.onnx"), "not the real model");
    EXPECT_EQ(resources::find_stem_model(c), temp.file("app/bin/htdemucs-6s/htdemucs_6s_fp16weights.onnx"));

    // Only one of the two chord model files does not make a chord model folder.
    touch(temp.file("env/models/btc-170/btc-170-cqt.onnx"));
    EXPECT_FALSE(resources::find_chord_model(c));
    // A packed file counts as one of the pair. The env/models folder still holds only one file, so
    // the search passes over it to env/btc-170.
    touch(temp.file("env/btc-170/btc-170-log-cqt.onnx.xpak"));
    touch(temp.file("env/btc-170/btc-170-cqt.onnx"));
    // The plain name is returned although only its ".xpak" sibling exists; the packed form is left
    // for the reader of the file to resolve.
    EXPECT_EQ(resources::find_chord_model(c), temp.file("env/btc-170/btc-170-log-cqt.onnx"));
    // This completes the pair in env/models/btc-170, which then wins over the complete
    // env/btc-170.
    touch(temp.file("env/models/btc-170/btc-170-log-cqt.onnx"));
    EXPECT_EQ(resources::find_chord_model(c), temp.file("env/models/btc-170/btc-170-log-cqt.onnx"));
    EXPECT_EQ(resources::find_chord_model_dir(temp.file("app")), std::nullopt);
}

TEST_F(Resources, StatusRecordsEachLookupAndSerialisesInSortedKeyOrder) {
    using enum resources::ModelPresence;
    // A build that carries every identity, whatever this build's pins are.
    auto c = context();
    c.pins.chord_classifier = pinned_to(c.pins.chord_classifier);
    c.pins.chord_front_end = pinned_to(c.pins.chord_front_end);
    c.pins.stem_model = pinned_to(c.pins.stem_model);
    c.pins.piano_model = pinned_to(c.pins.piano_model);
    c.pins.sound_events = pinned_to(c.pins.sound_events);
    const auto none = resources::status(c);
    // The last two fields, for the piano and sound-event models, are Present although no file was
    // placed; here they follow their pins alone.
    EXPECT_EQ(none, (resources::ResourceStatus{false, Missing, Missing, Missing, Present, Present}));
    EXPECT_EQ(resources::to_json(none),
              "{\n  \"basicPitch\": \"missing\",\n  \"btc170\": \"missing\",\n  \"htdemucs6s\": \"missing\",\n"
              "  \"onnxRuntime\": false,\n  \"pianoModel\": \"present\",\n  \"soundEvents\": \"present\"\n}");

    touch(temp.file("env/onnxruntime/libonnxruntime.so.1"));
    fs::permissions(temp.file("env"), fs::perms(0755));
    fs::permissions(temp.file("env/onnxruntime"), fs::perms(0755));
    touch(temp.file("env/models/htdemucs-6s/htdemucs_6s_fp16weights.onnx"));
    touch(temp.file("env/models/btc-170/btc-170-cqt.onnx"));
    touch(temp.file("env/models/btc-170/btc-170-log-cqt.onnx"));
    touch(temp.file("env/models/basic-pitch-onnx/model.onnx"));
    // The dummy files hold "bytes", the content for which all pins in this context were made.
    const auto all = resources::status(c);
    EXPECT_EQ(all, (resources::ResourceStatus{true, Present, Present, Present, Present, Present}));

    // Without their identities the placed files are not available in this build.
    auto unpinned = c;
    // The chord model needs both of its pins, so clearing one is enough to make it NotInBuild. The
    // files are still in place, so a missing identity outweighs a file that was found.
    unpinned.pins.chord_front_end.sha256.clear();
    unpinned.pins.stem_model.sha256.clear();
    unpinned.pins.piano_model.sha256.clear();
    unpinned.pins.sound_events.sha256.clear();
    const auto some = resources::status(unpinned);
    EXPECT_EQ(some, (resources::ResourceStatus{true, Present, NotInBuild, NotInBuild, NotInBuild, NotInBuild}));
    // The second argument indents every line but the first by two more spaces, so the text fits
    // after a key inside an outer object.
    EXPECT_EQ(resources::to_json(some, 2),
              "{\n    \"basicPitch\": \"present\",\n    \"btc170\": \"not available in this build\",\n"
              "    \"htdemucs6s\": \"not available in this build\",\n    \"onnxRuntime\": true,\n"
              "    \"pianoModel\": \"not available in this build\",\n"
              "    \"soundEvents\": \"not available in this build\"\n  }");
}

TEST_F(Resources, ReadsTheProcessEnvironment) {
    // The note model set-up converted, under this build's own pin.
    const fs::path converted = testing::source_dir() / "resources/models/basic-pitch-onnx/model.onnx";
    // The real model is needed because from_process takes this build's own pins, which no dummy
    // content would match.
    if (!fs::exists(converted)) VELMORA_SKIP_UNLESS_CI("the note model (run scripts/setup)");
    fs::create_directories(temp.file("env/basic-pitch-onnx"));
    // The copy is named model.ort although its source is an .onnx file: any candidate name will do
    // as long as the content matches the pin.
    fs::copy_file(converted, temp.file("env/basic-pitch-onnx/model.ort"));
    // These three must be named objects that live to the end of the test, because the calls
    // without arguments below read the environment again.
    ScopedEnv resources_dir("VELMORA_RESOURCES", temp.file("env").c_str());
    // Set but empty, so the runtime lookup fails in the same way on every machine, even where a
    // library is installed.
    ScopedEnv dylib("ORT_DYLIB_PATH", "");
    ScopedEnv data("XDG_DATA_HOME", temp.file("data").c_str());
    const auto c = ResourceContext::from_process();
    EXPECT_EQ(c.velmora_resources, temp.file("env"));
    EXPECT_EQ(c.ort_dylib_path, "");
    EXPECT_EQ(c.user_data_dir, temp.file("data"));
    ASSERT_TRUE(c.program_path);
    // This is the file name of the test binary itself, so renaming that target breaks the check.
    EXPECT_EQ(c.program_path->filename(), "onnx-core_tests");

    const auto roots = resources::resource_roots();
    // Stops the test here if there are no roots, since front() on an empty vector is undefined.
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), temp.file("env"));
    EXPECT_NE(std::find(roots.begin(), roots.end(), temp.file("data/velmora")), roots.end());
    EXPECT_EQ(resources::find_note_model(), temp.file("env/basic-pitch-onnx/model.ort"));
    auto runtime = resources::find_onnx_runtime();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(message(runtime.error()), "model runtime unavailable: explicit ONNX Runtime library is not a file: ");
    // The failed lookup is reduced to a false flag in the status, and the note model is still
    // reported beside it.
    EXPECT_FALSE(resources::status().onnxRuntime);
    EXPECT_EQ(resources::status().basicPitch, resources::ModelPresence::Present);
}

}  // namespace
}  // namespace velmora
