/*
 * Draws shape lists through ImGui's OpenGL 3 backend in an ImGui context of its own. create() sets
 * up that context and the GL objects, then points the tessellator at the font texture and its
 * white pixel; render() tessellates the shapes and passes the draw data on. A GL context must be
 * current for creation, drawing and destruction.
 */
#include "velmora/gui/renderer.hpp"

#include <cstdint>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace velmora::gui {

// ImGui keeps its context in a global; every call into the backend runs with ours made
// current and the caller's restored afterwards.
struct Renderer::Backend {
    ImGuiContext* context = nullptr;

    struct Scope {
        ImGuiContext* previous;
        explicit Scope(ImGuiContext* ctx) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
        ~Scope() { ImGui::SetCurrentContext(previous); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    ~Backend() {
        if (!context) return;
        Scope scope(context);
        // create() can fail before the backend has set its user data. Shutdown is skipped then,
        // but the context still has to be destroyed.
        if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(context);
    }
};

std::expected<std::unique_ptr<Renderer>, RenderError> Renderer::create() {
    auto backend = std::make_unique<Backend>();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    backend->context = ImGui::CreateContext();
    // CreateContext makes the new context current if there was none. Putting the old value back
    // first means the scope below saves the caller's context, not ours.
    ImGui::SetCurrentContext(previous);
    Backend::Scope scope(backend->context);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from reading or writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
        return std::unexpected(RenderError{RenderErrorCode::backend_failed, "the GL functions could not be loaded"});
    // Builds the shaders and the font texture now, not on the first frame.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects())
        return std::unexpected(RenderError{RenderErrorCode::backend_failed, "shader or texture set-up failed"});
    std::unique_ptr<Renderer> renderer(new Renderer(std::move(backend)));
    renderer->tessellator_.set_white_texture(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID),
                                             {io.Fonts->TexUvWhitePixel.x, io.Fonts->TexUvWhitePixel.y});
    return renderer;
}

Renderer::Renderer(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Renderer::~Renderer() = default;

void Renderer::render(std::span<const ShapeList* const> lists, Vec2 viewport_px, float pixels_per_point) {
    render(tessellator_.tessellate(lists, viewport_px, pixels_per_point));
}

void Renderer::render(ImDrawData& data) {
    Backend::Scope scope(backend_->context);
    if (data.CmdListsCount > 0) ImGui_ImplOpenGL3_RenderDrawData(&data);
}

}  // namespace velmora::gui
