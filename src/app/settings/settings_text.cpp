#include "app/settings/settings_text.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <new>
#include <span>

// Returns the error of a failed step from the enclosing function.
#define ZV_TRY(expr)                                                                   \
  do {                                                                                 \
    if (auto zv_r_ = (expr); !zv_r_) return std::unexpected(std::move(zv_r_).error()); \
  } while (false)

// Assigns the value of a successful read to `target`, or returns its error.
#define ZV_READ(target, expr)                                     \
  do {                                                            \
    auto zv_v_ = (expr);                                          \
    if (!zv_v_) return std::unexpected(std::move(zv_v_).error()); \
    target = std::move(*zv_v_);                                   \
  } while (false)

namespace zorvane::settings {

namespace {

using Kind = ErrorCode::Kind;
using Write = std::expected<void, WriteError>;

// ---- Enum names -------------------------------------------------------------------------------------------

template <std::size_t N>
struct EnumNames {
  std::string_view type;
  std::array<std::string_view, N> names;
};

constexpr EnumNames<3> kThemeMode{"ThemeMode", {"Dark", "Light", "System"}};
constexpr EnumNames<3> kHostCursor{"HostCursor", {"Auto", "Always", "Hidden"}};
constexpr EnumNames<3> kOverlay{"Overlay", {"Off", "Compact", "Detailed"}};
constexpr EnumNames<4> kCorner{"Corner", {"TopRight", "TopLeft", "BottomRight", "BottomLeft"}};
constexpr EnumNames<2> kHdrOutput{"HdrOutput", {"auto", "off"}};
constexpr EnumNames<5> kVideoCodec{"VideoCodec", {"H264", "H265", "Vp9", "Av1", "Vp8"}};
constexpr EnumNames<2> kPresetMode{"Mode", {"share", "remote_control"}};
constexpr EnumNames<2> kColorPolicy{"ColorPolicy", {"sdr", "preserve_hdr"}};
constexpr EnumNames<2> kMixerMode{"Mode", {"Source", "Applications"}};
constexpr EnumNames<4> kCameraCorner{"Corner", {"TopLeft", "TopRight", "BottomLeft", "BottomRight"}};
constexpr EnumNames<3> kOverlaySize{"OverlaySize", {"Small", "Medium", "Large"}};
constexpr EnumNames<3> kFullscreenMonitor{"FullscreenMonitor", {"Primary", "Window", "Chosen"}};

constexpr const auto& names_of(ThemeMode) {
  return kThemeMode;
}
constexpr const auto& names_of(HostCursor) {
  return kHostCursor;
}
constexpr const auto& names_of(Overlay) {
  return kOverlay;
}
constexpr const auto& names_of(Corner) {
  return kCorner;
}
constexpr const auto& names_of(HdrOutput) {
  return kHdrOutput;
}
constexpr const auto& names_of(VideoCodec) {
  return kVideoCodec;
}
constexpr const auto& names_of(PresetMode) {
  return kPresetMode;
}
constexpr const auto& names_of(ColorPolicy) {
  return kColorPolicy;
}
constexpr const auto& names_of(audio_mixer::MixerMode) {
  return kMixerMode;
}
constexpr const auto& names_of(CameraCorner) {
  return kCameraCorner;
}
constexpr const auto& names_of(OverlaySize) {
  return kOverlaySize;
}

// ---- Field names, in declaration order --------------------------------------------------------------------

constexpr std::array<std::string_view, 37> kSettingsFields{"url",
                                                           "room",
                                                           "preset",
                                                           "source_label",
                                                           "nickname",
                                                           "theme",
                                                           "ui_scale",
                                                           "open_links_in_app",
                                                           "start_minimized",
                                                           "close_to_tray",
                                                           "tray_stop_watching",
                                                           "show_cursor",
                                                           "camera_overlay",
                                                           "clip_seconds",
                                                           "clip_dir",
                                                           "clip_hotkey_own",
                                                           "panic_hotkey",
                                                           "monitor_hotkey",
                                                           "trace_latency",
                                                           "vsync",
                                                           "check_updates",
                                                           "discord_presence",
                                                           "show_sidebar",
                                                           "compact_mode",
                                                           "experimental_120fps",
                                                           "low_latency_watch",
                                                           "auto_fullscreen_on_control",
                                                           "capture_on_fullscreen",
                                                           "control_button_x",
                                                           "host_cursor",
                                                           "stats_overlay",
                                                           "stats_corner",
                                                           "fullscreen_monitor",
                                                           "send_gamepad",
                                                           "p2p_direct",
                                                           "device_id",
                                                           "hdr_output"};
constexpr std::array<std::string_view, 10> kPresetFields{"mixer", "codec",      "fps",    "kbps", "height",
                                                         "audio", "audio_kbps", "layers", "mode", "color"};
constexpr std::array<std::string_view, 4> kConfigFields{"muted", "mode", "volume", "applications"};
constexpr std::array<std::string_view, 4> kApplicationFields{"name", "selected", "volume", "muted"};
constexpr std::array<std::string_view, 5> kOverlayFields{"path", "name", "mode", "corner", "size"};
constexpr std::array<std::string_view, 4> kCameraModeFields{"width", "height", "fps", "jpeg"};
constexpr std::array<std::string_view, 4> kChosenFields{"device", "name", "width", "height"};

constexpr std::array<std::size_t, 3> kPresetRequired{1, 2, 3};
constexpr std::array<std::size_t, 5> kOverlayRequired{0, 1, 2, 3, 4};
constexpr std::array<std::size_t, 4> kAllFourRequired{0, 1, 2, 3};

// ---- Writing ----------------------------------------------------------------------------------------------

template <class E>
Write write_enum(TextWriter& w, E value) {
  const auto& info = names_of(value);
  auto index = static_cast<std::size_t>(value);
  if (index >= info.names.size()) {
    return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::to_string(index)});
  }
  return w.unit_variant(info.names[index]);
}

Write write_config(TextWriter& w, const audio_mixer::Config& c) {
  ZV_TRY(w.begin_struct("Config", 4));
  ZV_TRY(w.field("muted"));
  w.write_bool(c.muted);
  ZV_TRY(w.field("mode"));
  ZV_TRY(write_enum(w, c.mode));
  ZV_TRY(w.field("volume"));
  w.write_unsigned(c.volume);
  ZV_TRY(w.field("applications"));
  ZV_TRY(w.begin_map());
  for (const auto& [key, app] : c.applications) {
    w.map_key(key);
    ZV_TRY(w.begin_struct("Application", 4));
    ZV_TRY(w.field("name"));
    w.write_str(app.name);
    ZV_TRY(w.field("selected"));
    w.write_bool(app.selected);
    ZV_TRY(w.field("volume"));
    w.write_unsigned(app.volume);
    ZV_TRY(w.field("muted"));
    w.write_bool(app.muted);
    ZV_TRY(w.end_struct());
  }
  w.end_map();
  return w.end_struct();
}

Write write_preset(TextWriter& w, const Preset& p) {
  ZV_TRY(w.begin_struct("Preset", 10));
  ZV_TRY(w.field("mixer"));
  ZV_TRY(write_config(w, p.mixer));
  ZV_TRY(w.field("codec"));
  ZV_TRY(write_enum(w, p.codec));
  ZV_TRY(w.field("fps"));
  w.write_unsigned(p.fps);
  ZV_TRY(w.field("kbps"));
  w.write_unsigned(p.kbps);
  ZV_TRY(w.field("height"));
  if (p.height) {
    ZV_TRY(w.begin_some());
    w.write_unsigned(*p.height);
    w.end_some();
  } else {
    w.write_none();
  }
  ZV_TRY(w.field("audio"));
  w.write_bool(p.audio);
  ZV_TRY(w.field("audio_kbps"));
  w.write_unsigned(p.audio_kbps);
  ZV_TRY(w.field("layers"));
  w.write_bool(p.layers);
  ZV_TRY(w.field("mode"));
  ZV_TRY(write_enum(w, p.mode));
  ZV_TRY(w.field("color"));
  ZV_TRY(write_enum(w, p.color));
  return w.end_struct();
}

Write write_overlay(TextWriter& w, const CameraOverlay& o) {
  ZV_TRY(w.begin_struct("CameraOverlay", 5));
  ZV_TRY(w.field("path"));
  w.write_str(o.path);
  ZV_TRY(w.field("name"));
  w.write_str(o.name);
  ZV_TRY(w.field("mode"));
  ZV_TRY(o.mode.serialize(w));
  ZV_TRY(w.field("corner"));
  ZV_TRY(write_enum(w, o.corner));
  ZV_TRY(w.field("size"));
  ZV_TRY(write_enum(w, o.size));
  return w.end_struct();
}

Write write_fullscreen(TextWriter& w, const FullscreenMonitor& m) {
  if (std::holds_alternative<fullscreen::Primary>(m)) return w.unit_variant("Primary");
  if (std::holds_alternative<fullscreen::Window>(m)) return w.unit_variant("Window");
  const auto& c = std::get<fullscreen::Chosen>(m);
  ZV_TRY(w.begin_struct_variant("FullscreenMonitor", "Chosen", 4));
  ZV_TRY(w.field("device"));
  w.write_str(c.device);
  ZV_TRY(w.field("name"));
  w.write_str(c.name);
  ZV_TRY(w.field("width"));
  w.write_unsigned(c.width);
  ZV_TRY(w.field("height"));
  w.write_unsigned(c.height);
  return w.end_struct();
}

Write write_settings(TextWriter& w, const Settings& s) {
  auto str = [&](std::string_view name, const std::string& v) -> Write {
    ZV_TRY(w.field(name));
    w.write_str(v);
    return {};
  };
  auto flag = [&](std::string_view name, bool v) -> Write {
    ZV_TRY(w.field(name));
    w.write_bool(v);
    return {};
  };
  auto number = [&](std::string_view name, std::uint32_t v) -> Write {
    ZV_TRY(w.field(name));
    w.write_unsigned(v);
    return {};
  };
  auto variant = [&](std::string_view name, auto v) -> Write {
    ZV_TRY(w.field(name));
    return write_enum(w, v);
  };

  ZV_TRY(w.begin_struct("Settings", kSettingsFields.size()));
  ZV_TRY(str("url", s.url));
  ZV_TRY(str("room", s.room));
  ZV_TRY(w.field("preset"));
  ZV_TRY(write_preset(w, s.preset));
  ZV_TRY(w.field("source_label"));
  if (s.source_label) {
    ZV_TRY(w.begin_some());
    w.write_str(*s.source_label);
    w.end_some();
  } else {
    w.write_none();
  }
  ZV_TRY(str("nickname", s.nickname));
  ZV_TRY(variant("theme", s.theme));
  ZV_TRY(number("ui_scale", s.ui_scale));
  ZV_TRY(flag("open_links_in_app", s.open_links_in_app));
  ZV_TRY(flag("start_minimized", s.start_minimized));
  ZV_TRY(flag("close_to_tray", s.close_to_tray));
  ZV_TRY(flag("tray_stop_watching", s.tray_stop_watching));
  ZV_TRY(flag("show_cursor", s.show_cursor));
  ZV_TRY(w.field("camera_overlay"));
  if (s.camera_overlay) {
    ZV_TRY(w.begin_some());
    ZV_TRY(write_overlay(w, *s.camera_overlay));
    w.end_some();
  } else {
    w.write_none();
  }
  ZV_TRY(number("clip_seconds", s.clip_seconds));
  ZV_TRY(str("clip_dir", s.clip_dir));
  ZV_TRY(str("clip_hotkey_own", s.clip_hotkey_own));
  ZV_TRY(str("panic_hotkey", s.panic_hotkey));
  ZV_TRY(str("monitor_hotkey", s.monitor_hotkey));
  ZV_TRY(flag("trace_latency", s.trace_latency));
  ZV_TRY(flag("vsync", s.vsync));
  ZV_TRY(flag("check_updates", s.check_updates));
  ZV_TRY(flag("discord_presence", s.discord_presence));
  ZV_TRY(flag("show_sidebar", s.show_sidebar));
  ZV_TRY(flag("compact_mode", s.compact_mode));
  ZV_TRY(flag("experimental_120fps", s.experimental_120fps));
  ZV_TRY(flag("low_latency_watch", s.low_latency_watch));
  ZV_TRY(flag("auto_fullscreen_on_control", s.auto_fullscreen_on_control));
  ZV_TRY(flag("capture_on_fullscreen", s.capture_on_fullscreen));
  ZV_TRY(w.field("control_button_x"));
  w.write_f32(s.control_button_x);
  ZV_TRY(variant("host_cursor", s.host_cursor));
  ZV_TRY(variant("stats_overlay", s.stats_overlay));
  ZV_TRY(variant("stats_corner", s.stats_corner));
  ZV_TRY(w.field("fullscreen_monitor"));
  ZV_TRY(write_fullscreen(w, s.fullscreen_monitor));
  ZV_TRY(flag("send_gamepad", s.send_gamepad));
  ZV_TRY(flag("p2p_direct", s.p2p_direct));
  ZV_TRY(str("device_id", s.device_id));
  ZV_TRY(variant("hdr_output", s.hdr_output));
  return w.end_struct();
}

// ---- Reading ----------------------------------------------------------------------------------------------

enum class RecordForm {
  Named,      // an optional name, then "(" fields ")"
  Variant,    // a struct variant whose name was read: "(" fields ")"
  Unwrapped,  // the fields stand directly inside Some(...)
};

// The record procedure: fields in any order, unknown ones skipped, a known one at most once, then the
// required ones checked in field order.
template <std::size_t N, class ReadField>
ReadResult<void> read_record(TextReader& r, std::string_view name, const std::array<std::string_view, N>& fields,
                             std::span<const std::size_t> required, RecordForm form, ReadField&& read_field) {
  if (form == RecordForm::Named) {
    bool named;
    ZV_READ(named, r.identifier_follows());
    if (named) {
      std::size_t start = r.offset();
      std::string_view found;
      ZV_READ(found, r.identifier());
      if (found != name) {
        return std::unexpected(r.error_between(
            start, r.offset(), {Kind::ExpectedDifferentStructName, std::string(name), std::string(found)}));
      }
    } else if (r.extensions().explicit_struct_names) {
      return std::unexpected(r.error({Kind::ExpectedStructName, std::string(name)}));
    }
  }
  if (form != RecordForm::Unwrapped) {
    bool open;
    ZV_READ(open, r.consume('('));
    if (!open) {
      return std::unexpected(form == RecordForm::Named ? r.error({Kind::ExpectedNamedStructLike, std::string(name)})
                                                       : r.error({Kind::ExpectedStructLike}));
    }
  }
  ZV_TRY(r.enter());
  std::bitset<N> seen;
  bool first = true;
  bool comma = false;
  for (;;) {
    char next;
    ZV_READ(next, r.peek());
    if (next == ')' && !r.at_end()) break;
    if (!first && !comma) return std::unexpected(r.error({Kind::ExpectedComma}));
    if (r.at_end()) return std::unexpected(r.error({Kind::Eof}));
    first = false;
    std::size_t start = r.offset();
    std::string_view field;
    ZV_READ(field, r.identifier());
    std::size_t index = 0;
    while (index < N && fields[index] != field)
      ++index;
    if (index < N && seen[index]) {
      return std::unexpected(
          r.error_between(start, r.offset(), {Kind::DuplicateStructField, std::string(field), std::string(name)}));
    }
    bool colon;
    ZV_READ(colon, r.consume(':'));
    if (!colon) return std::unexpected(r.error({Kind::ExpectedColon}));
    if (index < N) {
      seen[index] = true;
      ZV_TRY(read_field(index));
    } else {
      ZV_TRY(r.skip_value());
    }
    ZV_READ(comma, r.consume(','));
  }
  for (std::size_t index : required) {
    if (!seen[index]) {
      return std::unexpected(r.error({Kind::MissingStructField, std::string(fields[index]), std::string(name)}));
    }
  }
  if (form != RecordForm::Unwrapped) ZV_TRY(r.consume(')'));
  r.leave();
  return {};
}

template <class E>
ReadResult<E> read_enum(TextReader& r) {
  const auto& info = names_of(E{});
  ZV_TRY(r.skip_ws());
  std::size_t start = r.offset();
  std::string_view found;
  ZV_READ(found, r.identifier());
  for (std::size_t i = 0; i < info.names.size(); ++i) {
    if (info.names[i] == found) return static_cast<E>(i);
  }
  return std::unexpected(r.error_between(start, r.offset(),
                                         {Kind::NoSuchEnumVariant, std::string(found), std::string(info.type),
                                          std::vector<std::string>(info.names.begin(), info.names.end())}));
}

ReadResult<std::uint32_t> read_u32(TextReader& r) {
  std::uint64_t v;
  ZV_READ(v, r.unsigned_integer(std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(v);
}

ReadResult<std::uint8_t> read_u8(TextReader& r) {
  std::uint64_t v;
  ZV_READ(v, r.unsigned_integer(std::numeric_limits<std::uint8_t>::max()));
  return static_cast<std::uint8_t>(v);
}

// None, Some(value), or with implicit_some the bare value; `inner` reads the value in the given record form.
template <class T, class Inner>
ReadResult<std::optional<T>> read_option(TextReader& r, bool record, Inner&& inner) {
  bool none;
  ZV_READ(none, r.consume_keyword("None"));
  if (none) return std::optional<T>{};
  std::size_t save = r.offset();
  bool some;
  ZV_READ(some, r.consume_keyword("Some"));
  if (some) {
    bool open;
    ZV_READ(open, r.consume('('));
    if (open) {
      ZV_TRY(r.enter());
      RecordForm form = RecordForm::Named;
      if (record && r.extensions().unwrap_variant_newtypes) {
        // Either the record in its own parentheses (maybe named) or its fields directly.
        char next;
        ZV_READ(next, r.peek());
        if (next != '(') {
          form = RecordForm::Unwrapped;
          bool ident;
          ZV_READ(ident, r.identifier_follows());
          if (ident) {
            std::size_t before = r.offset();
            (void)r.identifier();
            ZV_READ(next, r.peek());
            if (next == '(') form = RecordForm::Named;
            r.rewind(before);
          }
        }
      }
      T value;
      ZV_READ(value, inner(form));
      ZV_TRY(r.consume(','));
      bool close;
      ZV_READ(close, r.consume(')'));
      if (!close) return std::unexpected(r.error({Kind::ExpectedOptionEnd}));
      r.leave();
      return std::optional<T>(std::move(value));
    }
    r.rewind(save);
  }
  if (r.extensions().implicit_some) {
    T value;
    ZV_READ(value, inner(RecordForm::Named));
    return std::optional<T>(std::move(value));
  }
  return std::unexpected(r.error({Kind::ExpectedOption}));
}

ReadResult<audio_mixer::Application> read_application(TextReader& r) {
  audio_mixer::Application a;
  ZV_TRY(
      read_record(r, "Application", kApplicationFields, {}, RecordForm::Named, [&](std::size_t i) -> ReadResult<void> {
        switch (i) {
          case 0:
            ZV_READ(a.name, r.string());
            break;
          case 1:
            ZV_READ(a.selected, r.boolean());
            break;
          case 2:
            ZV_READ(a.volume, read_u8(r));
            break;
          case 3:
            ZV_READ(a.muted, r.boolean());
            break;
        }
        return {};
      }));
  return a;
}

ReadResult<std::map<std::string, audio_mixer::Application>> read_applications(TextReader& r) {
  bool open;
  ZV_READ(open, r.consume('{'));
  if (!open) return std::unexpected(r.error({Kind::ExpectedMap}));
  ZV_TRY(r.enter());
  std::map<std::string, audio_mixer::Application> apps;
  bool first = true;
  bool comma = false;
  for (;;) {
    bool close;
    ZV_READ(close, r.consume('}'));
    if (close) break;
    if (!first && !comma) {
      char next;
      ZV_READ(next, r.peek());
      bool another_key = next == '"' || next == 'r';
      return std::unexpected(r.error({another_key && !r.at_end() ? Kind::ExpectedComma : Kind::ExpectedMapEnd}));
    }
    if (r.at_end()) return std::unexpected(r.error({Kind::ExpectedMapEnd}));
    first = false;
    std::string key;
    ZV_READ(key, r.string());
    bool colon;
    ZV_READ(colon, r.consume(':'));
    if (!colon) return std::unexpected(r.error({Kind::ExpectedColon}));
    audio_mixer::Application app;
    ZV_READ(app, read_application(r));
    apps.insert_or_assign(std::move(key), std::move(app));
    ZV_READ(comma, r.consume(','));
  }
  r.leave();
  return apps;
}

ReadResult<audio_mixer::Config> read_config(TextReader& r) {
  audio_mixer::Config c;
  ZV_TRY(read_record(r, "Config", kConfigFields, {}, RecordForm::Named, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0:
        ZV_READ(c.muted, r.boolean());
        break;
      case 1:
        ZV_READ(c.mode, read_enum<audio_mixer::MixerMode>(r));
        break;
      case 2:
        ZV_READ(c.volume, read_u8(r));
        break;
      case 3:
        ZV_READ(c.applications, read_applications(r));
        break;
    }
    return {};
  }));
  return c;
}

ReadResult<Preset> read_preset(TextReader& r) {
  Preset p;
  ZV_TRY(read_record(
      r, "Preset", kPresetFields, kPresetRequired, RecordForm::Named, [&](std::size_t i) -> ReadResult<void> {
        switch (i) {
          case 0:
            ZV_READ(p.mixer, read_config(r));
            break;
          case 1:
            ZV_READ(p.codec, read_enum<VideoCodec>(r));
            break;
          case 2:
            ZV_READ(p.fps, read_u32(r));
            break;
          case 3:
            ZV_READ(p.kbps, read_u32(r));
            break;
          case 4:
            ZV_READ(p.height, read_option<std::uint32_t>(r, false, [&](RecordForm) { return read_u32(r); }));
            break;
          case 5:
            ZV_READ(p.audio, r.boolean());
            break;
          case 6:
            ZV_READ(p.audio_kbps, read_u32(r));
            break;
          case 7:
            ZV_READ(p.layers, r.boolean());
            break;
          case 8:
            ZV_READ(p.mode, read_enum<PresetMode>(r));
            break;
          case 9:
            ZV_READ(p.color, read_enum<ColorPolicy>(r));
            break;
        }
        return {};
      }));
  return p;
}

ReadResult<CameraMode> read_camera_mode(TextReader& r) {
  CameraMode m;
  ZV_TRY(read_record(r, "CameraMode", kCameraModeFields, kAllFourRequired, RecordForm::Named,
                     [&](std::size_t i) -> ReadResult<void> {
                       switch (i) {
                         case 0:
                           ZV_READ(m.width, read_u32(r));
                           break;
                         case 1:
                           ZV_READ(m.height, read_u32(r));
                           break;
                         case 2:
                           ZV_READ(m.fps, read_u32(r));
                           break;
                         case 3:
                           ZV_READ(m.jpeg, r.boolean());
                           break;
                       }
                       return {};
                     }));
  return m;
}

ReadResult<CameraOverlay> read_overlay(TextReader& r, RecordForm form) {
  CameraOverlay o;
  ZV_TRY(
      read_record(r, "CameraOverlay", kOverlayFields, kOverlayRequired, form, [&](std::size_t i) -> ReadResult<void> {
        switch (i) {
          case 0:
            ZV_READ(o.path, r.string());
            break;
          case 1:
            ZV_READ(o.name, r.string());
            break;
          case 2:
            ZV_READ(o.mode, read_camera_mode(r));
            break;
          case 3:
            ZV_READ(o.corner, read_enum<CameraCorner>(r));
            break;
          case 4:
            ZV_READ(o.size, read_enum<OverlaySize>(r));
            break;
        }
        return {};
      }));
  return o;
}

ReadResult<FullscreenMonitor> read_fullscreen(TextReader& r) {
  ZV_TRY(r.skip_ws());
  std::size_t start = r.offset();
  std::string_view found;
  ZV_READ(found, r.identifier());
  if (found == "Primary") return fullscreen::Primary{};
  if (found == "Window") return fullscreen::Window{};
  if (found == "Chosen") {
    fullscreen::Chosen c;
    ZV_TRY(read_record(r, "Chosen", kChosenFields, kAllFourRequired, RecordForm::Variant,
                       [&](std::size_t i) -> ReadResult<void> {
                         switch (i) {
                           case 0:
                             ZV_READ(c.device, r.string());
                             break;
                           case 1:
                             ZV_READ(c.name, r.string());
                             break;
                           case 2:
                             ZV_READ(c.width, read_u32(r));
                             break;
                           case 3:
                             ZV_READ(c.height, read_u32(r));
                             break;
                         }
                         return {};
                       }));
    return c;
  }
  return std::unexpected(
      r.error_between(start, r.offset(),
                      {Kind::NoSuchEnumVariant, std::string(found), std::string(kFullscreenMonitor.type),
                       std::vector<std::string>(kFullscreenMonitor.names.begin(), kFullscreenMonitor.names.end())}));
}

ReadResult<Settings> read_settings(TextReader& r) {
  Settings s;
  auto field = [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0:
        ZV_READ(s.url, r.string());
        break;
      case 1:
        ZV_READ(s.room, r.string());
        break;
      case 2:
        ZV_READ(s.preset, read_preset(r));
        break;
      case 3:
        ZV_READ(s.source_label, read_option<std::string>(r, false, [&](RecordForm) { return r.string(); }));
        break;
      case 4:
        ZV_READ(s.nickname, r.string());
        break;
      case 5:
        ZV_READ(s.theme, read_enum<ThemeMode>(r));
        break;
      case 6:
        ZV_READ(s.ui_scale, read_u32(r));
        break;
      case 7:
        ZV_READ(s.open_links_in_app, r.boolean());
        break;
      case 8:
        ZV_READ(s.start_minimized, r.boolean());
        break;
      case 9:
        ZV_READ(s.close_to_tray, r.boolean());
        break;
      case 10:
        ZV_READ(s.tray_stop_watching, r.boolean());
        break;
      case 11:
        ZV_READ(s.show_cursor, r.boolean());
        break;
      case 12:
        ZV_READ(s.camera_overlay,
                read_option<CameraOverlay>(r, true, [&](RecordForm form) { return read_overlay(r, form); }));
        break;
      case 13:
        ZV_READ(s.clip_seconds, read_u32(r));
        break;
      case 14:
        ZV_READ(s.clip_dir, r.string());
        break;
      case 15:
        ZV_READ(s.clip_hotkey_own, r.string());
        break;
      case 16:
        ZV_READ(s.panic_hotkey, r.string());
        break;
      case 17:
        ZV_READ(s.monitor_hotkey, r.string());
        break;
      case 18:
        ZV_READ(s.trace_latency, r.boolean());
        break;
      case 19:
        ZV_READ(s.vsync, r.boolean());
        break;
      case 20:
        ZV_READ(s.check_updates, r.boolean());
        break;
      case 21:
        ZV_READ(s.discord_presence, r.boolean());
        break;
      case 22:
        ZV_READ(s.show_sidebar, r.boolean());
        break;
      case 23:
        ZV_READ(s.compact_mode, r.boolean());
        break;
      case 24:
        ZV_READ(s.experimental_120fps, r.boolean());
        break;
      case 25:
        ZV_READ(s.low_latency_watch, r.boolean());
        break;
      case 26:
        ZV_READ(s.auto_fullscreen_on_control, r.boolean());
        break;
      case 27:
        ZV_READ(s.capture_on_fullscreen, r.boolean());
        break;
      case 28:
        ZV_READ(s.control_button_x, r.f32());
        break;
      case 29:
        ZV_READ(s.host_cursor, read_enum<HostCursor>(r));
        break;
      case 30:
        ZV_READ(s.stats_overlay, read_enum<Overlay>(r));
        break;
      case 31:
        ZV_READ(s.stats_corner, read_enum<Corner>(r));
        break;
      case 32:
        ZV_READ(s.fullscreen_monitor, read_fullscreen(r));
        break;
      case 33:
        ZV_READ(s.send_gamepad, r.boolean());
        break;
      case 34:
        ZV_READ(s.p2p_direct, r.boolean());
        break;
      case 35:
        ZV_READ(s.device_id, r.string());
        break;
      case 36:
        ZV_READ(s.hdr_output, read_enum<HdrOutput>(r));
        break;
    }
    return {};
  };
  ZV_TRY(read_record(r, "Settings", kSettingsFields, {}, RecordForm::Named, field));
  return s;
}

}  // namespace

std::expected<std::string, WriteError> settings_to_ron(const Settings& settings) {
  try {
    TextWriter writer;
    ZV_TRY(write_settings(writer, settings));
    return writer.take();
  } catch (const std::bad_alloc&) {
    return std::unexpected(WriteError{WriteError::Kind::Output, {}});
  }
}

ReadResult<Settings> settings_from_ron(std::string_view text) {
  TextReader r(text);
  ZV_TRY(r.check_utf8());
  ZV_TRY(r.read_attributes());
  Settings settings;
  ZV_READ(settings, read_settings(r));
  ZV_TRY(r.skip_ws());
  if (!r.at_end()) return std::unexpected(r.error({Kind::TrailingCharacters}));
  settings.token.clear();
  return settings;
}

}  // namespace zorvane::settings
