/*
 * Renders synthetic music with a known tempo and meter into samples. Descriptions of pieces go as
 * arguments to a Python script, which writes them all into one MIDI file with a gap after each;
 * fluidsynth then turns that file into raw stereo floats. piece_samples cuts a single piece back
 * out, using start times that piece_starts computes by the same rule as the script, so both must
 * change together. Call can_render_pieces first, as rendering needs fluidsynth, a sound font and
 * the mido module.
 */
#include "velmora/testing/rendered_piece.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora::testing {
namespace {

// Arguments: the MIDI file, the gap, then kind, BPM, beats per measure, seconds and measures per
// piece. Event times are placed in seconds under one MIDI tempo, so every piece keeps its own.
constexpr const char* steady_pieces_script = R"PY(
import sys, mido
out, gap, specs = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
tpq, per_second = 480, 960  # 120 BPM throughout
SCALE = [0, 2, 4, 5, 7, 9, 11]
def deg(d, base=60):
    o, s = divmod(d, 7)
    return base + 12 * o + SCALE[s]
PROGRESSION = [0, 5, 3, 4, 0, 3, 1, 4, 2, 5, 1, 4]  # I vi IV V I IV ii V iii vi ii V
def triad(root, base):
    return [deg(root + k, base) for k in (0, 2, 4)]

# Rhythms in beats, one list per measure, cycled.
TUNE = {4: [[1, 1, 0.5, 0.5, 1], [2, 1, 1], [0.5, 0.5, 0.5, 0.5, 1, 1], [1.5, 0.5, 2]],
        3: [[1, 1, 1], [2, 1], [1, 0.5, 0.5, 1], [1.5, 0.5, 1]]}
SONG = {4: [[2, 2], [3, 1], [1, 1, 2], [2, 1, 1]],
        3: [[2, 1], [3], [1, 1, 1], [1.5, 0.5, 1]]}
UPPER = {4: [[0.5] * 8, [1, 0.5, 0.5, 1, 1], [0.5, 0.5, 1, 0.5, 0.5, 1], [2, 0.5, 0.5, 0.5, 0.5]],
         3: [[0.5] * 6, [1, 0.5, 0.5, 1], [0.5, 0.5, 1, 1], [2, 0.5, 0.5]]}
LOWER = {4: [[1, 1, 1, 1], [2, 0.5, 0.5, 1], [1, 1, 2], [0.5] * 8],
         3: [[1, 1, 1], [2, 1], [0.5] * 6, [1, 0.5, 0.5, 1]]}
STEPS = [1, 1, -2, 1, -1, -1, 2, -1, 3, -1, -1, -1]  # melodic motion in scale steps

def line(rhythms, meter, measures, start_degree, base, steps, velocity, chord_tone=None):
    """A line of notes: (beat, length in beats, pitch, velocity)."""
    notes, d, s = [], start_degree, 0
    for m in range(measures):
        at = m * meter
        for k, length in enumerate(rhythms[m % len(rhythms)]):
            if k == 0 and chord_tone is not None:
                d = chord_tone(m, d)
            elif k or m:
                d += steps[s % len(steps)]
                s += 1
            notes.append((at, length * 0.92, deg(d, base), velocity + (8 if at % meter == 0 else 0)))
            at += length
    return notes

def near_chord_tone(m, d):
    # The chord tone of this measure's triad nearest the line's degree (one octave of choices).
    root = PROGRESSION[m % len(PROGRESSION)]
    options = [root + k + 7 * o for k in (0, 2, 4) for o in range(-1, 3)]
    return min(options, key=lambda x: (abs(x - d), x))

def piece(kind, meter, measures):
    """The measures before a held closing chord, then the chord over the last measure."""
    body = measures - 1
    notes = []
    if kind == 'chords':
        # A melody over block chords: root and chord on the first beat, the chord again on the
        # third (4/4) or on the second and third beats (a waltz in 3/4).
        notes += line(TUNE[meter], meter, body, 9, 60, STEPS, 84, near_chord_tone)
        for m in range(body):
            root = PROGRESSION[m % len(PROGRESSION)]
            t = m * meter
            notes.append((t, (2 if meter == 4 else 1) * 0.95, deg(root, 36), 76))
            beats = (0, 2) if meter == 4 else (1, 2)
            for b in beats:
                for p in triad(root, 48):
                    notes.append((t + b, (2 if meter == 4 else 1) * 0.9, p, 62))
    elif kind == 'arpeggio':
        # A melody in long notes over a broken-chord accompaniment in eighths.
        notes += line(SONG[meter], meter, body, 9, 60, STEPS, 88, near_chord_tone)
        figure = {4: [0, 4, 2, 4, 0, 4, 2, 4], 3: [0, 4, 7, 4, 2, 4]}[meter]
        for m in range(body):
            root = PROGRESSION[m % len(PROGRESSION)]
            for k, step in enumerate(figure):
                notes.append((m * meter + 0.5 * k, 0.45, deg(root + step, 48), 60 + (10 if k == 0 else 0)))
    elif kind == 'counterpoint':
        # Two voices, each moving on its own: eighths against quarters, in contrary motion.
        notes += line(UPPER[meter], meter, body, 7, 60, STEPS, 82)
        notes += line(LOWER[meter], meter, body, 7, 36, [-s for s in STEPS], 78)
    end = body * meter
    for p in (36, 48, 55, 64, 72):
        notes.append((end, meter * 0.95, p, 74))
    return notes

CHORDS = [(48, 52, 55), (53, 57, 60), (55, 59, 62), (48, 52, 55), (57, 60, 64), (53, 57, 60), (55, 59, 62), (48, 55, 64)]
MELODY = [72, 74, 76, 77, 79, 77, 76, 74, 72, 71, 69, 71, 72, 76, 74, 72]

def steady(kind, meter, beats):
    """Clicks, or a bass, triads and an eighth-note melody on every beat: (beat, length, pitch, velocity, channel)."""
    notes = []
    for b in range(beats):
        m, k = divmod(b, meter)
        if kind == 'click':
            notes.append((b, 0.25, 76 if k == 0 else 77, 110 if k == 0 else 85, 9))
            continue
        chord = CHORDS[m % len(CHORDS)]
        if k == 0:
            notes.append((b, 0.9, chord[0] - 12, 80, 0))
        else:
            notes += [(b, 0.8, p, 62, 0) for p in chord]
        notes.append((b, 0.45, MELODY[(2 * b) % 16], 92, 0))
        notes.append((b + 0.5, 0.45, MELODY[(2 * b + 1) % 16], 84, 0))
    return notes

events = []  # seconds, length in seconds, pitch, velocity, channel
offset = 0.0
for i in range(0, len(specs), 5):
    kind, bpm, meter, seconds, measures = specs[i], float(specs[i + 1]), int(specs[i + 2]), float(specs[i + 3]), int(specs[i + 4])
    beat = 60 / bpm
    if kind in ('click', 'piano'):
        notes = steady(kind, meter, int(seconds / beat))
    else:
        notes = [(t, d, p, v, 0) for t, d, p, v in piece(kind, meter, measures)]
    for t, d, p, v, ch in notes:
        events.append((offset + t * beat, d * beat, p, v, ch))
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

// The names are the script's own keywords and must match its comparisons. There click and piano
// are laid out beat by beat to fill the piece's seconds, while the other three are written measure
// by measure and take their length from measures.
const char* kind_name(SteadyPiece::Kind kind) {
    switch (kind) {
    case SteadyPiece::Kind::Click: return "click";
    case SteadyPiece::Kind::Piano: return "piano";
    case SteadyPiece::Kind::MelodyChords: return "chords";
    case SteadyPiece::Kind::Arpeggio: return "arpeggio";
    case SteadyPiece::Kind::Counterpoint: return "counterpoint";
    }
    // Reached only by a value outside the enum.
    return "piano";
}

// Describes a piece whose length follows from its measures, as the three written kinds need;
// measures should be at least 1, because the script gives the last one to the closing chord.
SteadyPiece written_piece(SteadyPiece::Kind kind, double bpm, int beats_per_measure, int measures) {
    // Three seconds are added after the last measure, so that the closing chord can fade before
    // the piece ends. Eight measures of four beats at 120 BPM take 16 s, giving 19 s.
    const double seconds = measures * beats_per_measure * 60.0 / bpm + 3.0;
    return {kind, bpm, beats_per_measure, seconds, measures};
}

bool can_render_pieces() {
    // Evaluated once per process, since the last test starts a Python interpreter. The cheaper
    // tests come first and spare that start when one of them fails.
    static const bool ready = tool_available("fluidsynth") && std::filesystem::exists(general_midi_font) &&
                              run_python("import mido").exit_code == 0;
    return ready;
}

// The start of each piece in seconds, in the order given. A piece of 19 s followed by another
// gives 0 and 19 plus the gap.
std::vector<double> piece_starts(std::span<const SteadyPiece> pieces) {
    std::vector<double> starts;
    double at = 0.0;
    for (const SteadyPiece& p : pieces) {
        starts.push_back(at);
        // Mirrors the script's offset += seconds + gap. A difference here would shift the cuts of
        // piece_samples further with every piece.
        at += p.seconds + piece_gap_seconds;
    }
    return starts;
}

// On failure the result holds the output of the step that failed and no samples; on success, that
// of fluidsynth. The folder must exist, and files of the same names in it are overwritten.
Rendering render_steady_pieces(std::span<const SteadyPiece> pieces, std::uint32_t rate,
                               const std::filesystem::path& folder) {
    const auto midi = folder / "pieces.mid";
    const auto raw = folder / "pieces.raw";
    // to_string writes six decimals, so the script works with a gap rounded to a microsecond.
    std::vector<std::string> args = {midi.string(), std::to_string(piece_gap_seconds)};
    for (const SteadyPiece& p : pieces) {
        // Five arguments per piece, in the order the script reads them in steps of five. A new
        // field must be added on both sides, and the step changed with it.
        args.insert(args.end(), {kind_name(p.kind), std::to_string(p.bpm), std::to_string(p.beats_per_measure),
                                 std::to_string(p.seconds), std::to_string(p.measures)});
    }
    Rendering rendering;
    // The script places events at 960 ticks a second, from 480 ticks a beat at a fixed 120 BPM, so
    // pieces of different tempo fit in one file: a beat at 100 BPM lasts 0.6 s, or 576 ticks. At
    // equal ticks it puts note-offs before note-ons, so that a repeated pitch is not cut off by
    // the end of the note before it.
    rendering.tool = run_python(steady_pieces_script, args);
    if (rendering.tool.exit_code != 0) return rendering;
    // -n and -i turn off MIDI input and the interactive shell, so fluidsynth exits when the file
    // is done. -F renders to a file instead of playing in real time, and the raw float format has
    // no header to skip.
    rendering.tool = run_tool({"fluidsynth", "-ni", "-q", "-g", "0.6", "-r", std::to_string(rate), "-T", "raw", "-O",
                               "float", "-F", raw.string(), general_midi_font, midi.string()});
    if (rendering.tool.exit_code != 0) return rendering;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The division drops an incomplete value at the end of the file; a file that could not be
    // opened gives no samples.
    rendering.samples.resize(bytes.size() / sizeof(float));
    // Copying the bytes avoids reading floats through a char pointer, which the language's
    // aliasing rules do not allow.
    std::memcpy(rendering.samples.data(), bytes.data(), rendering.samples.size() * sizeof(float));
    return rendering;
}

// Returns the samples of one piece without the gap after it, as interleaved stereo. The pieces and
// the rate must be those given to render_steady_pieces, as the positions are computed anew from
// them.
std::vector<float> piece_samples(const Rendering& rendering, std::span<const SteadyPiece> pieces, std::size_t index,
                                 std::uint32_t rate) {
    // at() throws for an index out of range, before pieces[index] is used below.
    const double start = piece_starts(pieces).at(index);
    // Rounds down to a whole frame before doubling for the two channels, so a cut always begins on
    // a left sample. At 44100 Hz, 19.5 s is frame 859950 and value 1719900.
    const auto frame = [rate](double seconds) { return 2 * static_cast<std::size_t>(seconds * rate); };
    // Both ends are limited to what was rendered, so a recording that is too short gives a shorter
    // or empty piece instead of a read past the end.
    const std::size_t begin = std::min(frame(start), rendering.samples.size());
    const std::size_t end = std::min(frame(start + pieces[index].seconds), rendering.samples.size());
    return {rendering.samples.begin() + static_cast<std::ptrdiff_t>(begin),
            rendering.samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace velmora::testing
