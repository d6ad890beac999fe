#pragma once
// Test stand-ins for GPU encoder element factories this machine does not have. Registered under the names the
// encoder catalogue tries (nvh264enc, qsvh265enc, …) with the rate-control properties the program sets, each
// behaves as asked: it works (a software encoder of the same codec inside), refuses to start as a GPU encoder
// without a device does, or starts and fails on its first picture as a driver that gives up does. A GPU
// post-processor stand-in hands pictures on under the caps feature of its plug-in's memory ("memory:VAMemory"), and
// an encoder installed with that feature takes only such pictures: the pictures stay in system memory, but what
// negotiates and what fails to is as on the GPU.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <map>
#include <mutex>
#include <string>

namespace zorvane::test {

enum class FakeEncoder {
  Works,
  FailsToStart,
  FailsAfterStart,
  WorksAlone,         // starts only while no other element of the same factory exists, as a GPU with one session
  NeverPlays,         // prerolls but refuses PLAYING without a word, as a driver that hangs on its first job
  NoKeyFrames,        // encodes, but every key frame it makes is lost
  NoPictures,         // plays, but no picture ever comes out
  FailsAfterSeconds,  // encodes for three seconds of pictures, then fails as a driver that gives up does
  // Hands the pictures on unencoded under its codec's caps, as fast as a GPU would: for chains whose output nothing
  // decodes, where the seconds of CPU a software encoder needs would meet a probe's limit on a loaded machine.
  Unencoded,
};

namespace detail {

struct FakeEncoderState {
  std::mutex mutex;
  std::map<std::string, FakeEncoder> behaviour;
  std::map<std::string, std::string> codec;  // "h264", "h265"
  std::map<std::string, bool> p010;
  std::map<std::string, std::string> memory;  // the caps feature its sink takes; empty: system memory
  std::map<std::string, int> alive;
  std::map<std::string, unsigned> last_bitrate;
};

inline FakeEncoderState& fake_state() {
  static FakeEncoderState state;
  return state;
}

// The element name a fake type was registered for ("ZorvaneFake_nvh264enc" → "nvh264enc").
inline std::string fake_name(GTypeInstance* instance) {
  std::string type = g_type_name(G_TYPE_FROM_INSTANCE(instance));
  return type.substr(std::string("ZorvaneFake_").size());
}

enum FakeProperty : guint {
  kBitrate = 1,
  kMaxBitrate,
  kGopSize,
  kIdrInterval,
  kBFrames,
  kBframes,
  kZerolatency,
  kRcMode,
  kRateControl,
  kKeyIntMax,
  kTargetUsage,
  kKeyframePeriod,
};

inline void fake_set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
  if (id != kBitrate) return;
  std::lock_guard lock(fake_state().mutex);
  fake_state().last_bitrate[fake_name(reinterpret_cast<GTypeInstance*>(object))] = g_value_get_uint(value);
}
inline void fake_get_property(GObject*, guint, GValue* value, GParamSpec* pspec) {
  g_param_value_set_default(pspec, value);
}

inline GstStateChangeReturn fake_change_state(GstElement* element, GstStateChange transition) {
  std::string name = fake_name(reinterpret_cast<GTypeInstance*>(element));
  FakeEncoder behaviour = FakeEncoder::Works;
  int alive = 0;
  {
    std::lock_guard lock(fake_state().mutex);
    behaviour = fake_state().behaviour[name];
    alive = fake_state().alive[name];
  }
  bool refuse = behaviour == FakeEncoder::FailsToStart || (behaviour == FakeEncoder::WorksAlone && alive > 1);
  if (refuse && transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE, ("falha simulada: dispositivo de codificação ausente"),
                      (nullptr));
    return GST_STATE_CHANGE_FAILURE;
  }
  if (behaviour == FakeEncoder::NeverPlays && transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
    return GST_STATE_CHANGE_FAILURE;
  auto* parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)));
  return parent->change_state(element, transition);
}

inline void fake_finalize(GObject* object) {
  {
    std::lock_guard lock(fake_state().mutex);
    --fake_state().alive[fake_name(reinterpret_cast<GTypeInstance*>(object))];
  }
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Moves pictures between system memory and a GPU memory's caps feature, in one direction, as an upload or a
// download does; the buffers pass untouched.
struct FakeMemoryClass {
  GstBaseTransformClass parent;
  const char* feature;
  gboolean upload;
};

// `caps` with every structure moved across: to `feature` from system memory, or back from `feature`; structures
// under any other feature do not cross.
inline GstCaps* fake_cross(GstCaps* caps, const char* feature, bool to_feature) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstCapsFeatures* f = gst_caps_get_features(caps, i);
    const bool system = f == nullptr || gst_caps_features_is_equal(f, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY);
    const bool gpu = f != nullptr && gst_caps_features_contains(f, feature);
    if (to_feature ? !system : !gpu) continue;
    gst_caps_append_structure_full(out, gst_structure_copy(gst_caps_get_structure(caps, i)),
                                   to_feature ? gst_caps_features_new(feature, nullptr)
                                              : gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY, nullptr));
  }
  return out;
}

inline GstCaps* fake_memory_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                           GstCaps* filter) {
  auto* klass = reinterpret_cast<FakeMemoryClass*>(G_OBJECT_GET_CLASS(trans));
  // Caps of the sink pad become caps of the source pad: the GPU side there for an upload.
  const bool to_feature = (direction == GST_PAD_SINK) == (klass->upload != FALSE);
  GstCaps* out;
  if (gst_caps_is_any(caps)) {
    out = gst_pad_get_pad_template_caps(direction == GST_PAD_SINK ? trans->srcpad : trans->sinkpad);
  } else {
    out = fake_cross(caps, klass->feature, to_feature);
  }
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = both;
  }
  return out;
}

inline void fake_memory_class_init(gpointer klass, gpointer data) {
  auto* self = static_cast<FakeMemoryClass*>(klass);
  const auto* what = static_cast<const std::pair<std::string, bool>*>(data);
  self->feature = what->first.c_str();
  self->upload = what->second;
  const std::string gpu = "video/x-raw(" + what->first + ")";
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                          gst_caps_from_string(what->second ? "video/x-raw" : gpu.c_str())));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                          gst_caps_from_string(what->second ? gpu.c_str() : "video/x-raw")));
  gst_element_class_set_static_metadata(element_class, "fake GPU memory", "Filter/Video", "test stand-in", "tests");
  GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = fake_memory_transform_caps;
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

inline void fake_memory_instance_init(GTypeInstance* instance, gpointer) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(instance), TRUE);
}

// A new upload (or download) element for the caps feature `feature`.
inline GstElement* fake_memory_element(const std::string& feature, bool upload) {
  std::string type_name = std::string(upload ? "ZorvaneFakeUpload_" : "ZorvaneFakeDownload_") + feature;
  for (char& ch : type_name)
    if (!g_ascii_isalnum(ch) && ch != '_') ch = '_';
  GType type = g_type_from_name(type_name.c_str());
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(FakeMemoryClass);
    info.class_init = fake_memory_class_init;
    info.class_data = new std::pair<std::string, bool>(feature, upload);
    info.instance_size = sizeof(GstBaseTransform);
    info.instance_init = fake_memory_instance_init;
    type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, type_name.c_str(), &info, GTypeFlags(0));
  }
  return GST_ELEMENT(g_object_new(type, nullptr));
}

// Puts `inner` into `bin` behind ghost pads made from the bin's class templates, with an optional element before it.
inline void fake_ghost(GstBin* bin, GstElement* inner, GstElement* before) {
  gst_bin_add(bin, inner);
  GstElement* first = inner;
  if (before != nullptr) {
    gst_bin_add(bin, before);
    gst_element_link(before, inner);
    first = before;
  }
  GstPad* sink = gst_element_get_static_pad(first, "sink");
  GstPad* src = gst_element_get_static_pad(inner, "src");
  auto* klass = GST_ELEMENT_GET_CLASS(bin);
  gst_element_add_pad(GST_ELEMENT(bin),
                      gst_ghost_pad_new_from_template("sink", sink, gst_element_class_get_pad_template(klass, "sink")));
  gst_element_add_pad(GST_ELEMENT(bin),
                      gst_ghost_pad_new_from_template("src", src, gst_element_class_get_pad_template(klass, "src")));
  gst_object_unref(sink);
  gst_object_unref(src);
}

inline void fake_class_init(gpointer klass, gpointer data) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = fake_finalize;
  object_class->set_property = fake_set_property;
  object_class->get_property = fake_get_property;
  auto uint_prop = [&](guint id, const char* name) {
    g_object_class_install_property(object_class, id,
                                    g_param_spec_uint(name, name, name, 0, G_MAXUINT, 0, G_PARAM_READWRITE));
  };
  uint_prop(kBitrate, "bitrate");
  uint_prop(kMaxBitrate, "max-bitrate");
  uint_prop(kGopSize, "gop-size");
  uint_prop(kIdrInterval, "idr-interval");
  uint_prop(kBFrames, "b-frames");
  uint_prop(kBframes, "bframes");
  uint_prop(kKeyIntMax, "key-int-max");
  uint_prop(kTargetUsage, "target-usage");
  uint_prop(kKeyframePeriod, "keyframe-period");
  g_object_class_install_property(object_class, kZerolatency,
                                  g_param_spec_boolean("zerolatency", "z", "z", FALSE, G_PARAM_READWRITE));
  g_object_class_install_property(object_class, kRcMode,
                                  g_param_spec_string("rc-mode", "r", "r", nullptr, G_PARAM_READWRITE));
  g_object_class_install_property(object_class, kRateControl,
                                  g_param_spec_string("rate-control", "r", "r", nullptr, G_PARAM_READWRITE));

  const auto* caps = static_cast<const std::pair<std::string, std::string>*>(data);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                         gst_caps_from_string(caps->first.c_str())));
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                         gst_caps_from_string(caps->second.c_str())));
  gst_element_class_set_static_metadata(element_class, "fake GPU encoder", "Codec/Encoder/Video/Hardware",
                                        "test stand-in", "tests");
  element_class->change_state = fake_change_state;
}

// Loses every key frame; a parser after the encoder would mark a key frame again, whatever its flags said.
inline GstPadProbeReturn fake_no_keyframes(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  return GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Fails once the pictures it gave out span three seconds; `data` is the element, the first PTS is kept on it.
inline GstPadProbeReturn fake_fail_after_seconds(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* element = GST_ELEMENT(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  auto* first = static_cast<GstClockTime*>(g_object_get_data(G_OBJECT(element), "zorvane-first-pts"));
  if (first == nullptr) {
    first = g_new(GstClockTime, 1);
    *first = GST_BUFFER_PTS(buffer);
    g_object_set_data_full(G_OBJECT(element), "zorvane-first-pts", first, g_free);
  }
  if (GST_BUFFER_PTS(buffer) < *first + 3 * GST_SECOND) return GST_PAD_PROBE_OK;
  GST_ELEMENT_ERROR(element, STREAM, ENCODE, ("falha simulada: o codificador parou"), (nullptr));
  return GST_PAD_PROBE_DROP;
}

inline void fake_instance_init(GTypeInstance* instance, gpointer) {
  std::string name = fake_name(instance);
  FakeEncoder behaviour;
  std::string codec;
  std::string memory;
  {
    std::lock_guard lock(fake_state().mutex);
    behaviour = fake_state().behaviour[name];
    codec = fake_state().codec[name];
    memory = fake_state().memory[name];
    ++fake_state().alive[name];
  }
  auto* bin = GST_BIN(instance);
  // A software encoder of the codec does the work; a failing one gives up on its first picture. 8-bit 4:2:0 in,
  // as a GPU encoder takes: left to negotiate, x265enc picks 4:4:4 12-bit and a probe can outlast its 3 s on a
  // loaded machine.
  std::string chain;
  if (behaviour == FakeEncoder::Unencoded) {
    chain = codec == "h265" ? "videoconvert ! capssetter join=false "
                              "caps=\"video/x-h265,stream-format=byte-stream,alignment=au\""
                            : "videoconvert ! capssetter join=false "
                              "caps=\"video/x-h264,stream-format=byte-stream,alignment=au,profile=main\"";
  } else {
    chain = codec == "h265" ? "videoconvert ! video/x-raw,format=I420 ! x265enc"
                            : "videoconvert ! video/x-raw,format=I420 ! x264enc";
    chain += " tune=zerolatency speed-preset=ultrafast";
  }
  if (behaviour == FakeEncoder::FailsAfterStart) chain += " ! identity error-after=1";
  GstElement* inner = gst_parse_bin_from_description(chain.c_str(), TRUE, nullptr);
  fake_ghost(bin, inner, memory.empty() ? nullptr : fake_memory_element(memory, false));
  GstPad* src = gst_element_get_static_pad(inner, "src");
  if (behaviour == FakeEncoder::NoKeyFrames)
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, detail::fake_no_keyframes, nullptr, nullptr);
  if (behaviour == FakeEncoder::NoPictures)
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr,
        nullptr);
  if (behaviour == FakeEncoder::FailsAfterSeconds)
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, detail::fake_fail_after_seconds, instance, nullptr);
  gst_object_unref(src);
}

inline void fake_postproc_class_init(gpointer klass, gpointer data) {
  const auto* feature = static_cast<const std::string*>(data);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                          gst_caps_from_string("video/x-raw, format=(string)NV12")));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                          gst_caps_from_string(("video/x-raw(" + *feature + ")").c_str())));
  gst_element_class_set_static_metadata(element_class, "fake GPU post-processor", "Filter/Converter/Video/Hardware",
                                        "test stand-in", "tests");
}

inline void fake_postproc_instance_init(GTypeInstance* instance, gpointer klass) {
  const auto* feature = static_cast<const std::string*>(
      g_type_get_qdata(G_TYPE_FROM_CLASS(klass), g_quark_from_static_string("zorvane-fake-feature")));
  // Scales and converts as the GPU's does, then hands the picture on as GPU memory.
  fake_ghost(GST_BIN(instance), fake_memory_element(*feature, true),
             gst_parse_bin_from_description("videoscale ! videoconvert", TRUE, nullptr));
}

}  // namespace detail

// Installs (or re-installs after `remove_element`) the fake factory `name` with that behaviour; the codec follows
// the name ("h265" in it: H.265, else H.264). With `p010` its sink pad template also lists P010_10LE. With a caps
// feature in `memory` it takes NV12 pictures only in that memory, as a VA encoder takes its surfaces. The pad
// templates are made at the first install of a name.
inline bool install_fake_encoder(const std::string& name, FakeEncoder behaviour, bool p010 = false,
                                 const std::string& memory = {}) {
  std::string codec = name.find("h265") != std::string::npos ? "h265" : "h264";
  {
    std::lock_guard lock(detail::fake_state().mutex);
    detail::fake_state().behaviour[name] = behaviour;
    detail::fake_state().codec[name] = codec;
    detail::fake_state().p010[name] = p010;
    detail::fake_state().memory[name] = memory;
  }
  std::string type_name = "ZorvaneFake_" + name;
  GType type = g_type_from_name(type_name.c_str());
  if (type == 0) {
    std::string sink = p010 ? "video/x-raw, format=(string){ NV12, P010_10LE }" : "video/x-raw";
    if (!memory.empty()) sink = "video/x-raw(" + memory + "), format=(string)NV12";
    auto* caps = new std::pair<std::string, std::string>(sink, codec == "h265" ? "video/x-h265" : "video/x-h264");
    GTypeInfo info{};
    info.class_size = sizeof(GstBinClass);
    info.class_init = detail::fake_class_init;
    info.class_data = caps;
    info.instance_size = sizeof(GstBin);
    info.instance_init = detail::fake_instance_init;
    type = g_type_register_static(GST_TYPE_BIN, type_name.c_str(), &info, GTypeFlags(0));
  }
  return gst_element_register(nullptr, name.c_str(), GST_RANK_NONE, type);
}

// Installs the fake post-processor factory `name` (vapostproc, vaapipostproc): NV12 in, scaled as asked and handed
// on under the caps feature `memory` only.
inline bool install_fake_postproc(const std::string& name, const std::string& memory) {
  std::string type_name = "ZorvaneFakePostproc_" + name;
  GType type = g_type_from_name(type_name.c_str());
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(GstBinClass);
    info.class_init = detail::fake_postproc_class_init;
    info.class_data = new std::string(memory);
    info.instance_size = sizeof(GstBin);
    info.instance_init = detail::fake_postproc_instance_init;
    type = g_type_register_static(GST_TYPE_BIN, type_name.c_str(), &info, GTypeFlags(0));
    g_type_set_qdata(type, g_quark_from_static_string("zorvane-fake-feature"), new std::string(memory));
  }
  return gst_element_register(nullptr, name.c_str(), GST_RANK_NONE, type);
}

// The bit rate last set on an element of the fake factory `name`; 0 before any.
inline unsigned fake_last_bitrate(const std::string& name) {
  std::lock_guard lock(detail::fake_state().mutex);
  return detail::fake_state().last_bitrate[name];
}

inline void forget_fake_bitrates() {
  std::lock_guard lock(detail::fake_state().mutex);
  detail::fake_state().last_bitrate.clear();
}

// Takes a factory out of this process's registry, as if its plug-in were not installed, until the returned
// keeper goes.
class RemovedElement {
 public:
  explicit RemovedElement(const char* name) {
    GstRegistry* registry = gst_registry_get();
    feature_ = gst_registry_lookup_feature(registry, name);
    if (feature_ != nullptr) gst_registry_remove_feature(registry, feature_);
  }
  RemovedElement(const RemovedElement&) = delete;
  RemovedElement& operator=(const RemovedElement&) = delete;
  ~RemovedElement() {
    if (feature_ == nullptr) return;
    gst_registry_add_feature(gst_registry_get(), feature_);
    gst_object_unref(feature_);
  }

 private:
  GstPluginFeature* feature_ = nullptr;
};

// Takes a fake factory out for good (it may be installed again).
inline void remove_element(const char* name) {
  GstRegistry* registry = gst_registry_get();
  if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
    gst_registry_remove_feature(registry, feature);
    gst_object_unref(feature);
  }
}

}  // namespace zorvane::test
