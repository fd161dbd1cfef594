#include "velmora/engine/acceptance_smoke.hpp"

namespace velmora::smoke {
namespace {

// An export this build does not contain fails the run rather than writing a stand-in file.
ExportBytes missing(const char* what) {
    return std::unexpected(std::string(what) + " export is not part of this build.");
}

}  // namespace

SmokeExports SmokeExports::program() {
    SmokeExports exports;
    exports.pdf = [](const project::Project&) { return missing("PDF"); };
    exports.midi = [](const project::Project&) { return missing("MIDI"); };
    exports.musicxml = [](const project::Project&) { return missing("MusicXML"); };
    return exports;
}

}  // namespace velmora::smoke
