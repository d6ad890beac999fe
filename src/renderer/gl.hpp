#pragma once
// The OpenGL ES side of the renderer: the EGL context every GL object belongs to, owning handles for GL names
// and shader compilation. Everything here runs on the thread that owns the context (the main thread).
#include <GLES3/gl3.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zorvane::renderer::gl {

// One EGL context on one EGL display. GL names are only meaningful while their context is current, so every
// handle keeps its context and makes it current before it deletes its name.
class Context {
 public:
  // `display_hold` keeps the EGL display initialised while the context lives.
  Context(void* egl_display, void* egl_context, std::shared_ptr<const void> display_hold)
      : display_(egl_display), context_(egl_context), display_hold_(std::move(display_hold)) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Makes this context current without a surface, unless it already is current (with any surface).
  void make_current() const;
  void* egl_display() const { return display_; }
  void* egl_context() const { return context_; }

 private:
  void* display_;
  void* context_;
  std::shared_ptr<const void> display_hold_;
};

enum class Kind { Texture, Buffer, Framebuffer, Renderbuffer, Sampler, Program, VertexArray };

// An owned GL name of one kind; deleted with the last copy's release.
template <Kind K>
class Name {
 public:
  Name() = default;
  Name(std::shared_ptr<const Context> context, GLuint name)
      : state_(std::make_shared<State>(std::move(context), name)) {}

  GLuint get() const { return state_ ? state_->name : 0; }
  explicit operator bool() const { return get() != 0; }
  // Deletes the GL name now, for every copy; later `get()` returns 0.
  void destroy() {
    if (state_) state_->release();
  }
  bool same_as(const Name& other) const { return state_ == other.state_; }

 private:
  struct State {
    State(std::shared_ptr<const Context> c, GLuint n) : context(std::move(c)), name(n) {}
    ~State() { release(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    void release();
    std::shared_ptr<const Context> context;
    GLuint name;
  };
  std::shared_ptr<State> state_;
};

using TextureName = Name<Kind::Texture>;
using BufferName = Name<Kind::Buffer>;
using FramebufferName = Name<Kind::Framebuffer>;
using RenderbufferName = Name<Kind::Renderbuffer>;
using SamplerName = Name<Kind::Sampler>;
using ProgramName = Name<Kind::Program>;
using VertexArrayName = Name<Kind::VertexArray>;

// Fresh names of each kind in `context` (which must be current).
TextureName make_texture(const std::shared_ptr<const Context>& context);
BufferName make_buffer(const std::shared_ptr<const Context>& context);
FramebufferName make_framebuffer(const std::shared_ptr<const Context>& context);
RenderbufferName make_renderbuffer(const std::shared_ptr<const Context>& context);
SamplerName make_sampler(const std::shared_ptr<const Context>& context);
VertexArrayName make_vertex_array(const std::shared_ptr<const Context>& context);

// A linked program from GLSL ES 3.00 vertex and fragment texts, or the compiler's or linker's log.
std::expected<ProgramName, std::string> build_program(const std::shared_ptr<const Context>& context,
                                                      std::string_view vertex_source, std::string_view fragment_source);

// The GL error names of a `glGetError` value ("GL_INVALID_OPERATION" ...).
std::string_view error_name(GLenum error);

}  // namespace zorvane::renderer::gl
