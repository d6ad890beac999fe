#include "app/audio_mixer/pipeline.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "app/audio_mixer/sample_bridge.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/reception_bus.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using media::GstRef;

std::atomic<std::uint64_t> g_live_pipelines{0};

std::string take_error(GError* error) {
  std::string text = error->message != nullptr ? error->message : "erro desconhecido";
  g_error_free(error);
  return text;
}

// The wording GStreamer's own bindings give a refused link.
std::string link_failure_text(GstPadLinkReturn result) {
  switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY:
      return "Pads have no common grandparent";
    case GST_PAD_LINK_WAS_LINKED:
      return "Pad was already linked";
    case GST_PAD_LINK_WRONG_DIRECTION:
      return "Pads have wrong direction";
    case GST_PAD_LINK_NOFORMAT:
      return "Pads do not have common format";
    case GST_PAD_LINK_NOSCHED:
      return "Pads cannot cooperate in scheduling";
    default:
      return "Refused for some other reason";
  }
}

void use_system_clock(GstElement* pipeline) {
  auto clock = GstRef<GstClock>::adopt(gst_system_clock_obtain());
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.get());
}

void release_source(MixRuntime& mix, MixSource& source) {
  if (source.gain) g_object_set(source.gain.get(), "mute", TRUE, nullptr);
  if (source.capture) gst_element_set_state(source.capture.get(), GST_STATE_NULL);
  if (source.bin) {
    gst_element_set_state(source.bin.get(), GST_STATE_NULL);
    if (source.pad) {
      auto src = GstRef<GstPad>::adopt(gst_element_get_static_pad(source.bin.get(), "src"));
      if (src) gst_pad_unlink(src.get(), source.pad.get());
    }
  }
  if (source.pad && mix.mix) gst_element_release_request_pad(mix.mix.get(), source.pad.get());
  if (source.bin && mix.pipeline && GST_OBJECT_PARENT(source.bin.get()) == GST_OBJECT(mix.pipeline.get()))
    gst_bin_remove(GST_BIN(mix.pipeline.get()), source.bin.get());
  source = MixSource{};
}

}  // namespace

MixRuntime::MixRuntime(MixRuntime&& other) noexcept
    : error(std::move(other.error)),
      applications(std::move(other.applications)),
      revision(other.revision),
      levels(std::move(other.levels)),
      ended(std::move(other.ended)),
      total_level(other.total_level),
      pipeline(std::move(other.pipeline)),
      mix(std::move(other.mix)),
      master(std::move(other.master)),
      sources(std::move(other.sources)),
      cooldown(std::move(other.cooldown)),
      inputs(other.inputs),
      dropped(std::move(other.dropped)) {
  other.sources.clear();
}

MixRuntime::~MixRuntime() {
  while (!sources.empty())
    remove_source(*this, sources.begin()->first);
  if (pipeline) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Counted down only once the last reference is gone, so a count back at its old value means no pipeline is left.
    master = {};
    mix = {};
    pipeline = {};
    g_live_pipelines.fetch_sub(1);
  }
}

std::uint64_t live_mix_pipelines() {
  return g_live_pipelines.load();
}

int opus_bitrate(int audio_kbps) {
  return std::clamp(audio_kbps, 32, 510) * 1000;
}

std::string mix_launch_text(int audio_kbps, bool low_latency) {
  const GstClockTime buffer = low_latency ? 10 * GST_MSECOND : 20 * GST_MSECOND;
  return fmt::format(fmt::runtime(kMixLaunch), buffer, opus_bitrate(audio_kbps),
                     low_latency ? kOpusLowLatency : kOpusDefault);
}

std::expected<MixRuntime, std::string> build_pipeline(int audio_kbps, bool low_latency,
                                                      zorvane::runtime::Sender<capture::CapturedPacket> packets) {
  auto parsed = media::parse_pipeline(mix_launch_text(audio_kbps, low_latency));
  if (!parsed) {
    if (media::not_a_pipeline(parsed.error())) return std::unexpected(std::string("Mixer não é pipeline"));
    return std::unexpected(std::string(media::invalid_text(parsed.error())));
  }

  MixRuntime mix;
  mix.pipeline = parsed->release();
  g_live_pipelines.fetch_add(1);
  auto rtp = media::find_element(mix.pipeline.get(), "rtp");
  if (!rtp) return std::unexpected(std::string("Saída RTP ausente"));
  if (!GST_IS_APP_SINK(rtp.get())) return std::unexpected(std::string("Saída RTP inválida"));
  capture::install_rtp_sink(GST_APP_SINK(rtp.get()),
                            capture::RtpSinkContext{capture::track::Audio{}, std::move(packets), mix.dropped, 0});

  use_system_clock(mix.pipeline.get());
  if (gst_element_set_state(mix.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(std::string("Element failed to change its state"));
  // A live pipeline answers at once; the outcome is only waited for, not checked.
  gst_element_get_state(mix.pipeline.get(), nullptr, nullptr, 2 * GST_SECOND);

  mix.mix = media::find_element(mix.pipeline.get(), "mix");
  if (!mix.mix) return std::unexpected(std::string("Elemento mix ausente"));
  mix.master = media::find_element(mix.pipeline.get(), "master");
  if (!mix.master) return std::unexpected(std::string("Elemento master ausente"));
  return mix;
}

void add_source(MixRuntime& mix, const std::string& key, const WantedSource& wanted, Instant now) {
  MixSource source;
  source.label = wanted.label;
  bool added = false;
  auto fail = [&](std::string text) {
    if (source.capture) gst_element_set_state(source.capture.get(), GST_STATE_NULL);
    if (added) {
      release_source(mix, source);
    }
    mix.ended[wanted.label] = std::move(text);
    mix.cooldown[key] = now + kRetryCooldown;
  };

  ++mix.inputs;
  auto made = media::parse_bin(kFeedBin);
  if (!made) return fail(std::string(media::invalid_text(made.error())));
  source.bin = std::move(*made);
  gst_object_set_name(GST_OBJECT(source.bin.get()), fmt::format("input_{}", mix.inputs).c_str());

  auto feed = media::find_element(source.bin.get(), "feed");
  if (!feed) return fail("Entrada ausente");
  if (!GST_IS_APP_SRC(feed.get())) return fail("Entrada inválida");
  auto caps = media::MiniRef<GstCaps>::adopt(
      gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2"));
  gst_app_src_set_caps(GST_APP_SRC(feed.get()), caps.get());

  source.gain = media::find_element(source.bin.get(), "gain");
  if (!source.gain) return fail("Elemento gain ausente");
  g_object_set(source.gain.get(), "volume", wanted.volume, "mute", wanted.muted ? TRUE : FALSE, nullptr);

  auto capture = media::parse_pipeline(fmt::format(fmt::runtime(kCaptureLaunch), wanted.launch));
  if (!capture) {
    if (media::not_a_pipeline(capture.error())) return fail("Fonte inválida");
    return fail(std::string(media::invalid_text(capture.error())));
  }
  source.capture = capture->release();
  if (wanted.serial) {
    auto head = media::find_element(source.capture.get(), "head");
    if (!head || g_object_class_find_property(G_OBJECT_GET_CLASS(head.get()), "target-object") == nullptr)
      return fail("Fonte inválida");
    g_object_set(head.get(), "target-object", wanted.serial->c_str(), nullptr);
  }
  auto samples = media::find_element(source.capture.get(), "samples");
  if (!samples) return fail("Amostras ausentes");
  if (!GST_IS_APP_SINK(samples.get())) return fail("Amostras inválidas");
  install_sample_bridge(GST_APP_SINK(samples.get()), GST_APP_SRC(feed.get()));

  if (!gst_bin_add(GST_BIN(mix.pipeline.get()), source.bin.get())) return fail("Failed to add element");
  added = true;
  source.pad = GstRef<GstPad>::adopt(gst_element_request_pad_simple(mix.mix.get(), "sink_%u"));
  if (!source.pad) return fail("Mixer sem entrada");
  auto src = GstRef<GstPad>::adopt(gst_element_get_static_pad(source.bin.get(), "src"));
  if (!src) return fail("Saída da entrada ausente");
  if (const GstPadLinkReturn linked = gst_pad_link(src.get(), source.pad.get()); linked != GST_PAD_LINK_OK)
    return fail(link_failure_text(linked));
  if (!gst_element_sync_state_with_parent(source.bin.get())) return fail("Failed to sync state with parent");

  // Captured timestamps fall on the mix's running time: same clock, same base time, no start time of its own.
  use_system_clock(source.capture.get());
  gst_element_set_start_time(source.capture.get(), GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(source.capture.get(), gst_element_get_base_time(mix.pipeline.get()));
  if (gst_element_set_state(source.capture.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return fail("Element failed to change its state");

  mix.ended.erase(wanted.label);
  mix.sources.insert_or_assign(key, std::move(source));
}

void remove_source(MixRuntime& mix, const std::string& key) {
  auto it = mix.sources.find(key);
  if (it == mix.sources.end()) return;
  MixSource source = std::move(it->second);
  mix.sources.erase(it);
  release_source(mix, source);
}

void reconcile_sources(MixRuntime& mix, const std::map<std::string, WantedSource>& wanted, Instant now) {
  std::vector<std::string> unwanted;
  for (const auto& [key, source] : mix.sources)
    if (!wanted.contains(key)) unwanted.push_back(key);
  for (const auto& key : unwanted)
    remove_source(mix, key);

  std::erase_if(mix.cooldown, [&](const auto& entry) { return !wanted.contains(entry.first); });
  std::set<std::string> labels;
  for (const auto& [key, source] : wanted)
    labels.insert(source.label);
  std::erase_if(mix.ended, [&](const auto& entry) { return !labels.contains(entry.first); });

  for (const auto& [key, source] : wanted) {
    if (auto running = mix.sources.find(key); running != mix.sources.end()) {
      g_object_set(running->second.gain.get(), "volume", source.volume, "mute", source.muted ? TRUE : FALSE, nullptr);
      continue;
    }
    if (auto cooling = mix.cooldown.find(key); cooling != mix.cooldown.end()) {
      if (now < cooling->second) continue;
      mix.cooldown.erase(cooling);
    }
    add_source(mix, key, source, now);
  }
}

void set_master(MixRuntime& mix, double volume, bool muted) {
  if (!mix.master) return;
  g_object_set(mix.master.get(), "volume", volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void poll_capture_buses(MixRuntime& mix, Instant now) {
  std::set<std::string> running_labels;
  for (const auto& [key, source] : mix.sources)
    running_labels.insert(source.label);
  std::erase_if(mix.levels, [&](const auto& entry) { return !running_labels.contains(entry.first); });

  std::vector<std::string> ended_keys;
  for (auto& [key, source] : mix.sources) {
    auto bus = GstRef<GstBus>::adopt(gst_element_get_bus(source.capture.get()));
    if (!bus) continue;
    while (GstMessage* message = gst_bus_pop(bus.get())) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        mix.ended[source.label] = "Aplicativo encerrou a captura";
        ended_keys.push_back(key);
      } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        mix.ended[source.label] = error != nullptr ? take_error(error) : std::string("erro desconhecido");
        ended_keys.push_back(key);
      }
      gst_message_unref(message);
    }
  }
  for (const auto& key : ended_keys) {
    remove_source(mix, key);
    mix.cooldown[key] = now + kRetryCooldown;
  }

  if (!mix.pipeline) return;
  auto bus = GstRef<GstBus>::adopt(gst_element_get_bus(mix.pipeline.get()));
  if (!bus) return;
  while (GstMessage* message = gst_bus_pop(bus.get())) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
      if (auto reading = decode::level_from_message(message)) {
        GstObject* parent = gst_object_get_parent(GST_MESSAGE_SRC(message));
        const MixSource* owner = nullptr;
        for (const auto& [key, source] : mix.sources)
          if (parent != nullptr && GST_OBJECT(source.bin.get()) == parent) owner = &source;
        if (owner != nullptr) {
          mix.levels[owner->label] = reading->peak;
        } else if (GST_MESSAGE_SRC(message) != nullptr &&
                   std::string_view(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) == "total") {
          mix.total_level = Level{reading->rms, reading->peak};
        }
        if (parent != nullptr) gst_object_unref(parent);
      }
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      mix.error = error != nullptr ? take_error(error) : std::string("erro desconhecido");
      if (mix.master) g_object_set(mix.master.get(), "mute", TRUE, nullptr);
    }
    gst_message_unref(message);
  }
}

}  // namespace zorvane::audio_mixer::runtime
