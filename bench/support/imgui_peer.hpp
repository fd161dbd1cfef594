#pragma once

#include <imgui.h>

namespace velmora::bench {

// A Dear ImGui context for the demo window peer: a 1440 × 900 display at 60 Hz, no ini file,
// its font atlas built. The caller destroys it.
inline ImGuiContext* headless_imgui_context() {
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1440.0f, 900.0f};
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return imgui;
}

}  // namespace velmora::bench
