#pragma once
#include <tuple>

#include "protocol/json_fields.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The field lists of the records that messages carry, in declaration order.
namespace zorvane::protocol {

ZORVANE_RECORD(Member, required("session", &T::session).sid(), required("name", &T::name),
               defaulted("guest", &T::guest), optional("client", &T::client), optional("device_tag", &T::device_tag),
               defaulted("supervisor", &T::supervisor), optional("platform", &T::platform),
               optional("version", &T::version));

ZORVANE_RECORD(RoomCapabilities, required("sfu", &T::sfu), required("whip", &T::whip));

ZORVANE_RECORD(IceServer, required("urls", &T::urls), optional("username", &T::username),
               optional("credential", &T::credential).secret());

ZORVANE_RECORD(ControlPermissions, defaulted("keyboard", &T::keyboard), defaulted("mouse", &T::mouse),
               defaulted("gamepad", &T::gamepad));

ZORVANE_RECORD(Player, required("session", &T::session).sid(), defaulted("permissions", &T::permissions));

ZORVANE_RECORD(ControlState, required("stream", &T::stream).sid(), optional("controller", &T::controller).sid(),
               required("grant", &T::grant), defaulted("permissions", &T::permissions),
               defaulted("players", &T::players));

ZORVANE_RECORD(Layer, required("rid", &T::rid), required("width", &T::width), required("height", &T::height),
               required("kbps", &T::kbps));

ZORVANE_RECORD(StreamLayers, required("stream", &T::stream).sid(), required("layers", &T::layers));

ZORVANE_RECORD(StreamWatchers, required("stream", &T::stream).sid(), required("watchers", &T::watchers).sid());

// Not low-latency is what a missing key reads as, so it is written as `{}`.
ZORVANE_RECORD(StreamCapabilities, defaulted("low_latency", &T::low_latency).omit_when_default());

ZORVANE_RECORD(StreamCapabilitiesEntry, required("stream", &T::stream).sid(),
               required("capabilities", &T::capabilities));

ZORVANE_RECORD(Chromaticity, required("x", &T::x), required("y", &T::y));

ZORVANE_RECORD(MasteringDisplay, required("red", &T::red), required("green", &T::green), required("blue", &T::blue),
               required("white", &T::white), required("max_luminance", &T::max_luminance),
               required("min_luminance", &T::min_luminance));

ZORVANE_RECORD(ContentLight, required("max_cll", &T::max_cll), required("max_fall", &T::max_fall));

ZORVANE_RECORD(ColorSpec, defaulted("depth", &T::depth), defaulted("primaries", &T::primaries),
               defaulted("transfer", &T::transfer), defaulted("matrix", &T::matrix), defaulted("range", &T::range),
               defaulted("chroma", &T::chroma), optional("mastering", &T::mastering), optional("light", &T::light));

ZORVANE_RECORD(StreamColor, required("stream", &T::stream).sid(), required("color", &T::color));

ZORVANE_RECORD(SafeCodecSpec, required("name", &T::name), required("clock_rate", &T::clock_rate),
               required("fmtp", &T::fmtp));

ZORVANE_RECORD(PublicationConfig, required("layers", &T::layers), required("fps", &T::fps),
               required("audio_enabled", &T::audio_enabled));

// Its own keys are read first, then its config from the keys that remain.
ZORVANE_RECORD(PublicationState, required("stream", &T::stream).sid(), required("publication_id", &T::publication_id),
               required("revision", &T::revision), optional("request_id", &T::request_id),
               flattened("config", &T::config));

ZORVANE_RECORD(MediaReportLeg, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
               required("peer", &T::peer).sid(), required("route", &T::route), required("sent", &T::sent),
               required("received", &T::received));

}  // namespace zorvane::protocol
