#include "renderer/instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "renderer/egl_internal.hpp"
#include "renderer/log.hpp"

namespace zorvane::renderer {
namespace detail {

DisplayHold::~DisplayHold() {
  eglTerminate(display);
}

std::shared_ptr<DisplayHold> hold_display(EGLDisplay display) {
  static std::mutex mutex;
  static std::map<EGLDisplay, std::weak_ptr<DisplayHold>> holds;
  std::lock_guard lock(mutex);
  std::erase_if(holds, [](const auto& h) { return h.second.expired(); });
  if (auto held = holds[display].lock()) return held;
  auto made = std::make_shared<DisplayHold>(display);
  holds[display] = made;
  return made;
}

std::string egl_error_name(EGLint error) {
  switch (error) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      return fmt::format("EGL error 0x{:04X}", error);
  }
}

}  // namespace detail

namespace {

bool has_word(const char* list, std::string_view word) {
  if (list == nullptr) return false;
  std::istringstream in(list);
  std::string one;
  while (in >> one) {
    if (one == word) return true;
  }
  return false;
}

std::vector<std::string> gl_extensions() {
  std::vector<std::string> out;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (name) out.emplace_back(reinterpret_cast<const char*>(name));
  }
  return out;
}

std::string gl_string(GLenum name) {
  const auto* text = glGetString(name);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// GL names no PCI ids; the vendor and renderer texts say who made the device.
std::uint32_t vendor_from_texts(const std::string& vendor, const std::string& renderer) {
  const std::string both = lower(vendor + " " + renderer);
  auto has = [&](std::string_view w) { return both.find(w) != std::string::npos; };
  if (has("nvidia") || has("nouveau")) return 0x10DE;
  if (has("amd") || has("radeon") || has("ati technologies")) return 0x1002;
  if (has("intel")) return 0x8086;
  if (has("mali") || has("arm ")) return 0x13B5;
  if (has("qualcomm") || has("adreno")) return 0x5143;
  if (has("apple")) return 0x106B;
  if (has("broadcom") || has("v3d") || has("vc4")) return 0x14E4;
  if (has("imagination") || has("powervr")) return 0x1010;
  if (has("mesa") || has("llvmpipe") || has("softpipe")) return 0x10005;
  return 0;
}

bool is_software(const std::string& renderer) {
  const std::string r = lower(renderer);
  for (std::string_view w : {"llvmpipe", "softpipe", "swrast", "swiftshader", "lavapipe"}) {
    if (r.find(w) != std::string::npos) return true;
  }
  return false;
}

bool initialise(detail::InstanceState& s) {
  if (s.tried) return s.display != EGL_NO_DISPLAY;
  s.tried = true;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLDisplay display = EGL_NO_DISPLAY;
  if (s.descriptor.display) {
    if (!has_word(client, "EGL_KHR_platform_x11") && !has_word(client, "EGL_EXT_platform_x11")) {
      s.failure = "EGL has no X11 platform";
      return false;
    }
    display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, s.descriptor.display->x11_display, nullptr);
  } else {
    if (!has_word(client, "EGL_MESA_platform_surfaceless")) {
      s.failure = "EGL has no surfaceless platform";
      return false;
    }
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) {
    s.failure = fmt::format("eglGetPlatformDisplay: {}", detail::egl_error_name(eglGetError()));
    return false;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    s.failure = fmt::format("eglInitialize: {}", detail::egl_error_name(eglGetError()));
    return false;
  }
  s.hold = detail::hold_display(display);
  s.display = display;
  return true;
}

struct MadeAdapter {
  AdapterInfo info;
  Features features;
  Limits limits;
  std::shared_ptr<detail::AdapterState> state;
};

// The display's GL ES 3 context and what describes it.
std::optional<MadeAdapter> make_adapter(detail::InstanceState& s) {
  const char* extensions = eglQueryString(s.display, EGL_EXTENSIONS);
  const bool configless =
      has_word(extensions, "EGL_KHR_no_config_context") || has_word(extensions, "EGL_MESA_configless_context");
  if (!configless || !has_word(extensions, "EGL_KHR_surfaceless_context")) {
    s.failure = "EGL lacks configless or surfaceless contexts";
    return std::nullopt;
  }
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
    s.failure = "EGL has no OpenGL ES";
    return std::nullopt;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(s.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    s.failure = fmt::format("eglCreateContext: {}", detail::egl_error_name(eglGetError()));
    return std::nullopt;
  }
  MadeAdapter made;
  made.state = std::make_shared<detail::AdapterState>();
  made.state->hold = s.hold;
  made.state->display = s.display;
  made.state->context = std::make_shared<gl::Context>(s.display, context, s.hold);
  if (eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    s.failure = fmt::format("eglMakeCurrent: {}", detail::egl_error_name(eglGetError()));
    return std::nullopt;
  }
  made.state->extensions = gl_extensions();
  made.info.name = gl_string(GL_RENDERER);
  made.info.driver = gl_string(GL_VENDOR);
  made.info.driver_info = gl_string(GL_VERSION);
  made.info.vendor = vendor_from_texts(made.info.driver, made.info.name);
  made.info.device_type = is_software(made.info.name) ? DeviceType::Cpu : DeviceType::Other;
  made.info.backend = Backend::Gl;
  GLint max_texture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  made.limits.max_texture_dimension_2d = static_cast<std::uint32_t>(std::max(max_texture, 0));
  const auto& ext = made.state->extensions;
  made.features.texture_format_16bit_norm = std::find(ext.begin(), ext.end(), "GL_EXT_texture_norm16") != ext.end();
  return made;
}

}  // namespace

Adapter::Adapter(AdapterInfo info, Features features, Limits limits)
    : info_(std::move(info)), features_(features), limits_(limits) {}

bool Adapter::is_surface_supported(const Surface& surface) const {
  return surface.supported_by(*this);
}

std::expected<std::shared_ptr<Device>, std::string> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  if (!state_) return std::unexpected(std::string("The adapter cannot create a device"));
  if (!features_.contains(descriptor.required_features)) {
    return std::unexpected(std::string("Unsupported features were requested: TEXTURE_FORMAT_16BIT_NORM"));
  }
  Limits limits;
  limits.max_texture_dimension_2d =
      std::min(limits_.max_texture_dimension_2d, descriptor.required_limits.max_texture_dimension_2d);
  state_->context->make_current();
  return std::make_shared<Device>(state_->context, descriptor.required_features, limits, state_->extensions);
}

Instance::Instance(InstanceDescriptor descriptor) : state_(std::make_shared<detail::InstanceState>()) {
  state_->descriptor = std::move(descriptor);
}

Backends Instance::backends() const {
  return state_->descriptor.backends;
}

std::vector<Adapter> Instance::enumerate_adapters(Backends backends) const {
  if (!backends.contains(Backend::Gl) || !state_->descriptor.backends.contains(Backend::Gl)) return {};
  if (!state_->adapter) {
    if (!initialise(*state_)) {
      logger(kLogSetup)->debug("EGL is unavailable: {}", state_->failure);
      return {};
    }
    auto made = make_adapter(*state_);
    if (!made) {
      logger(kLogSetup)->debug("No OpenGL ES 3 context: {}", state_->failure);
      state_->failure.clear();
      return {};
    }
    Adapter adapter(std::move(made->info), made->features, made->limits);
    adapter.state_ = std::move(made->state);
    state_->adapter = std::move(adapter);
  }
  return {*state_->adapter};
}

std::expected<Adapter, std::string> Instance::request_adapter(PowerPreference,
                                                              const Surface* compatible_surface) const {
  for (auto& adapter : enumerate_adapters(state_->descriptor.backends)) {
    if (compatible_surface == nullptr || compatible_surface->supported_by(adapter)) return adapter;
  }
  return std::unexpected(std::string("No suitable graphics adapter found"));
}

std::expected<std::unique_ptr<Surface>, std::string> Instance::create_surface(Window& window) const {
  if (!state_->descriptor.display) {
    return std::unexpected(std::string("The GPU instance has no display: it cannot present to windows"));
  }
  auto native = window.native_window();
  if (!native) return std::unexpected(native.error());
  if (native->x11_display != state_->descriptor.display->x11_display) {
    return std::unexpected(std::string("The window is on another display than the GPU instance"));
  }
  if (!initialise(*state_)) return std::unexpected(state_->failure);
  return detail::make_egl_window_surface(state_->hold, window, *native);
}

std::string_view present_mode_name(PresentMode mode) {
  return mode == PresentMode::AutoVsync ? "AutoVsync" : "AutoNoVsync";
}

std::string_view surface_error_name(SurfaceError error) {
  switch (error) {
    case SurfaceError::Timeout:
      return "Timeout";
    case SurfaceError::Occluded:
      return "Occluded";
    case SurfaceError::Outdated:
      return "Outdated";
    case SurfaceError::Lost:
      return "Lost";
    case SurfaceError::Validation:
      return "Validation Error";
    case SurfaceError::Other:
      return "Other";
  }
  return "Other";
}

std::optional<SurfaceConfiguration> default_configuration(const Surface& surface, const Adapter& adapter,
                                                          std::uint32_t width, std::uint32_t height) {
  if (!surface.supported_by(adapter)) return std::nullopt;
  auto caps = surface.capabilities(adapter);
  if (caps.formats.empty()) return std::nullopt;
  SurfaceConfiguration c;
  c.usage.render_attachment = true;
  c.format = caps.formats.front();
  c.width = width;
  c.height = height;
  c.present_mode = PresentMode::AutoVsync;
  c.desired_maximum_frame_latency = 2;
  c.alpha_mode = caps.alpha_modes.empty() ? CompositeAlphaMode::Auto : caps.alpha_modes.front();
  return c;
}

}  // namespace zorvane::renderer
