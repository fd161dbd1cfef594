/*
 * Runs a whole six-stem separation, from checking the request to checking the finished files.
 * separate_recording estimates the disk space, prepares a stereo copy at the model's rate and
 * hands it to stream_segments. That loop runs one segment at a time through the session, blends it
 * in OverlapAdd and writes the frames that no later segment can change. Errors travel back as
 * values, and exceptions from the model stage are turned into an inference error. Cancellation is
 * checked between steps and inside the long sample loops.
 */
#include "velmora/demix/separator.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "overlap_add.hpp"
#include "stem_writer.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/resample/rate_converter.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::demix {

namespace {

// Wide enough for the product of two 64-bit values, so sizes can be compared with their limit
// before they are narrowed.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint32_t model_rate = 44'100;
constexpr std::uint64_t scratch_margin_bytes = 16'777'216;

SeparationError overflowed() { return SeparationError::invalid_input("universal stem storage estimate overflowed"); }

// Null when no flag was given. The options keep ownership, so they must outlive the use of this
// pointer.
const CancelFlag* flag_of(const SeparationOptions& options) { return options.cancel.get(); }

std::expected<std::vector<StemFile>, SeparationError> stream_segments(const UniversalSeparator& separator,
                                                                      const pcm::AudioBuffer& input,
                                                                      const std::filesystem::path& scratch,
                                                                      const SeparationOptions& options) {
    const StemModelSpec& spec = separator.spec();
    const std::size_t L = spec.segment_frames;
    const std::size_t H = spec.hop_frames;
    const CancelFlag* cancel = flag_of(options);
    const auto cancelled = [] { return std::unexpected(SeparationError::cancelled()); };

    if (options.cancelled()) return cancelled();
    std::error_code made;
    std::filesystem::create_directories(scratch, made);
    if (made) return std::unexpected(SeparationError::io(made.message()));
    options.report(SeparationStage::LoadingModel, 0.3f);

    // The session is opened before the sink, so a model that fails to load leaves no stem files
    // behind.
    auto session = StemSession::open(separator.model_path(), options);
    if (!session) return std::unexpected(std::move(session.error()));
    options.report(SeparationStage::LoadingModel, 0.38f);
    if (options.cancelled()) return cancelled();

    const std::uint64_t frames = input.frames();
    // storage_estimate has a similar check, but htdemucs::separate can be called directly, without
    // it. Here the prepared frame count is tested.
    if (!wav::fits_riff(model_rate, 2, frames * 2, wav::WavSampleFormat::Pcm16)) {
        return std::unexpected(SeparationError::invalid_input("universal stem files would exceed the WAV size limit"));
    }
    auto sink = WavSink::create(scratch, spec);
    if (!sink) return std::unexpected(std::move(sink.error()));
    auto& writers = sink->writers();

    SegmentBuffer segment(L);
    OverlapAdd overlap(writers.size(), L, H);
    // Rounded up: 600,000 frames with a hop of 257,985 need 3 segments, starting at 0, 257,985 and
    // 515,970. The count serves only the progress report, while the loop ends by position.
    const std::uint64_t segments = std::max<std::uint64_t>(1, (frames + H - 1) / H);

    std::uint64_t first = 0;
    std::uint64_t done = 0;
    while (first < frames) {
        if (options.cancelled()) return cancelled();
        if (!segment.fill(input.samples, input.planar, frames, first, cancel)) return cancelled();
        // Real frames left from this position, which may be more than a segment. Beyond them the
        // buffer holds zeros.
        const std::uint64_t valid = frames - first;

        auto output = session->run_segment(segment.planar(), L);
        if (!output) return std::unexpected(std::move(output.error()));
        // Keeps the index within the writers and sums that exist, whatever number of stems the
        // model returned.
        const std::size_t stems = std::min(output->stems, overlap.stems());
        // The smallest of what the model returned, what the sums can hold and what the recording
        // still has, so output for the zero padding isn't blended in.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>({output->frames, L, valid}));
        if (!overlap.accumulate(output->values, output->frames, stems, count, cancel)) return cancelled();

        // Decided by the hop, not the segment length: a recording that ends inside this segment
        // but beyond the hop still gets another one.
        const bool more = first + H < frames;
        // The next segment starts at H, so frames before H are final, while those after it still
        // lack its share. The last segment has at most H frames left and writes them out. In the
        // example above the three passes write 257,985, 257,985 and 84,030 frames.
        const std::size_t finished = more ? H : static_cast<std::size_t>(frames - first);
        for (std::size_t s = 0; s < stems; ++s) {
            StemWriter& writer = writers[s];
            const float* pairs = overlap.pairs(s);
            double energy = 0.0;
            for (std::size_t i = 0; i < finished; ++i) {
                if (cancel != nullptr && i % cancel_poll_samples == 0 && cancel->is_cancelled()) return cancelled();
                // In the recording's first ramp only one segment contributes: a weight of 0.25
                // with a sum of 0.25x gives back x. At the very first frame weight and sum are
                // both 0, and the floor makes the result 0 instead of NaN.
                const float divisor = std::max(overlap.weight(i), 1e-8f);
                const float left = pairs[2 * i] / divisor;
                const float right = pairs[2 * i + 1] / divisor;
                if (auto ok = writer.write_sample(left); !ok) return std::unexpected(std::move(ok.error()));
                if (auto ok = writer.write_sample(right); !ok) return std::unexpected(std::move(ok.error()));
                // Summed in double, because a float total over a long recording would swallow
                // small squares.
                energy += static_cast<double>(left) * left + static_cast<double>(right) * right;
            }
            writer.energy += energy;
        }
        ++done;
        // Separating covers 0.4 to 0.86 of the progress: four segments report 0.515, 0.63, 0.745
        // and 0.86.
        const float fraction =
            std::min(1.0f, 0.4f + 0.46f * static_cast<float>(done) / static_cast<float>(segments));
        options.report(SeparationStage::Separating, fraction, std::min(done, segments), segments);
        if (!more) break;
        // Only after the finished frames of each stem are written, since this shifts them out.
        overlap.advance();
        first += H;
    }

    options.report(SeparationStage::Finishing, 0.92f);
    // Checked again after a report because the callback itself may have cancelled the job.
    if (options.cancelled()) return cancelled();
    auto files = sink->finish(frames, options);
    if (!files) return std::unexpected(std::move(files.error()));
    options.report(SeparationStage::Finishing, 0.98f);
    if (options.cancelled()) return cancelled();
    // separate_recording still runs check_stems after this report, so only the returned value
    // tells whether the separation succeeded.
    options.report(SeparationStage::Done, 1.0f);
    return files;
}

}  // namespace

namespace universal {

// The folder must exist, which is why check_scratch creates it before asking. A product beyond 64
// bits is reported as the largest value, so a huge volume never looks small.
std::expected<std::uint64_t, std::error_code> volume_free_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected(base::last_system_error());
    const u128 bytes = static_cast<u128>(info.f_bavail) * info.f_frsize;
    return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(bytes);
}

std::expected<void, SeparationError> check_request(const SeparationOptions& options) {
    if (options.mode != SeparationMode::SixStemExperimental) {
        return std::unexpected(
            SeparationError::invalid_input("universal stem separation requires SixStemExperimental mode"));
    }
    // An unset rate passes and means the model's own rate.
    if (options.output_sample_rate && *options.output_sample_rate != model_rate) {
        return std::unexpected(SeparationError::invalid_input("universal stem output sample rate must be 44100"));
    }
    return {};
}

std::uint64_t input_frames(const pcm::AudioBuffer& input) { return input.frames(); }

// One second at 48,000 Hz gives 44,100 frames, 1,058,664 exact bytes and, with the eighth of
// 132,333 and the 16 MiB margin, 17,968,213 required bytes.
std::expected<StorageEstimate, SeparationError> storage_estimate(std::uint64_t frames, std::uint32_t sample_rate) {
    if (sample_rate == 0) {
        return std::unexpected(
            SeparationError::invalid_input("universal stem storage estimate requires a non-zero sample rate"));
    }
    // Rounds up, so a partial output frame counts as a whole one: a single frame at 48,000 Hz
    // still gives 1.
    const u128 scaled = (static_cast<u128>(frames) * model_rate + sample_rate - 1) / sample_rate;
    if (scaled > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(overflowed());
    const auto frames44 = static_cast<std::uint64_t>(scaled);
    // This bound also keeps the 64-bit product frames44 * 2 below from wrapping.
    if (static_cast<u128>(frames44) * 6 >= (static_cast<u128>(1) << 62)) return std::unexpected(overflowed());
    // 24 bytes per frame are six stems of two channels with two bytes each; 264 is six WAV headers
    // of 44 bytes.
    const u128 exact = static_cast<u128>(frames44) * 24 + 264;
    if (exact > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(overflowed());
    const u128 required = exact + exact / 8 + scratch_margin_bytes;
    if (required > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(overflowed());
    // A 16-bit stereo stem must fit the 32-bit sizes of its WAV header.
    if (!wav::fits_riff(model_rate, 2, frames44 * 2, wav::WavSampleFormat::Pcm16)) {
        return std::unexpected(SeparationError::invalid_input("universal stem files would exceed the WAV size limit"));
    }
    return StorageEstimate{static_cast<std::uint64_t>(exact), static_cast<std::uint64_t>(required)};
}

// An existing folder is no error. A folder created here stays in place when the space turns out
// too small.
std::expected<void, SeparationError> check_scratch(const std::filesystem::path& scratch, std::uint64_t required_bytes,
                                                   const FreeSpaceProbe& free_space) {
    std::error_code made;
    std::filesystem::create_directories(scratch, made);
    if (made) return std::unexpected(SeparationError::io(made.message()));
    // Calling an empty std::function would throw, so an empty probe falls back to the real volume.
    auto available = free_space ? free_space(scratch) : volume_free_space(scratch);
    if (!available) return std::unexpected(SeparationError::io(available.error().message()));
    // Exactly the required amount is enough.
    if (*available < required_bytes) {
        return std::unexpected(SeparationError::insufficient_scratch(display_path(scratch), required_bytes, *available));
    }
    return {};
}

std::expected<pcm::AudioBuffer, SeparationError> prepare_input(const pcm::AudioBuffer& input,
                                                               const SeparationOptions& options) {
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    options.report(SeparationStage::PreparingInput, 0.1f);
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    // Fewer samples than channels means not even one whole frame. The channel count is tested
    // first, as a layout without channels has no frames at all.
    if (input.channels() == 0 || input.samples.size() < input.channels()) {
        return std::unexpected(SeparationError::invalid_input("universal stem separation requires non-empty audio"));
    }
    // Checked before the conversion, because resampling would spread one NaN or infinity over its
    // neighbours.
    for (const float v : input.samples) {
        if (!std::isfinite(v)) {
            return std::unexpected(
                SeparationError::invalid_input("universal stem separation input contains a non-finite sample"));
        }
    }
    auto converted = input.conformed(pcm::AudioTarget{pcm::ChannelLayout::stereo(), model_rate}, resample::sinc_rate_converter());
    if (!converted) return std::unexpected(from_pcm_error(converted.error()));
    pcm::AudioBuffer prepared = std::move(*converted).into_interleaved();
    if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
    options.report(SeparationStage::PreparingInput, 0.2f);
    return prepared;
}

// Counts the kinds first and looks at the files afterwards, so a wrong set is reported before a
// missing file. An empty list fails with six zero counts.
std::expected<void, SeparationError> check_stems(const std::vector<StemFile>& stems) {
    std::array<std::uint8_t, 6> counts{};
    for (const StemFile& stem : stems) {
        const auto index = stem.kind.canonical_index();
        if (!index) {
            return std::unexpected(
                SeparationError::inference_failed("universal separator returned unexpected stem " + to_string(stem.kind)));
        }
        // Stops at 255 because an 8-bit counter would wrap: 257 copies of one kind would otherwise
        // count as 1 and pass.
        if (counts[*index] < 255) ++counts[*index];
    }
    if (std::any_of(counts.begin(), counts.end(), [](std::uint8_t n) { return n != 1; })) {
        // The counts follow the model's order, so a doubled bass and a missing piano read [1, 2,
        // 1, 1, 1, 0].
        std::string list = "[";
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (i > 0) list += ", ";
            list += std::to_string(counts[i]);
        }
        return std::unexpected(SeparationError::inference_failed(
            "universal separator must return each of six stems exactly once; counts=" + list + "]"));
    }
    for (const StemFile& stem : stems) {
        std::error_code error;
        // With an error code the test doesn't throw. A path that can't be examined counts as not
        // written, just like a folder.
        if (!std::filesystem::is_regular_file(stem.path, error)) {
            return std::unexpected(SeparationError::inference_failed("universal " + to_string(stem.kind) +
                                                                     " stem file was not written: " +
                                                                     display_path(stem.path)));
        }
        // A missing confidence is accepted; NaN, infinity and values outside 0 to 1 are not.
        if (stem.confidence && !(std::isfinite(*stem.confidence) && *stem.confidence >= 0.0f && *stem.confidence <= 1.0f)) {
            return std::unexpected(SeparationError::inference_failed("universal " + to_string(stem.kind) +
                                                                     " stem file has invalid confidence"));
        }
    }
    return {};
}

// Rethrows the exception to find its type by the matching handler. Types other than
// std::exception, std::string and C strings get the fixed text at the end.
std::string failure_text(std::exception_ptr failure) {
    try {
        // Rethrowing a null pointer is undefined, so an empty failure skips to the fixed text.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : std::string("non-string panic payload");
    } catch (...) {
    }
    return "non-string panic payload";
}

std::expected<std::vector<StemFile>, SeparationError> separate_recording(const UniversalSeparator& separator,
                                                                         const pcm::AudioBuffer& input,
                                                                         const std::filesystem::path& scratch,
                                                                         const SeparationOptions& options,
                                                                         const FreeSpaceProbe& free_space) {
    // The request and the estimate come first because they touch nothing on disk; the scratch
    // folder is created only once both pass.
    if (auto ok = check_request(options); !ok) return std::unexpected(std::move(ok.error()));
    // Uses the input's own rate, since the estimate does the conversion to 44,100 Hz itself.
    auto estimate = storage_estimate(input_frames(input), input.sample_rate);
    if (!estimate) return std::unexpected(std::move(estimate.error()));
    if (auto ok = check_scratch(scratch, estimate->required_bytes, free_space); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    auto prepared = prepare_input(input, options);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    std::expected<std::vector<StemFile>, SeparationError> stems;
    // Only the model stage is guarded. An exception thrown earlier, for example by the progress
    // callback during preparation, reaches the caller.
    try {
        if (options.cancelled()) return std::unexpected(SeparationError::cancelled());
        if (auto ok = htdemucs::check_input(*prepared); !ok) return std::unexpected(std::move(ok.error()));
        stems = htdemucs::separate(separator, *prepared, scratch, options);
    } catch (...) {
        return std::unexpected(SeparationError::inference_failed(
            "universal streaming separator panicked at the model boundary: " + failure_text(std::current_exception())));
    }
    if (!stems) return stems;
    if (auto ok = check_stems(*stems); !ok) return std::unexpected(std::move(ok.error()));
    return stems;
}

}  // namespace universal

namespace htdemucs {

// The segment loop reads two channels and writes files at the model's rate without converting, so
// other input must be rejected before it. separate doesn't call this itself; separate_recording
// does.
std::expected<void, SeparationError> check_input(const pcm::AudioBuffer& input) {
    if (input.sample_rate != model_rate) return std::unexpected(SeparationError::unsupported_sample_rate(input.sample_rate));
    if (input.channels() != 2) {
        return std::unexpected(
            SeparationError::with_text(SeparationErrorCode::UnsupportedChannelLayout, "HTDemucs requires stereo input"));
    }
    return {};
}

std::expected<std::vector<StemFile>, SeparationError> separate(const UniversalSeparator& separator,
                                                               const pcm::AudioBuffer& input,
                                                               const std::filesystem::path& scratch,
                                                               const SeparationOptions& options) {
    return stream_segments(separator, input, scratch, options);
}

}  // namespace htdemucs
}  // namespace velmora::demix
