#include "velmora/testing/rendered_piece.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora::testing {
namespace {

// Arguments: the MIDI file, the gap, then kind, BPM, beats per measure and seconds per piece.
// Event times are placed in seconds under one MIDI tempo, so every piece keeps its own.
constexpr const char* steady_pieces_script = R"PY(
import sys, mido
out, gap, specs = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
tpq, per_second = 480, 960  # 120 BPM throughout
chords = [(48, 52, 55), (53, 57, 60), (55, 59, 62), (48, 52, 55), (57, 60, 64), (53, 57, 60), (55, 59, 62), (48, 55, 64)]
melody = [72, 74, 76, 77, 79, 77, 76, 74, 72, 71, 69, 71, 72, 76, 74, 72]
events = []  # seconds, length in seconds, pitch, velocity, channel
offset = 0.0
for i in range(0, len(specs), 4):
    kind, bpm, meter, seconds = specs[i], float(specs[i + 1]), int(specs[i + 2]), float(specs[i + 3])
    beat = 60 / bpm
    for b in range(int(seconds / beat)):
        t = offset + b * beat
        m, k = divmod(b, meter)
        if kind == 'click':
            events.append((t, beat / 4, 76 if k == 0 else 77, 110 if k == 0 else 85, 9))
            continue
        triad = chords[m % len(chords)]
        if k == 0:
            events.append((t, 0.9 * beat, triad[0] - 12, 80, 0))
        else:
            for p in triad:
                events.append((t, 0.8 * beat, p, 62, 0))
        events.append((t, 0.45 * beat, melody[(2 * b) % 16], 92, 0))
        events.append((t + beat / 2, 0.45 * beat, melody[(2 * b + 1) % 16], 84, 0))
    offset += seconds + gap
mid = mido.MidiFile(ticks_per_beat=tpq)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=500000))
track.append(mido.Message('program_change', program=0, channel=0, time=0))
msgs = []
for t, d, p, v, ch in events:
    msgs.append((round(t * per_second), 1, p, v, ch))
    msgs.append((round((t + d) * per_second), 0, p, 0, ch))
msgs.sort(key=lambda m: (m[0], m[1]))
last = 0
for tick, on, p, v, ch in msgs:
    track.append(mido.Message('note_on' if on else 'note_off', note=p, velocity=v, channel=ch, time=tick - last))
    last = tick
mid.save(out)
)PY";

}  // namespace

bool can_render_pieces() {
    static const bool ready = tool_available("fluidsynth") && std::filesystem::exists(general_midi_font) &&
                              run_python("import mido").exit_code == 0;
    return ready;
}

std::vector<double> piece_starts(std::span<const SteadyPiece> pieces) {
    std::vector<double> starts;
    double at = 0.0;
    for (const SteadyPiece& p : pieces) {
        starts.push_back(at);
        at += p.seconds + piece_gap_seconds;
    }
    return starts;
}

Rendering render_steady_pieces(std::span<const SteadyPiece> pieces, std::uint32_t rate,
                               const std::filesystem::path& folder) {
    const auto midi = folder / "pieces.mid";
    const auto raw = folder / "pieces.raw";
    std::vector<std::string> args = {midi.string(), std::to_string(piece_gap_seconds)};
    for (const SteadyPiece& p : pieces) {
        args.insert(args.end(), {p.kind == SteadyPiece::Kind::Click ? "click" : "piano", std::to_string(p.bpm),
                                 std::to_string(p.beats_per_measure), std::to_string(p.seconds)});
    }
    Rendering rendering;
    rendering.tool = run_python(steady_pieces_script, args);
    if (rendering.tool.exit_code != 0) return rendering;
    rendering.tool = run_tool({"fluidsynth", "-ni", "-q", "-g", "0.6", "-r", std::to_string(rate), "-T", "raw", "-O",
                               "float", "-F", raw.string(), general_midi_font, midi.string()});
    if (rendering.tool.exit_code != 0) return rendering;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    rendering.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(rendering.samples.data(), bytes.data(), rendering.samples.size() * sizeof(float));
    return rendering;
}

std::vector<float> piece_samples(const Rendering& rendering, std::span<const SteadyPiece> pieces, std::size_t index,
                                 std::uint32_t rate) {
    const double start = piece_starts(pieces).at(index);
    const auto frame = [rate](double seconds) { return 2 * static_cast<std::size_t>(seconds * rate); };
    const std::size_t begin = std::min(frame(start), rendering.samples.size());
    const std::size_t end = std::min(frame(start + pieces[index].seconds), rendering.samples.size());
    return {rendering.samples.begin() + static_cast<std::ptrdiff_t>(begin),
            rendering.samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace velmora::testing
