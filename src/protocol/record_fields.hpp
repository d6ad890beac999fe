#pragma once
#include <tuple>

#include "protocol/json_fields.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The field lists of the records that messages carry, in declaration order.
namespace zorvane::protocol {

template <>
struct JsonFields<Member> {
  using T = Member;
  static constexpr RecordInfo info{"Member"};
  static constexpr std::tuple list{required("session", &T::session).sid(), required("name", &T::name),
                                   defaulted("guest", &T::guest),          optional("client", &T::client),
                                   optional("device_tag", &T::device_tag), defaulted("supervisor", &T::supervisor),
                                   optional("platform", &T::platform),     optional("version", &T::version)};
};

template <>
struct JsonFields<RoomCapabilities> {
  using T = RoomCapabilities;
  static constexpr RecordInfo info{"RoomCapabilities"};
  static constexpr std::tuple list{required("sfu", &T::sfu), required("whip", &T::whip)};
};

template <>
struct JsonFields<IceServer> {
  using T = IceServer;
  static constexpr RecordInfo info{"IceServer"};
  static constexpr std::tuple list{required("urls", &T::urls), optional("username", &T::username),
                                   optional("credential", &T::credential).secret()};
};

template <>
struct JsonFields<ControlPermissions> {
  using T = ControlPermissions;
  static constexpr RecordInfo info{"ControlPermissions"};
  static constexpr std::tuple list{defaulted("keyboard", &T::keyboard), defaulted("mouse", &T::mouse),
                                   defaulted("gamepad", &T::gamepad)};
};

template <>
struct JsonFields<Player> {
  using T = Player;
  static constexpr RecordInfo info{"Player"};
  static constexpr std::tuple list{required("session", &T::session).sid(), defaulted("permissions", &T::permissions)};
};

template <>
struct JsonFields<ControlState> {
  using T = ControlState;
  static constexpr RecordInfo info{"ControlState"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), optional("controller", &T::controller).sid(),
                                   required("grant", &T::grant), defaulted("permissions", &T::permissions),
                                   defaulted("players", &T::players)};
};

template <>
struct JsonFields<Layer> {
  using T = Layer;
  static constexpr RecordInfo info{"Layer"};
  static constexpr std::tuple list{required("rid", &T::rid), required("width", &T::width),
                                   required("height", &T::height), required("kbps", &T::kbps)};
};

template <>
struct JsonFields<StreamLayers> {
  using T = StreamLayers;
  static constexpr RecordInfo info{"StreamLayers"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("layers", &T::layers)};
};

template <>
struct JsonFields<StreamWatchers> {
  using T = StreamWatchers;
  static constexpr RecordInfo info{"StreamWatchers"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("watchers", &T::watchers).sid()};
};

// Not low-latency is what a missing key reads as, so it is written as `{}`.
template <>
struct JsonFields<StreamCapabilities> {
  using T = StreamCapabilities;
  static constexpr RecordInfo info{"StreamCapabilities"};
  static constexpr std::tuple list{defaulted("low_latency", &T::low_latency).omit_when_default()};
};

template <>
struct JsonFields<StreamCapabilitiesEntry> {
  using T = StreamCapabilitiesEntry;
  static constexpr RecordInfo info{"StreamCapabilitiesEntry"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("capabilities", &T::capabilities)};
};

template <>
struct JsonFields<Chromaticity> {
  using T = Chromaticity;
  static constexpr RecordInfo info{"Chromaticity"};
  static constexpr std::tuple list{required("x", &T::x), required("y", &T::y)};
};

template <>
struct JsonFields<MasteringDisplay> {
  using T = MasteringDisplay;
  static constexpr RecordInfo info{"MasteringDisplay"};
  static constexpr std::tuple list{required("red", &T::red),
                                   required("green", &T::green),
                                   required("blue", &T::blue),
                                   required("white", &T::white),
                                   required("max_luminance", &T::max_luminance),
                                   required("min_luminance", &T::min_luminance)};
};

template <>
struct JsonFields<ContentLight> {
  using T = ContentLight;
  static constexpr RecordInfo info{"ContentLight"};
  static constexpr std::tuple list{required("max_cll", &T::max_cll), required("max_fall", &T::max_fall)};
};

template <>
struct JsonFields<ColorSpec> {
  using T = ColorSpec;
  static constexpr RecordInfo info{"ColorSpec"};
  static constexpr std::tuple list{defaulted("depth", &T::depth),        defaulted("primaries", &T::primaries),
                                   defaulted("transfer", &T::transfer),  defaulted("matrix", &T::matrix),
                                   defaulted("range", &T::range),        defaulted("chroma", &T::chroma),
                                   optional("mastering", &T::mastering), optional("light", &T::light)};
};

template <>
struct JsonFields<StreamColor> {
  using T = StreamColor;
  static constexpr RecordInfo info{"StreamColor"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("color", &T::color)};
};

template <>
struct JsonFields<SafeCodecSpec> {
  using T = SafeCodecSpec;
  static constexpr RecordInfo info{"SafeCodecSpec"};
  static constexpr std::tuple list{required("name", &T::name), required("clock_rate", &T::clock_rate),
                                   required("fmtp", &T::fmtp)};
};

template <>
struct JsonFields<PublicationConfig> {
  using T = PublicationConfig;
  static constexpr RecordInfo info{"PublicationConfig"};
  static constexpr std::tuple list{required("layers", &T::layers), required("fps", &T::fps),
                                   required("audio_enabled", &T::audio_enabled)};
};

// Its own keys are read first, then its config from the keys that remain.
template <>
struct JsonFields<PublicationState> {
  using T = PublicationState;
  static constexpr RecordInfo info{"PublicationState"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("publication_id", &T::publication_id),
                                   required("revision", &T::revision), optional("request_id", &T::request_id),
                                   flattened("config", &T::config)};
};

template <>
struct JsonFields<MediaReportLeg> {
  using T = MediaReportLeg;
  static constexpr RecordInfo info{"MediaReportLeg"};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("peer", &T::peer).sid(),     required("route", &T::route),
                                   required("sent", &T::sent),           required("received", &T::received)};
};

}  // namespace zorvane::protocol
