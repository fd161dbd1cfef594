/*
 * Converts projects to Standard MIDI File bytes and builds projects from such files. Export cuts
 * overlapping notes of one key, narrows the tempo and meter lists to the project's length and
 * hands the result to the SMF encoder. Import reads the file into memory under a size cap, has the
 * SMF code parse those bytes, then selects tracks, gives each kept note a hand and validates the
 * project. Failures come back as display text, except from `parse_file`, which keeps an error code
 * for its caller.
 */
#include "velmora/midi/midi_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/project/title.hpp"
#include "velmora/project/white_space.hpp"

namespace velmora::midi {
namespace {

using project::Hand;

constexpr std::string_view too_large_text = "The MIDI file is larger than 32 MiB.";

// The hint names are ASCII letters and caseless CJK, so of all Unicode lower-casing only the
// mappings that reach ASCII matter: A–Z, and the Kelvin sign to "k".
std::string lower_for_hint(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            // The sign is three bytes long; the loop's own increment steps over the third.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Expects notes in ascending start order, since each note is compared only with the latest earlier
// one of the same pitch. Works in place in one pass, then closes the gaps left by merged notes.
void cut_overlapping_notes(std::vector<smf::SmfNote>& notes) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Index of the latest note per pitch, `none` until that pitch has occurred.
    std::array<std::size_t, 128> last;
    last.fill(none);
    std::vector<bool> dropped(notes.size(), false);
    bool any_dropped = false;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        smf::SmfNote& n = notes[i];
        std::size_t& j = last[n.pitch & 0x7F];
        if (j != none && notes[j].end > n.start) {
            if (notes[j].start < n.start) {
                // With 0–100 followed by 40–60 on one key, the first becomes 0–40 and nothing
                // sounds after 60. The strict start comparison above keeps the shortened note
                // non-empty.
                notes[j].end = n.start;
            } else {
                // Both start together: one key cannot sound twice, so the longer one is kept.
                n.end = std::max(n.end, notes[j].end);
                n.velocity = notes[j].velocity;
                dropped[j] = true;
                any_dropped = true;
            }
        }
        // `j` refers into `last`, so this makes the current note the one that the next note of
        // this pitch is checked against.
        j = i;
    }
    if (!any_dropped) return;
    // `out` never passes `i`, so survivors move down without overwriting an unread note, and their
    // order is kept.
    std::size_t out = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!dropped[i]) notes[out++] = notes[i];
    }
    notes.resize(out);
}

// Takes the tracks by value because cutting overlaps rewrites them. Tempo and meter entries past
// the end tick are left out here, as the encoder refuses a file that contains them.
std::expected<std::vector<std::uint8_t>, std::string> export_project(const project::Project& project,
                                                                     std::vector<smf::SmfNoteTrack> staff_tracks) {
    for (auto& t : staff_tracks) cut_overlapping_notes(t.notes);

    std::vector<project::Tempo> tempos;
    for (const auto& s : project.clock.tempos()) {
        if (s.tick <= project.end_tick) tempos.push_back({s.tick, s.micros});
    }
    std::optional<smf::OpeningMeter> opening;
    std::vector<project::Meter> changes;
    for (const auto& m : project.clock.meter_entries()) {
        if (m.tick > project.end_tick) continue;
        if (!opening) {
            // The first entry kept becomes the opening meter and is passed separately; the encoder
            // accepts as changes only entries after tick 0.
            opening = smf::OpeningMeter{m.beats, m.unit};
        } else {
            changes.push_back({m.tick, m.beats, m.unit});
        }
    }
    const smf::SmfExportSettings settings{project.end_tick,
                                          tempos.empty() ? project::default_micros : tempos.front().micros,
                                          project.clock.ppq()};
    auto bytes = smf::encode(settings, staff_tracks, tempos, opening, changes);
    if (!bytes) return std::unexpected(smf::message(bytes.error()));
    return std::move(*bytes);
}

// Returns the whole file or a message. The checks use the open descriptor rather than the path, so
// they apply to the very file that is read.
std::expected<std::vector<std::uint8_t>, std::string> read_import_bytes(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO named like a MIDI file must not wait for a writer.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(base::system_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("The MIDI file is not a regular file."));
    if (static_cast<std::uint64_t>(st.st_size) > max_import_bytes) return std::unexpected(std::string(too_large_text));

    // Read at most one byte past the limit: a file that grew since fstat is refused, not followed.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // A full buffer of limit plus one byte already proves the file too large. Below that
            // it doubles, capped at that same size.
            if (bytes.size() > max_import_bytes) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, max_import_bytes + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(project::message(project::MidiError::io(base::last_system_error())));
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > max_import_bytes) return std::unexpected(std::string(too_large_text));
    bytes.resize(have);
    return bytes;
}

// Keeps the two kinds of failure apart: trouble reading gets the Io code, while content errors
// pass through as the parser reports them.
std::expected<smf::ImportedSmf, project::MidiError> parse_file(const std::filesystem::path& path) {
    auto bytes = read_import_bytes(path);
    if (!bytes) return std::unexpected(project::MidiError{project::MidiErrorCode::Io, std::move(bytes.error())});
    return smf::validate_import(*bytes);
}

// Accepts programs 0–23 and 80–95, so 23 and 80 pass while 24 and 79 do not. A track without a
// Program Change counts as keyboard.
bool keyboard_like(std::optional<std::uint8_t> program) {
    return !program || *program <= 23 || (*program >= 80 && *program <= 95);
}

// Compares the whole trimmed, lower-cased name, not a part of it: " RH " gives the right hand, "rh
// 2" gives no hint.
std::optional<Hand> hand_hint(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const std::string key = lower_for_hint(project::trim_white_space(*name));
    static constexpr std::string_view right[] = {"rh", "right", "treble", "右手", "right hand", "keys right", "upper staff"};
    static constexpr std::string_view left[] = {"lh", "left", "左手", "left hand", "keys left", "bass clef", "lower staff"};
    for (std::string_view r : right) {
        if (key == r) return Hand::Right;
    }
    for (std::string_view l : left) {
        if (key == l) return Hand::Left;
    }
    return std::nullopt;
}

std::expected<project::Project, std::string> project_from_import(std::string title, const smf::ImportedSmf& file,
                                                                 ChordsFromNotes chords_from_notes) {
    project::Project p = project::Project::create(std::move(title));
    p.clock = project::ClockData(file.clock);
    // A file of length zero still gets one tick, so the project never starts out with an empty
    // span.
    p.end_tick = file.length == 0 ? 1 : file.length;

    // This needs its own pass, because one keyboard track with notes anywhere in the file excludes
    // the other instruments, including those in earlier tracks. Without such a track, all non-drum
    // tracks are used.
    bool keyboard_present = false;
    for (const auto& t : file.tracks) {
        if (keyboard_like(t.program) && !t.is_drum && !t.notes.empty()) keyboard_present = true;
    }
    for (const auto& t : file.tracks) {
        if (t.is_drum || (keyboard_present && !keyboard_like(t.program))) continue;
        const std::optional<Hand> hint = hand_hint(t.name);
        for (const auto& n : t.notes) {
            if (p.notes.size() >= project::max_notes) {
                return std::unexpected(std::string("The MIDI file exceeds the project note limit."));
            }
            if (n.pitch < project::lowest_pitch || n.pitch > project::highest_pitch || n.start >= n.end) continue;
            // A name hint decides for the whole track; otherwise pitches below the split go left
            // and the split pitch itself goes right.
            const Hand hand = hint ? *hint : (n.pitch < p.split ? Hand::Left : Hand::Right);
            p.add_note({0, n.start, n.end, n.pitch, n.velocity, hand, std::nullopt});
        }
    }
    if (p.notes.empty()) return std::unexpected(std::string("The MIDI file has no playable keyboard notes."));
    p.normalize_notes();
    if (auto ok = p.validate(); !ok) return std::unexpected(project::message(ok.error()));
    // The callback is optional and runs on notes that are already normalized and validated; what
    // it changes is not validated again.
    if (chords_from_notes != nullptr) chords_from_notes(p);
    return p;
}

std::expected<project::Project, std::string> import_file(const std::filesystem::path& path,
                                                         ChordsFromNotes chords_from_notes) {
    auto bytes = read_import_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto file = smf::validate_import(*bytes);
    if (!file) return std::unexpected(project::message(file.error()));
    return project_from_import(project::title_from_path(path), *file, chords_from_notes);
}

}  // namespace velmora::midi
