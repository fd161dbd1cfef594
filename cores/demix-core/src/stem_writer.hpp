#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/stem_model.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::demix {

// One stem file being written: 16-bit stereo at 44,100 Hz, its header's sizes filled in on
// close. `energy` sums the squares of the values handed in, before clamping.
class StemWriter {
public:
    StemWriter(std::filesystem::path path, StemKind kind, wav::WavStreamWriter writer);

    // Clamps to −1..1, scales by 32,767 and truncates toward zero.
    std::expected<void, SeparationError> write_sample(float value);
    std::expected<void, SeparationError> close();

    const std::filesystem::path& path() const { return path_; }
    const StemKind& kind() const { return kind_; }
    double energy = 0.0;

private:
    std::filesystem::path path_;
    StemKind kind_;
    wav::WavStreamWriter writer_;
};

// The six writers of one run, in the model's stem order, in a folder of their own.
class WavSink {
public:
    // Makes a new folder (mode 0700) inside `scratch` and creates each stem file there, refusing
    // to follow or reuse anything already present.
    static std::expected<WavSink, SeparationError> create(const std::filesystem::path& scratch,
                                                          const StemModelSpec& spec);

    std::vector<StemWriter>& writers() { return writers_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Closes every file in order and rates each stem's loudness against the loudest.
    std::expected<std::vector<StemFile>, SeparationError> finish(std::uint64_t frames, const SeparationOptions& options);

private:
    std::filesystem::path folder_;
    std::vector<StemWriter> writers_;
};

}  // namespace velmora::demix
