/*
 * Drives FFmpeg over a ByteSource and feeds what it decodes to an InterleavedDecode. Control runs
 * in one line: probe the container, open it, pick one audio stream, check its declaration, open
 * the decoder, then alternate between sending packets and draining frames. FFmpeg pulls its bytes
 * through two callbacks that share a SourceBridge, which also carries a source's failure text back
 * to the error messages. A Session owns the FFmpeg objects, so each early return releases them.
 * Containers and codecs are admitted by fixed lists before they are opened.
 */
#include "audio/decode/default_track.hpp"

#include <array>
#include <cerrno>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "audio/decode/interleaved.hpp"

namespace velmora::codec::decode {

namespace {

constexpr int read_ahead_bytes = 65536;

// Containers that may be opened. Playlists, concatenation and image sequences are absent on
// purpose: a file must never make the decoder open another file or a URL.
constexpr std::array<const char*, 9> allowed_demuxers = {"wav",  "aiff", "caf", "mov", "matroska",
                                                         "ogg", "flac", "mp3", "aac"};

bool demuxer_allowed(const char* name) {
    // A demuxer's name may list several short names ("mov,mp4,m4a,...").
    std::string_view names(name);
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view one = names.substr(0, comma);
        for (const char* allowed : allowed_demuxers)
            if (one == allowed) return true;
        // The last name has no comma after it. Without this break, `npos + 1` would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

bool codec_allowed(AVCodecID id) {
    // The PCM family (integer and float) and the ADPCM family are contiguous ranges of ids.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;
    if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB) return true;
    switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_VORBIS: return true;
    default: return false;
    }
}

std::string av_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The library's state while it reads one source; keeps the source's own failure text so that
// it can replace the library's generic description.
struct SourceBridge {
    ByteSource* source;
    std::optional<std::string> failure;
};

// Read callback for the AVIO context. A source failure is reduced to an errno-style code, since
// FFmpeg passes on only an int; the text waits in the bridge for `describe`.
int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* bridge = static_cast<SourceBridge*>(opaque);
    auto n = bridge->source->read(std::span<std::uint8_t>(buf, static_cast<std::size_t>(std::max(size, 0))));
    if (!n) {
        bridge->failure = n.error().text;
        return AVERROR(n.error().kind == SourceError::Kind::InvalidInput ? EINVAL : EIO);
    }
    // FFmpeg expects end of file as AVERROR_EOF, not as a read of zero bytes.
    if (*n == 0) return AVERROR_EOF;
    return static_cast<int>(*n);
}

std::int64_t seek_stream(void* opaque, std::int64_t offset, int whence) {
    auto* bridge = static_cast<SourceBridge*>(opaque);
    // AVSEEK_SIZE asks for the total length and must leave the position alone, so it is answered
    // before any seek.
    if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(bridge->source->byte_length());
    SeekFrom from = SeekFrom::Start;
    // AVSEEK_FORCE is a flag that may be combined with the origin; it is masked off so that the
    // cases still match.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: from = SeekFrom::Start; break;
    case SEEK_CUR: from = SeekFrom::Current; break;
    case SEEK_END: from = SeekFrom::End; break;
    default: return AVERROR(EINVAL);
    }
    auto pos = bridge->source->seek(from, offset);
    if (!pos) {
        bridge->failure = pos.error().text;
        return AVERROR(EINVAL);
    }
    return static_cast<std::int64_t>(*pos);
}

// Everything the library allocates for one decode, released on every path.
struct Session {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    // The order matters: `format` reads through `io`, so it is closed first, and custom I/O leaves
    // `io` to this destructor. The buffer is freed through `io->buffer` because FFmpeg may have
    // replaced the one first supplied, and `avio_context_free` does not free it. Members that are
    // still null are accepted by these calls, so a half-built session is fine.
    ~Session() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

std::optional<SampleKind> kind_of(AVSampleFormat format, bool& planar) {
    // Planarity is recorded before the format is reduced to its packed twin, so that one case
    // serves both layouts: S16P gives S16 with `planar` true.
    planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return SampleKind::U8;
    case AV_SAMPLE_FMT_S16: return SampleKind::S16;
    case AV_SAMPLE_FMT_S32: return SampleKind::S32;
    case AV_SAMPLE_FMT_S64: return SampleKind::S64;
    case AV_SAMPLE_FMT_FLT: return SampleKind::F32;
    case AV_SAMPLE_FMT_DBL: return SampleKind::F64;
    default: return std::nullopt;
    }
}

// What the container declares; `decoder` (when open) adds what the codec configuration says,
// such as a FLAC stream's rate and channels, that the container leaves open.
TrackDeclaration declaration_of(const AVStream& stream, const AVCodecContext* decoder) {
    TrackDeclaration track;
    const AVCodecParameters& par = *stream.codecpar;
    int rate = par.sample_rate;
    int channels = par.ch_layout.nb_channels;
    // The decoder only fills gaps; a positive value from the container is kept.
    if (decoder && rate <= 0) rate = decoder->sample_rate;
    if (decoder && channels <= 0) channels = decoder->ch_layout.nb_channels;
    if (rate > 0) track.sample_rate = static_cast<std::uint32_t>(rate);
    if (channels > 0) track.channels = static_cast<std::uint64_t>(channels);
    // A usable duration becomes frames when the rate is known: 10000 ticks of 1/1000 s at 48000 Hz
    // give 480000 frames. Without a rate the raw duration is kept, and InterleavedDecode converts
    // it when the first packet shows the rate. A duration that rounds to 0 frames counts as
    // undeclared.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
        const DeclaredDuration d{stream.duration, stream.time_base.num, stream.time_base.den};
        if (rate > 0) {
            const std::uint64_t frames = d.frames_at(static_cast<std::uint32_t>(rate));
            if (frames > 0) track.frames = frames;
        } else {
            track.duration = d;
        }
    }
    if (par.frame_size > 0) track.max_frames_per_packet = static_cast<std::uint64_t>(par.frame_size);
    return track;
}

// The source's own failure text when it has one, else the library's description.
std::string describe(const SourceBridge& bridge, int err) { return bridge.failure ? *bridge.failure : av_text(err); }

std::expected<void, CodecError> append_frame(InterleavedDecode& acc, const AVFrame& frame) {
    bool planar = false;
    const auto kind = kind_of(static_cast<AVSampleFormat>(frame.format), planar);
    if (!kind) return std::unexpected(CodecError::decode_failed("Decode error: unsupported sample format"));
    // These fields are signed; a negative value would turn into a huge unsigned count in the casts
    // below.
    if (frame.nb_samples < 0 || frame.sample_rate < 0 || frame.ch_layout.nb_channels < 0)
        return std::unexpected(CodecError::decode_failed("Decode error: invalid decoded buffer"));
    PacketView view;
    view.sample_rate = static_cast<std::uint32_t>(frame.sample_rate);
    view.channels = static_cast<std::uint64_t>(frame.ch_layout.nb_channels);
    view.capacity_frames = static_cast<std::uint64_t>(frame.nb_samples);
    view.frames = static_cast<std::uint64_t>(frame.nb_samples);
    view.kind = *kind;
    view.planar = planar;
    // The view borrows the frame's memory, so it is valid only until `drain` unreferences the
    // frame. `extended_data` lists every plane, while `data` has room for just eight.
    view.planes = frame.extended_data;
    return acc.append_packet(view);
}

// Receives every frame the decoder holds. Returns false when the decoder is drained for good.
std::expected<bool, CodecError> drain(Session& s, InterleavedDecode& acc, const SourceBridge& bridge) {
    for (;;) {
        const int r = avcodec_receive_frame(s.codec, s.frame);
        // The decoder wants another packet before it can give more frames; this is the normal way
        // out between packets.
        if (r == AVERROR(EAGAIN)) return true;
        if (r == AVERROR_EOF) return false;
        if (r == AVERROR_INVALIDDATA) return true;   // malformed data: the packet is skipped
        if (r < 0) return std::unexpected(CodecError::decode_failed("Decode error: " + describe(bridge, r)));
        auto ok = append_frame(acc, *s.frame);
        // Released only after `append_frame` has copied the samples, and before its result is
        // tested, so that the error path drops the reference too.
        av_frame_unref(s.frame);
        if (!ok) return std::unexpected(ok.error());
    }
}

// The library's own allocations (metadata chunks, tables, frame buffers) are sized from the
// file and not covered by the decode limits: a 275-byte WAV header can make it zero 1.4 GB
// for a metadata chunk. No allocation of a real recording's decode comes near this cap.
constexpr std::size_t library_allocation_cap = std::size_t{128} << 20;

// Both settings are global to the process, hence the once flag. They also apply to any other
// FFmpeg use in the same process.
void prepare_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(library_allocation_cap);
    });
}

}  // namespace

std::expected<pcm::AudioBuffer, CodecError> decode_default_track(ByteSource& source,
                                                                 const std::optional<std::string>& hint,
                                                                 const DecodeLimits& limits) {
    prepare_library();
    // Declared before the session so that it is destroyed after it: `s.io` keeps a pointer to the
    // bridge for its callbacks.
    SourceBridge bridge{&source, std::nullopt};
    Session s;
    // The buffer must come from FFmpeg's allocator because the library may free or replace it
    // while probing.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(read_ahead_bytes));
    if (!buffer) return std::unexpected(CodecError::allocation_failed("read-ahead buffer", read_ahead_bytes));
    s.io = avio_alloc_context(buffer, read_ahead_bytes, 0, &bridge, read_packet, nullptr, seek_stream);
    if (!s.io) {
        // The session does not own the buffer until `s.io` exists, so it is freed by hand here.
        av_free(buffer);
        return std::unexpected(CodecError::allocation_failed("read-ahead buffer", read_ahead_bytes));
    }
    // The name is only a detection hint; with an empty protocol whitelist nothing is ever opened by it.
    const std::string url = hint ? "audio." + *hint : std::string();

    const AVInputFormat* input = nullptr;
    // Probing reads ahead through `s.io` and then rewinds it, so the open below starts again from
    // the first byte.
    if (const int r = av_probe_input_buffer2(s.io, &input, url.c_str(), nullptr, 0, 0); r < 0)
        return std::unexpected(CodecError::decode_failed("Probe failed: " + describe(bridge, r)));
    if (!input || !demuxer_allowed(input->name))
        return std::unexpected(CodecError::decode_failed(std::string("Probe failed: unsupported container ") +
                                                         (input ? input->name : "")));

    s.format = avformat_alloc_context();
    if (!s.format) return std::unexpected(CodecError::allocation_failed("container reader", sizeof(AVFormatContext)));
    // With `pb` set before the open, FFmpeg reads from our source instead of opening `url`, and
    // the custom I/O flag keeps it from closing `pb` itself.
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->protocol_whitelist = av_strdup("");
    // Repeats `allowed_demuxers` for FFmpeg's own checks; change both together. The strings are
    // duplicated because the format context frees them.
    s.format->format_whitelist = av_strdup("wav,aiff,caf,mov,matroska,ogg,flac,mp3,aac");
    // On failure this call frees the context and sets `s.format` to null, so the destructor does
    // not free it twice.
    if (const int r = avformat_open_input(&s.format, url.c_str(), input, nullptr); r < 0)
        return std::unexpected(CodecError::decode_failed("Probe failed: " + describe(bridge, r)));

    // The default track: the first audio stream marked default, else the first audio stream.
    int index = -1;
    // The first audio stream is kept as a fallback and the first one marked default ends the
    // search. With video, audio and default audio as streams 0, 1 and 2, `index` goes from 1 to 2.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVStream* st = s.format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (index < 0) index = static_cast<int>(i);
        if (st->disposition & AV_DISPOSITION_DEFAULT) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) return std::unexpected(CodecError::decode_failed("No default track"));
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (static_cast<int>(i) != index) s.format->streams[i]->discard = AVDISCARD_ALL;
    const AVStream& stream = *s.format->streams[index];

    // First check, on the container's word alone, so that an excessive declaration is refused
    // before a decoder is created.
    if (auto ok = check_declaration(declaration_of(stream, nullptr), limits); !ok) return std::unexpected(ok.error());

    const AVCodecID codec_id = stream.codecpar->codec_id;
    const AVCodec* codec = codec_allowed(codec_id) ? avcodec_find_decoder(codec_id) : nullptr;
    if (!codec)
        return std::unexpected(CodecError::decode_failed(std::string("Decoder creation failed: unsupported codec ") +
                                                         avcodec_get_name(codec_id)));
    s.codec = avcodec_alloc_context3(codec);
    if (!s.codec) return std::unexpected(CodecError::decode_failed("Decoder creation failed: out of memory"));
    // This copies the codec's setup data, rate and layout from the container. No source read takes
    // part, so the error uses `av_text` rather than `describe`.
    if (const int r = avcodec_parameters_to_context(s.codec, stream.codecpar); r < 0)
        return std::unexpected(CodecError::decode_failed("Decoder creation failed: " + av_text(r)));
    s.codec->thread_count = 1;
    s.codec->err_recognition = 0;                    // no verification
    // Encoder delay and padding therefore stay in the output, and the result can be longer than
    // the declared frame count.
    s.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;   // no gapless trimming
    s.codec->pkt_timebase = stream.time_base;
    if (const int r = avcodec_open2(s.codec, codec, nullptr); r < 0)
        return std::unexpected(CodecError::decode_failed("Decoder creation failed: " + av_text(r)));

    // Second check: opening the decoder may have supplied a rate or channel count that the
    // container left out, which allows limits to be tested that were skipped before.
    const TrackDeclaration track = declaration_of(stream, s.codec);
    if (auto ok = check_declaration(track, limits); !ok) return std::unexpected(ok.error());

    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) return std::unexpected(CodecError::decode_failed("Decoder creation failed: out of memory"));

    InterleavedDecode acc(limits, track);
    for (;;) {
        const int r = av_read_frame(s.format, s.packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) return std::unexpected(CodecError::decode_failed("Packet error: " + describe(bridge, r)));
        // Packets of other streams can still arrive despite the discard setting, and must not
        // reach this decoder.
        if (s.packet->stream_index != index) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.codec, s.packet);
        // The decoder keeps its own reference to the data, so ours is dropped at once, before any
        // of the exits below.
        av_packet_unref(s.packet);
        if (sent == AVERROR_INVALIDDATA) continue;   // malformed packet: skipped
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return std::unexpected(CodecError::decode_failed("Decode error: " + describe(bridge, sent)));
        auto more = drain(s, acc, bridge);
        if (!more) return std::unexpected(more.error());
    }
    // A null packet tells the decoder that the input has ended, so that it releases the frames it
    // still holds back. Without it the tail of some streams would be lost.
    if (avcodec_send_packet(s.codec, nullptr) >= 0) {
        auto rest = drain(s, acc, bridge);
        if (!rest) return std::unexpected(rest.error());
    }
    return std::move(acc).finish();
}

}  // namespace velmora::codec::decode
