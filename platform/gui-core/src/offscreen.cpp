/*
 * Draws shape lists without a window and returns the pixels. OffscreenCanvas::create opens a
 * surfaceless EGL display, makes a desktop OpenGL 3.3 core context current and attaches a colour
 * renderbuffer to a framebuffer object. Each render call makes that context current again, draws
 * into the framebuffer and reads it back as RGBA rows from top to bottom. State owns the context,
 * the GL objects and the renderer, and its destructor undoes as much as was set up, so a failing
 * step in create can simply return. Saving an image as PNG needs no context.
 */
#include "velmora/gui/offscreen.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include "velmora/gui/renderer.hpp"

namespace velmora::gui {
namespace {

// Limits the memory one image can ask for: 16384 x 16384 pixels of 4 bytes are 1 GiB.
constexpr int kMaxSide = 16384;

// The cast is unchecked, so F must match the signature of the named function. A null result is
// passed on for the caller to test.
template <class F>
F gl_function(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

// Entry points looked up through EGL at run time. They may be called only after load has returned
// true.
struct FramebufferFunctions {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;

    bool load() {
        gen_framebuffers = gl_function<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        delete_framebuffers = gl_function<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
        bind_framebuffer = gl_function<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        gen_renderbuffers = gl_function<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
        delete_renderbuffers = gl_function<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
        bind_renderbuffer = gl_function<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        renderbuffer_storage = gl_function<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        framebuffer_renderbuffer = gl_function<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        check_framebuffer_status = gl_function<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
        // One null pointer fails the whole set, which spares later code from testing them singly.
        return gen_framebuffers && delete_framebuffers && bind_framebuffer && gen_renderbuffers &&
               delete_renderbuffers && bind_renderbuffer && renderbuffer_storage && framebuffer_renderbuffer &&
               check_framebuffer_status;
    }
};

// EGL keeps the error of the latest call on the thread and resets it when read, so this must run
// straight after the call that failed, with no other EGL call in between.
std::string egl_error_text() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "EGL error 0x%04X", static_cast<unsigned>(eglGetError()));
    return buf;
}

}  // namespace

// Coordinates outside the image give transparent black. Inside, the index counts whole pixels of 4
// bytes: in an image 10 wide, x = 3 and y = 2 start at byte (2 * 10 + 3) * 4 = 92.
std::array<std::uint8_t, 4> RgbaImage::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

// Reads whichever framebuffer is bound in the current context, so both must be set up beforehand.
// A size that is not positive or exceeds the limit returns a default image with nothing read.
RgbaImage read_framebuffer(int width_px, int height_px) {
    RgbaImage image;
    if (width_px <= 0 || height_px <= 0 || width_px > kMaxSide || height_px > kMaxSide) return image;
    image.width = width_px;
    image.height = height_px;
    const std::size_t row = static_cast<std::size_t>(width_px) * 4;
    std::vector<std::uint8_t> raw(row * static_cast<std::size_t>(height_px));
    // Rows must arrive without padding, since the size of the buffer and the copy below both count
    // on exactly `row` bytes each. The setting stays in force in the context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_px, height_px, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    image.pixels.resize(raw.size());
    // OpenGL delivers the bottom row first, while the image starts at the top. With a height of 3,
    // row 0 is copied from raw row 2, row 1 from row 1 and row 2 from row 0.
    for (int y = 0; y < height_px; ++y)
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row,
                    raw.data() + static_cast<std::size_t>(height_px - 1 - y) * row, row);
    // Blending can leave alpha below 255 in the framebuffer. The image stands for an opaque
    // picture, so alpha is overwritten and the colours stay as they are.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

std::expected<void, RenderError> write_png(const RgbaImage& image, const std::filesystem::path& path) {
    // libpng trusts the stated width and height, so a shorter pixel buffer would be read past its
    // end. The product is formed in std::size_t to keep it from overflowing int.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(RenderError{RenderErrorCode::bad_size, path.string()});
    png_image png;
    // libpng's simplified API expects the structure zeroed, with the version set, before its first
    // use.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    // The first 0 asks for no conversion to 8 bits, the second for tightly packed rows. The null
    // pointer is the colour map, which RGBA has no use for.
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
    if (!ok) {
        std::string detail = path.string();
        if (png.message[0]) detail += std::string(" (") + png.message + ")";
        png_image_free(&png);
        return std::unexpected(RenderError{RenderErrorCode::png_failed, detail});
    }
    return {};
}

// Holds everything one canvas owns. Handles start out as none or 0, which is how the destructor
// tells what create got as far as making.
struct OffscreenCanvas::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    FramebufferFunctions fb;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    int width = 0;
    int height = 0;
    std::unique_ptr<Renderer> renderer;

    ~State() {
        // Without a context no GL object can have been made, so nothing is left to release.
        if (context == EGL_NO_CONTEXT) return;
        // GL deletions act on the current context, which may by now belong to another canvas. The
        // renderer and the framebuffer objects therefore go while this context is current, and it
        // is released from the thread before being destroyed, because EGL puts off destroying a
        // context that is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        renderer.reset();
        if (framebuffer) fb.delete_framebuffers(1, &framebuffer);
        if (colour) fb.delete_renderbuffers(1, &colour);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // The display stays initialised: other canvases of the process may share it.
        eglDestroyContext(display, context);
    }
};

std::expected<std::unique_ptr<OffscreenCanvas>, RenderError> OffscreenCanvas::create(int width_px, int height_px) {
    if (width_px <= 0 || height_px <= 0 || width_px > kMaxSide || height_px > kMaxSide)
        return std::unexpected(RenderError{RenderErrorCode::bad_size,
                                           std::to_string(width_px) + " x " + std::to_string(height_px)});
    auto s = std::make_unique<State>();
    s->width = width_px;
    s->height = height_px;

    auto get_platform_display = gl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if (!get_platform_display)
        return std::unexpected(RenderError{RenderErrorCode::no_display, "EGL_EXT_platform_base is missing"});
    // The surfaceless platform needs no window system, which is why later make-current calls pass
    // EGL_NO_SURFACE.
    s->display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (s->display == EGL_NO_DISPLAY || !eglInitialize(s->display, &major, &minor))
        return std::unexpected(RenderError{RenderErrorCode::no_display, "surfaceless platform: " + egl_error_text()});
    // The bound API is per-thread state and decides which kind of context is created. EGL defaults
    // to OpenGL ES, so this has to come before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API))
        return std::unexpected(RenderError{RenderErrorCode::no_context, "desktop OpenGL: " + egl_error_text()});

    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(s->display, config_attribs, &config, 1, &configs) || configs < 1)
        config = nullptr;  // EGL_KHR_no_config_context: the framebuffer object defines the format
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
    s->context = eglCreateContext(s->display, config, EGL_NO_CONTEXT, context_attribs);
    if (s->context == EGL_NO_CONTEXT)
        return std::unexpected(RenderError{RenderErrorCode::no_context, egl_error_text()});
    if (!eglMakeCurrent(s->display, EGL_NO_SURFACE, EGL_NO_SURFACE, s->context))
        return std::unexpected(RenderError{RenderErrorCode::no_context, "surfaceless make-current: " + egl_error_text()});
    // Loading waits until the context is current, and the calls that follow rely on every pointer.
    if (!s->fb.load())
        return std::unexpected(RenderError{RenderErrorCode::no_context, "framebuffer object functions are missing"});

    s->fb.gen_framebuffers(1, &s->framebuffer);
    s->fb.bind_framebuffer(GL_FRAMEBUFFER, s->framebuffer);
    s->fb.gen_renderbuffers(1, &s->colour);
    s->fb.bind_renderbuffer(GL_RENDERBUFFER, s->colour);
    s->fb.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width_px, height_px);
    s->fb.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s->colour);
    // Whether the attachment can be drawn to is for the driver to say, so it is asked before a
    // renderer is made for it.
    const GLenum status = s->fb.check_framebuffer_status(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "status 0x%04X", status);
        return std::unexpected(RenderError{RenderErrorCode::framebuffer_failed, buf});
    }

    // The renderer comes last, with the context current and the framebuffer complete. Its own
    // error is handed on unchanged.
    auto renderer = Renderer::create();
    if (!renderer) return std::unexpected(renderer.error());
    s->renderer = std::move(*renderer);
    return std::unique_ptr<OffscreenCanvas>(new OffscreenCanvas(std::move(s)));
}

OffscreenCanvas::OffscreenCanvas(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete State
// type.
OffscreenCanvas::~OffscreenCanvas() = default;

int OffscreenCanvas::width() const { return state_->width; }
int OffscreenCanvas::height() const { return state_->height; }

RgbaImage OffscreenCanvas::render(std::span<const ShapeList* const> lists, float pixels_per_point, Color32 background) {
    State& s = *state_;
    // Another canvas may have become current since the last call, and GL commands go to whichever
    // context is current.
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context);
    s.fb.bind_framebuffer(GL_FRAMEBUFFER, s.framebuffer);
    glViewport(0, 0, s.width, s.height);
    // A translucent background shows as it would over black: its premultiplied bytes.
    glClearColor(static_cast<float>(background.r) / 255.0f, static_cast<float>(background.g) / 255.0f,
                 static_cast<float>(background.b) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The target size is in pixels, so the returned image measures width by height whatever
    // pixels_per_point is.
    s.renderer->render(lists, {static_cast<float>(s.width), static_cast<float>(s.height)}, pixels_per_point);
    glFinish();
    return read_framebuffer(s.width, s.height);
}

}  // namespace velmora::gui
