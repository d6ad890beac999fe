#pragma once
// The GPU instance (an EGL display), its adapter (the display's OpenGL ES 3 context and what GL says of it),
// window surfaces and the window interface they are made from.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "renderer/gpu.hpp"

namespace zorvane::renderer {

namespace detail {
struct InstanceState;
struct AdapterState;
}  // namespace detail

class Surface;
class Window;

// An Xlib `Display*` of the windowing layer.
struct NativeDisplay {
  void* x11_display = nullptr;
};

// An X11 window on an Xlib display.
struct NativeWindow {
  void* x11_display = nullptr;
  unsigned long x11_window = 0;
};

struct InstanceDescriptor {
  Backends backends = Backends::all();
  // With a display the instance draws into that X server's windows; without one it is headless (Mesa's
  // surfaceless platform) and has no window surfaces.
  std::optional<NativeDisplay> display;
};

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };
enum class MemoryHints : std::uint8_t { Performance, MemoryUsage };

struct DeviceDescriptor {
  std::string label;
  Features required_features;
  Limits required_limits;
  MemoryHints memory_hints = MemoryHints::Performance;
};

class Adapter {
 public:
  // A description only: adapter selectors and tests can build adapters, but only those that an instance
  // enumerated can make a device.
  Adapter(AdapterInfo info, Features features, Limits limits);

  const AdapterInfo& info() const { return info_; }
  Features features() const { return features_; }
  const Limits& limits() const { return limits_; }
  bool is_surface_supported(const Surface& surface) const;
  // The device and queue (the adapter's GL context), with the described features and limits. Fails when a
  // required feature is missing or the adapter is only a description.
  std::expected<std::shared_ptr<Device>, std::string> request_device(const DeviceDescriptor& descriptor) const;
  bool same_as(const Adapter& other) const { return state_ && state_ == other.state_; }
  const std::shared_ptr<detail::AdapterState>& state() const { return state_; }

 private:
  friend class Instance;
  AdapterInfo info_;
  Features features_;
  Limits limits_;
  std::shared_ptr<detail::AdapterState> state_;
};

// The EGL display; made without failing, it finds out at the first enumeration whether EGL works there.
class Instance {
 public:
  explicit Instance(InstanceDescriptor descriptor);

  Backends backends() const;
  // The adapters of `backends` (GL's single adapter, or none when EGL or GL ES 3 is unavailable).
  std::vector<Adapter> enumerate_adapters(Backends backends) const;
  // The first adapter that can present to `compatible_surface` (any when there is none), or the failure's text.
  std::expected<Adapter, std::string> request_adapter(PowerPreference power, const Surface* compatible_surface) const;
  // An EGL window surface for the window's X11 handle, which must be on this instance's display.
  std::expected<std::unique_ptr<Surface>, std::string> create_surface(Window& window) const;
  bool same_as(const Instance& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<detail::InstanceState> state_;
};

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync };
std::string_view present_mode_name(PresentMode mode);

enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
};

struct SurfaceConfiguration {
  TextureUsages usage;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::AutoVsync;
  // Frames drawn ahead of the one on screen; the next acquisition waits for older frames beyond it.
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
};

// Why no surface texture could be had. EGL itself only fails with a lost surface; hidden windows are occluded,
// and a window whose size differs from the configured one is outdated.
enum class SurfaceError : std::uint8_t { Timeout, Occluded, Outdated, Lost, Validation, Other };
std::string_view surface_error_name(SurfaceError error);

// The frame's target on the surface.
struct SurfaceTexture {
  RenderTarget target;
  // Drawing works, but the surface should be configured again (set for the next frame).
  bool suboptimal = false;
};

// A window's presentable surface. The EGL window surface is one; tests provide their own.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual bool supported_by(const Adapter& adapter) const = 0;
  virtual SurfaceCapabilities capabilities(const Adapter& adapter) const = 0;
  virtual void configure(Device& device, const SurfaceConfiguration& configuration) = 0;
  // Makes the next frame's target current; `Device` calls between this and `present` draw into it.
  virtual std::expected<SurfaceTexture, SurfaceError> acquire() = 0;
  virtual void present() = 0;
};

// The surface's default configuration for a size: its first format and alpha mode, vertical sync, two frames
// ahead; none when the adapter cannot present to it.
std::optional<SurfaceConfiguration> default_configuration(const Surface& surface, const Adapter& adapter,
                                                          std::uint32_t width, std::uint32_t height);

// A window of the windowing layer, as the painter and its surfaces need it. It must outlive its surfaces.
class Window {
 public:
  virtual ~Window() = default;
  // Inner size in physical pixels.
  virtual Extent inner_size() const = 0;
  // Hidden or minimised: nothing of it is on screen.
  virtual bool occluded() const = 0;
  // The X11 handles, or the windowing layer's text of why there are none.
  virtual std::expected<NativeWindow, std::string> native_window() const = 0;
  // Called right before a frame is presented.
  virtual void pre_present_notify() {}
  // A surface on this window; by default the instance's EGL window surface.
  virtual std::expected<std::unique_ptr<Surface>, std::string> create_surface(const Instance& instance) {
    return instance.create_surface(*this);
  }
};

}  // namespace zorvane::renderer
