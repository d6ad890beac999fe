#pragma once
// The stored form of the settings records: each record's stored name and its fields in declaration order, each
// enum's stored names in declaration order, and the writer that walks them. The reader of the settings text walks
// the same tables, so the names, the writer and the reader cannot drift apart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/settings/ron.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::settings {

// ---- enums ----------------------------------------------------------------------------------------------------

// An enum's stored type name (for the reader's errors) and the stored name of each value, by position.
template <std::size_t N>
struct StoredEnum {
  std::string_view type;
  std::array<std::string_view, N> names;
};

// Specialised for every stored enum.
template <class E>
inline constexpr auto kStoredEnum = nullptr;

template <>
inline constexpr StoredEnum<3> kStoredEnum<ThemeMode>{"ThemeMode", {"Dark", "Light", "System"}};
template <>
inline constexpr StoredEnum<3> kStoredEnum<HostCursor>{"HostCursor", {"Auto", "Always", "Hidden"}};
template <>
inline constexpr StoredEnum<3> kStoredEnum<Overlay>{"Overlay", {"Off", "Compact", "Detailed"}};
template <>
inline constexpr StoredEnum<4> kStoredEnum<Corner>{"Corner", {"TopRight", "TopLeft", "BottomRight", "BottomLeft"}};
template <>
inline constexpr StoredEnum<2> kStoredEnum<HdrOutput>{"HdrOutput", {"auto", "off"}};
template <>
inline constexpr StoredEnum<5> kStoredEnum<VideoCodec>{"VideoCodec", {"H264", "H265", "Vp9", "Av1", "Vp8"}};
template <>
inline constexpr StoredEnum<2> kStoredEnum<PresetMode>{"Mode", {"share", "remote_control"}};
template <>
inline constexpr StoredEnum<2> kStoredEnum<ColorPolicy>{"ColorPolicy", {"sdr", "preserve_hdr"}};
template <>
inline constexpr StoredEnum<2> kStoredEnum<audio_mixer::MixerMode>{"Mode", {"Source", "Applications"}};
template <>
inline constexpr StoredEnum<4> kStoredEnum<CameraCorner>{"Corner",
                                                         {"TopLeft", "TopRight", "BottomLeft", "BottomRight"}};
template <>
inline constexpr StoredEnum<3> kStoredEnum<OverlaySize>{"OverlaySize", {"Small", "Medium", "Large"}};
// By the alternatives of the variant; `Chosen` carries its record.
template <>
inline constexpr StoredEnum<3> kStoredEnum<FullscreenMonitor>{"FullscreenMonitor", {"Primary", "Window", "Chosen"}};

// ---- records --------------------------------------------------------------------------------------------------

template <class T, class M>
struct StoredField {
  std::string_view name;
  M T::*member;
  bool required;  // a stored record must name it; an absent field that is not keeps the record's initial value
};

template <class T, class M>
constexpr StoredField<T, M> field(std::string_view name, M T::*member) {
  return {name, member, false};
}
template <class T, class M>
constexpr StoredField<T, M> required(std::string_view name, M T::*member) {
  return {name, member, true};
}

// Specialised for every stored record as
//   static constexpr std::string_view name = "...";
//   static constexpr std::tuple fields{field(...), required(...), ...};
template <class T>
struct StoredRecord;

template <class T>
concept HasStoredFields = requires {
  StoredRecord<T>::name;
  StoredRecord<T>::fields;
};

template <>
struct StoredRecord<Settings> {
  using T = Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr std::tuple fields{field("url", &T::url),
                                     field("room", &T::room),
                                     field("preset", &T::preset),
                                     field("source_label", &T::source_label),
                                     field("nickname", &T::nickname),
                                     field("theme", &T::theme),
                                     field("ui_scale", &T::ui_scale),
                                     field("open_links_in_app", &T::open_links_in_app),
                                     field("start_minimized", &T::start_minimized),
                                     field("close_to_tray", &T::close_to_tray),
                                     field("tray_stop_watching", &T::tray_stop_watching),
                                     field("show_cursor", &T::show_cursor),
                                     field("camera_overlay", &T::camera_overlay),
                                     field("clip_seconds", &T::clip_seconds),
                                     field("clip_dir", &T::clip_dir),
                                     field("clip_hotkey_own", &T::clip_hotkey_own),
                                     field("panic_hotkey", &T::panic_hotkey),
                                     field("monitor_hotkey", &T::monitor_hotkey),
                                     field("trace_latency", &T::trace_latency),
                                     field("vsync", &T::vsync),
                                     field("check_updates", &T::check_updates),
                                     field("discord_presence", &T::discord_presence),
                                     field("show_sidebar", &T::show_sidebar),
                                     field("compact_mode", &T::compact_mode),
                                     field("experimental_120fps", &T::experimental_120fps),
                                     field("low_latency_watch", &T::low_latency_watch),
                                     field("auto_fullscreen_on_control", &T::auto_fullscreen_on_control),
                                     field("capture_on_fullscreen", &T::capture_on_fullscreen),
                                     field("control_button_x", &T::control_button_x),
                                     field("host_cursor", &T::host_cursor),
                                     field("stats_overlay", &T::stats_overlay),
                                     field("stats_corner", &T::stats_corner),
                                     field("fullscreen_monitor", &T::fullscreen_monitor),
                                     field("send_gamepad", &T::send_gamepad),
                                     field("p2p_direct", &T::p2p_direct),
                                     field("device_id", &T::device_id),
                                     field("hdr_output", &T::hdr_output)};
};

// A stored preset must name its codec, frame rate and bit rate, although the default record holds values for them.
template <>
struct StoredRecord<Preset> {
  using T = Preset;
  static constexpr std::string_view name = "Preset";
  static constexpr std::tuple fields{field("mixer", &T::mixer),
                                     required("codec", &T::codec),
                                     required("fps", &T::fps),
                                     required("kbps", &T::kbps),
                                     field("height", &T::height),
                                     field("audio", &T::audio),
                                     field("audio_kbps", &T::audio_kbps),
                                     field("layers", &T::layers),
                                     field("mode", &T::mode),
                                     field("color", &T::color)};
};

template <>
struct StoredRecord<audio_mixer::Config> {
  using T = audio_mixer::Config;
  static constexpr std::string_view name = "Config";
  static constexpr std::tuple fields{field("muted", &T::muted), field("mode", &T::mode), field("volume", &T::volume),
                                     field("applications", &T::applications)};
};

template <>
struct StoredRecord<audio_mixer::Application> {
  using T = audio_mixer::Application;
  static constexpr std::string_view name = "Application";
  static constexpr std::tuple fields{field("name", &T::name), field("selected", &T::selected),
                                     field("volume", &T::volume), field("muted", &T::muted)};
};

template <>
struct StoredRecord<CameraOverlay> {
  using T = CameraOverlay;
  static constexpr std::string_view name = "CameraOverlay";
  static constexpr std::tuple fields{required("path", &T::path), required("name", &T::name), required("mode", &T::mode),
                                     required("corner", &T::corner), required("size", &T::size)};
};

template <>
struct StoredRecord<CameraMode> {
  using T = CameraMode;
  static constexpr std::string_view name = "CameraMode";
  static constexpr std::tuple fields{required("width", &T::width), required("height", &T::height),
                                     required("fps", &T::fps), required("jpeg", &T::jpeg)};
};

// A struct variant of `FullscreenMonitor`: its variant name stands where a record's name would.
template <>
struct StoredRecord<fullscreen::Chosen> {
  using T = fullscreen::Chosen;
  static constexpr std::string_view name = kStoredEnum<FullscreenMonitor>.names[2];
  static constexpr std::string_view variant_of = kStoredEnum<FullscreenMonitor>.type;
  static constexpr std::tuple fields{required("device", &T::device), required("name", &T::name),
                                     required("width", &T::width), required("height", &T::height)};
};

template <class T>
inline constexpr std::size_t kStoredFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(StoredRecord<T>::fields)>>;

// Calls `fn(std::integral_constant<std::size_t, I>{})` for each field index in order while it returns true; false
// when a call returned false.
template <class T, class Fn>
constexpr bool each_stored_field(Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (fn(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<kStoredFieldCount<T>>{});
}

template <class T, std::size_t I>
constexpr const auto& stored_field_at() {
  return std::get<I>(StoredRecord<T>::fields);
}

// ---- writing --------------------------------------------------------------------------------------------------

using Written = std::expected<void, WriteError>;

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// A value whose writing cannot fail: no name to check, no nesting to enter.
template <class V>
concept PlainValue =
    std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_same_v<V, float> || std::is_unsigned_v<V>;

template <PlainValue V>
void write_plain(TextWriter& w, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    w.write_str(value);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.write_bool(value);
  } else if constexpr (std::is_same_v<V, float>) {
    w.write_f32(value);
  } else {
    w.write_unsigned(value);
  }
}

template <class V>
Written write_value(TextWriter& w, const V& value);

// "(" then each field as name ":" value, then ")"; a struct variant's name goes before its parenthesis.
template <HasStoredFields T>
Written write_record(TextWriter& w, const T& record) {
  using Record = StoredRecord<T>;
  Written result = [&] {
    if constexpr (requires { Record::variant_of; }) {
      return w.begin_struct_variant(Record::variant_of, Record::name, kStoredFieldCount<T>);
    } else {
      return w.begin_struct(Record::name, kStoredFieldCount<T>);
    }
  }();
  if (!result) return result;
  const bool written = each_stored_field<T>([&](auto i) {
    constexpr const auto& f = stored_field_at<T, i>();
    if (auto r = w.field(f.name); !r) {
      result = std::move(r);
      return false;
    }
    const auto& value = record.*f.member;
    if constexpr (PlainValue<std::remove_cvref_t<decltype(value)>>) {
      write_plain(w, value);
    } else if (auto r = write_value(w, value); !r) {
      result = std::move(r);
      return false;
    }
    return true;
  });
  if (!written) return result;
  return w.end_struct();
}

template <class E>
Written write_enum(TextWriter& w, E value) {
  const auto& info = kStoredEnum<E>;
  auto index = static_cast<std::size_t>(value);
  if (index >= info.names.size()) {
    return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::to_string(index)});
  }
  return w.unit_variant(info.names[index]);
}

template <class V>
Written write_value(TextWriter& w, const V& value) {
  if constexpr (HasStoredFields<V>) {
    return write_record(w, value);
  } else if constexpr (std::is_enum_v<V>) {
    return write_enum(w, value);
  } else if constexpr (PlainValue<V>) {
    write_plain(w, value);
  } else if constexpr (std::is_same_v<V, FullscreenMonitor>) {
    return std::visit(
        [&](const auto& monitor) -> Written {
          if constexpr (HasStoredFields<std::remove_cvref_t<decltype(monitor)>>) {
            return write_record(w, monitor);
          } else {
            return w.unit_variant(kStoredEnum<FullscreenMonitor>.names[value.index()]);
          }
        },
        value);
  } else if constexpr (IsOptional<V>::value) {
    if (!value) {
      w.write_none();
      return {};
    }
    if (auto r = w.begin_some(); !r) return r;
    if (auto r = write_value(w, *value); !r) return r;
    w.end_some();
  } else {
    // The applications map: entries in ascending key order, as the map keeps them.
    static_assert(std::is_same_v<V, std::map<std::string, audio_mixer::Application>>);
    if (auto r = w.begin_map(); !r) return r;
    for (const auto& [key, app] : value) {
      w.map_key(key);
      if (auto r = write_record(w, app); !r) return r;
    }
    w.end_map();
  }
  return {};
}

}  // namespace zorvane::settings
