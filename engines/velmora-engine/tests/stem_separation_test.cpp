/*
 * Checks the wrapper around a stem-separation model, with fake models passed in as functions. The
 * wrapper gives the function a recording and an output folder, turns thrown values and returned
 * errors into one kind of engine error, and on success requires six stems and puts their files in
 * a fixed order. The output folder can come from a scratch object that deletes it on leaving
 * scope, so stems must be loaded before then. The last test covers the options that are refused
 * when a separator is opened.
 */
#include "src/service/analysis/stem_separation.hpp"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::separation {
namespace {

// A tenth of a second of stereo, 4410 frames, shared by the tests as read-only input.
const pcm::AudioBuffer recording = analysis::fakes::tone(44'100, 2, 4410, 440.0, 0.2f);

TEST(StreamingSeparator, AnythingThrownByTheModelBecomesTheSeparatorError) {
    // The kind defaults to Internal, and the cancelled case alone replaces it.
    struct Case {
        const char* name;
        SeparatorRun run;
        std::string text;
        engine::ErrorKind kind = engine::ErrorKind::Internal;
    };
    // This goes before the text of thrown values. An error that the model returns keeps its own
    // text.
    const std::string prefix = "inference failed: universal streaming separator panicked at the model boundary: ";
    // The lambdas that just throw need their return type written out; it would otherwise be
    // deduced as void and not fit SeparatorRun. The last fake returns normally without files, so
    // there the count of stems must cause the error.
    const Case cases[] = {
        {"exception", [](auto&&...) -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
             throw std::runtime_error("tensor shape mismatch");
         },
         prefix + "tensor shape mismatch"},
        {"text", [](auto&&...) -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
             throw std::string("out of range");
         },
         prefix + "out of range"},
        {"no text", [](auto&&...) -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
             throw 42;
         },
         prefix + "non-string panic payload"},
        {"separator error", [](auto&&...) -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
             return std::unexpected(demix::SeparationError::cancelled());
         },
         "operation cancelled", engine::ErrorKind::Cancelled},
        {"missing stems", [](auto&&...) -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
             return std::vector<demix::StemFile>{};
         },
         "inference failed: universal separator must return each of six stems exactly once; counts=[0, 0, 0, 0, 0, 0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these fakes writes a file, so the folder need not exist.
        auto stems = run_streaming_separator(c.run, recording, "/nonexistent", demix::SeparationOptions{});
        ASSERT_FALSE(stems);
        EXPECT_EQ(stems.error(), (engine::EngineError{c.kind, c.text}));
    }
}

TEST(StreamingSeparator, CollectsTheStemFilesInModelOrder) {
    auto scratch = ScratchFolder::create();
    ASSERT_TRUE(scratch) << scratch.error().detail;
    pcm::AudioBuffer stem = recording;
    // Bass is written last here, yet Piano must be last in the result, so the files are ordered by
    // kind and not by arrival.
    const std::vector<demix::StemKind::Value> written{demix::StemKind::Piano,  demix::StemKind::Vocals,
                                                      demix::StemKind::Drums,  demix::StemKind::Guitar,
                                                      demix::StemKind::Other,  demix::StemKind::Bass};
    SeparatorRun run = [&](const pcm::AudioBuffer& input, const std::filesystem::path& folder,
                           const demix::SeparationOptions&)
        -> std::expected<std::vector<demix::StemFile>, demix::SeparationError> {
        EXPECT_EQ(input.frames(), 4410u);
        std::vector<demix::StemFile> files;
        for (const auto kind : written) {
            const auto path = folder / (demix::to_string(kind) + ".wav");
            auto file = wav::FileOutput::create(path);
            if (!file) return std::unexpected(demix::SeparationError::io(file.error().message()));
            // Each stem is the input itself, so the loaded piano can be compared with the
            // recording.
            auto ok = wav::write_wav(std::move(*file), wav::WavSamples{input.samples, 2, false, 44'100},
                                     wav::WavSampleFormat::Pcm16, std::nullopt);
            if (!ok) return std::unexpected(demix::SeparationError::io("write"));
            files.push_back({path, kind, 1.0f});
        }
        return files;
    };
    // The scratch folder must stay alive until the stem is loaded below, because its end deletes
    // the files.
    auto stems = run_streaming_separator(run, stem, scratch->path(), demix::SeparationOptions{});
    ASSERT_TRUE(stems) << stems.error().detail;
    ASSERT_EQ(stems->files.size(), 6u);
    EXPECT_EQ(stems->files.back().kind, demix::StemKind::Piano);
    EXPECT_EQ(stems->frames, 4410u);
    // The build's stem loading reads the piano stem back as interleaved stereo.
    auto piano = analysis::default_services().load_stem(*stems, demix::StemKind::Piano);
    ASSERT_TRUE(piano) << piano.error().detail;
    EXPECT_EQ(piano->frames(), 4410u);
    EXPECT_EQ(piano->sample_rate, 44'100u);
    // Index 2 * 100 is the first channel of frame 100. One 16-bit step is 1/32768, about 0.00003,
    // so the tolerance allows roughly three steps.
    EXPECT_NEAR(piano->samples[2 * 100], stem.samples[2 * 100], 1e-4);
}

TEST(ScratchFolder, IsAFreshHiddenFolderRemovedWithItsContents) {
    // Declared outside the block, so that the path can be checked after the folder object is gone.
    std::filesystem::path where;
    {
        auto scratch = ScratchFolder::create();
        ASSERT_TRUE(scratch) << scratch.error().detail;
        where = scratch->path();
        EXPECT_TRUE(std::filesystem::is_directory(where));
        EXPECT_EQ(where.parent_path(), std::filesystem::temp_directory_path());
        const std::string name = where.filename().string();
        // Named as this program's own, so that a later start can tell it from other programs' folders.
        EXPECT_EQ(name.substr(0, 9), ".velmora-");
        // Nine characters of prefix and six more, which tell one folder from another.
        EXPECT_EQ(name.size(), 15u);
        // With a folder inside it, removing the scratch folder has to work through its contents as
        // well.
        std::filesystem::create_directories(where / "stems");
        auto other = ScratchFolder::create();
        ASSERT_TRUE(other);
        EXPECT_NE(other->path(), where);
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(OpenSeparator, RefusesAnotherModeOrRate) {
    const OnnxRuntimeIdentity runtime{"/nowhere.so", std::string(64, 'a'), 1};
    demix::SeparationOptions options;
    options.mode = demix::SeparationMode::FourStem;
    // The errors name the options and not the made-up paths, so the options are checked before a
    // failure to open the files can be reported.
    auto opened = open_separator("/nowhere.onnx", runtime, options);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, engine::ErrorKind::InputUnreadable);
    EXPECT_EQ(opened.error().detail, "invalid input: universal stem separation requires SixStemExperimental mode");
    // The mode is corrected first, or its check would hide the one for the sample rate.
    options.mode = demix::SeparationMode::SixStemExperimental;
    options.output_sample_rate = 48'000;
    opened = open_separator("/nowhere.onnx", runtime, options);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().detail, "invalid input: universal stem output sample rate must be 44100");
}

}  // namespace
}  // namespace velmora::separation
