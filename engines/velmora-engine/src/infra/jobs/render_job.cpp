// The render job: the sound of the score and the click beside the recordings.
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_render.hpp"

namespace velmora::engine {

namespace jobs {

std::expected<sound::ChannelClips, engine::EngineError> render(const SharedProject& project,
                                                       const pcm::RecordingSet& recordings, project::Patch patch,
                                                       const CancelFlag& cancel) {
    // The project is dereferenced on the next line, so a null one has to be answered with an error
    // first.
    if (!project) return fail(ErrorKind::Internal, "There is no project to render.");
    // The renderer takes the flag by address, which lets a cancel request reach it while it works.
    return sound::prepare_playback_sources(*project, recordings, patch, &cancel);
}

}  // namespace jobs

namespace worker {

// The closure takes over the project and recordings, so the caller need not keep its own while the
// job runs. The job leaves its progress argument unused, and `start` is handed through to
// spawn_job.
JobHandle<sound::ChannelClips> start_render(SharedProject project, pcm::RecordingSet recordings, project::Patch patch,
                                            ThreadStart start) {
    return spawn_job<sound::ChannelClips>(
        stage::preparing_playback,
        [project = std::move(project), recordings = std::move(recordings), patch](const CancelFlag& cancel,
                                                                                   JobProgress&) {
            return jobs::render(project, recordings, patch, cancel);
        },
        start);
}

}  // namespace worker

}  // namespace velmora::engine
