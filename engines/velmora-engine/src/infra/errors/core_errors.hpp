#pragma once

#include "velmora/engine/engine_error.hpp"

namespace velmora {
struct ModelRuntimeError;
}
namespace velmora::codec {
struct CodecError;
}
namespace velmora::demix {
struct SeparationError;
}
namespace velmora::pcm {
struct PcmError;
}
namespace velmora::pitch {
struct PitchError;
}
namespace velmora::project {
struct BundleError;
struct ProjectError;
}  // namespace velmora::project
namespace velmora::tempo {
struct TempoError;
}
namespace velmora::wav {
struct WavError;
}

// The failures of the components the engine calls, each as the engine's failure of the same
// meaning with the component's own text as the detail.
namespace velmora::engine {

EngineError error_of(const ModelRuntimeError& error);
EngineError error_of(const codec::CodecError& error);
EngineError error_of(const demix::SeparationError& error);
EngineError error_of(const pcm::PcmError& error);
EngineError error_of(const pitch::PitchError& error);
// A bundle that could not be read (opening a project), and one that could not be written.
EngineError read_error_of(const project::BundleError& error);
EngineError write_error_of(const project::BundleError& error);
EngineError error_of(const tempo::TempoError& error);
EngineError error_of(const wav::WavError& error);
// A project that fails validation: beyond the limits, or else of the kind `invalid` names
// (a file that holds a broken document, or a step that built one).
EngineError error_of(const project::ProjectError& error, ErrorKind invalid);

}  // namespace velmora::engine
