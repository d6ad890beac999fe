#define EGL_NO_X11
#include "renderer/gl.hpp"

#include <EGL/egl.h>
#include <fmt/format.h>

#include <vector>

namespace zorvane::renderer::gl {

Context::~Context() {
  if (eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display_, context_);
}

void Context::make_current() const {
  if (eglGetCurrentContext() == context_) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

template <Kind K>
void Name<K>::State::release() {
  if (name == 0) return;
  context->make_current();
  if constexpr (K == Kind::Texture) glDeleteTextures(1, &name);
  if constexpr (K == Kind::Buffer) glDeleteBuffers(1, &name);
  if constexpr (K == Kind::Framebuffer) glDeleteFramebuffers(1, &name);
  if constexpr (K == Kind::Renderbuffer) glDeleteRenderbuffers(1, &name);
  if constexpr (K == Kind::Sampler) glDeleteSamplers(1, &name);
  if constexpr (K == Kind::Program) glDeleteProgram(name);
  if constexpr (K == Kind::VertexArray) glDeleteVertexArrays(1, &name);
  name = 0;
}

template class Name<Kind::Texture>;
template class Name<Kind::Buffer>;
template class Name<Kind::Framebuffer>;
template class Name<Kind::Renderbuffer>;
template class Name<Kind::Sampler>;
template class Name<Kind::Program>;
template class Name<Kind::VertexArray>;

namespace {

template <Kind K, class Gen>
Name<K> make(const std::shared_ptr<const Context>& context, Gen gen) {
  context->make_current();
  GLuint name = 0;
  gen(1, &name);
  return Name<K>(context, name);
}

std::expected<GLuint, std::string> compile(GLenum stage, std::string_view source) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.data();
  auto length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint log_length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
  std::string log(static_cast<std::size_t>(log_length > 0 ? log_length : 1), '\0');
  glGetShaderInfoLog(shader, log_length, nullptr, log.data());
  glDeleteShader(shader);
  return std::unexpected(
      fmt::format("{} shader: {}", stage == GL_VERTEX_SHADER ? "vertex" : "fragment", std::string_view(log.c_str())));
}

}  // namespace

TextureName make_texture(const std::shared_ptr<const Context>& c) {
  return make<Kind::Texture>(c, glGenTextures);
}
BufferName make_buffer(const std::shared_ptr<const Context>& c) {
  return make<Kind::Buffer>(c, glGenBuffers);
}
FramebufferName make_framebuffer(const std::shared_ptr<const Context>& c) {
  return make<Kind::Framebuffer>(c, glGenFramebuffers);
}
RenderbufferName make_renderbuffer(const std::shared_ptr<const Context>& c) {
  return make<Kind::Renderbuffer>(c, glGenRenderbuffers);
}
SamplerName make_sampler(const std::shared_ptr<const Context>& c) {
  return make<Kind::Sampler>(c, glGenSamplers);
}
VertexArrayName make_vertex_array(const std::shared_ptr<const Context>& c) {
  return make<Kind::VertexArray>(c, glGenVertexArrays);
}

std::expected<ProgramName, std::string> build_program(const std::shared_ptr<const Context>& context,
                                                      std::string_view vertex_source,
                                                      std::string_view fragment_source) {
  context->make_current();
  auto vertex = compile(GL_VERTEX_SHADER, vertex_source);
  if (!vertex) return std::unexpected(vertex.error());
  auto fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
  if (!fragment) {
    glDeleteShader(*vertex);
    return std::unexpected(fragment.error());
  }
  ProgramName program(context, glCreateProgram());
  glAttachShader(program.get(), *vertex);
  glAttachShader(program.get(), *fragment);
  glLinkProgram(program.get());
  glDeleteShader(*vertex);
  glDeleteShader(*fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  GLint log_length = 0;
  glGetProgramiv(program.get(), GL_INFO_LOG_LENGTH, &log_length);
  std::string log(static_cast<std::size_t>(log_length > 0 ? log_length : 1), '\0');
  glGetProgramInfoLog(program.get(), log_length, nullptr, log.data());
  return std::unexpected(fmt::format("link: {}", std::string_view(log.c_str())));
}

std::string_view error_name(GLenum error) {
  switch (error) {
    case GL_NO_ERROR:
      return "GL_NO_ERROR";
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return "GL error";
  }
}

}  // namespace zorvane::renderer::gl
