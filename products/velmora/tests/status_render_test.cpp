#include <gtest/gtest.h>

#include "transport_fakes.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"

namespace velmora::app {
namespace {

using namespace test;

engine::Session status_render_session() {
    engine::Session session(project::Project::create("Render"), {});
    EXPECT_TRUE(session.apply_edit(engine::edit::AddNote{60, 0, 960}));
    return session;
}

// The sound render after an open or an edit is shown in the strip while it runs; a job of
// the document's own comes first, and once the render is in the strip is back to normal.
TEST(StatusStrip, ShowsTheSoundRenderWhileItRuns) {
    TransportRig rig;
    const engine::Session session = status_render_session();
    rig.transport->reset(session, project::Patch::Acoustic);
    ASSERT_TRUE(rig.transport->rendering());
    ViewContext vc;
    vc.session = &session;
    vc.transport = rig.transport.get();
    const ViewState view = ViewState::create(Appearance::Dark, kit::i18n::Language::English);
    const std::string preparing(product_text(kit::i18n::Language::English, "status.preparing"));
    EXPECT_EQ(status_bar::texts(vc, view).main, preparing);

    vc.job = JobView{2, 0.5f, true};
    EXPECT_NE(status_bar::texts(vc, view).main, preparing);
    vc.job.reset();

    EXPECT_EQ(rig.settle(), std::nullopt);
    EXPECT_FALSE(rig.transport->rendering());
    EXPECT_NE(status_bar::texts(vc, view).main, preparing);
}

}  // namespace
}  // namespace velmora::app
