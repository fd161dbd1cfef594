/*
 * Builds an error's text from its detail and a prefix; any code but Io gets the parse one.
 */
#include "velmora/project/midi_error.hpp"

namespace velmora::project {

std::string message(const MidiError& error) {
    switch (error.code) {
        case MidiErrorCode::Io:
            return "io error: " + error.detail;
        case MidiErrorCode::Parse:
            break;
    }
    return "midi parse failed: " + error.detail;
}

}  // namespace velmora::project
