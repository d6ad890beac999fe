#pragma once
// Test stand-ins for GPU decoder element factories this machine does not have: registered under the names the
// decoder catalogue tries, they fail the way broken drivers do.
#include <gst/gst.h>

#include <string>

namespace zorvane::testing {

namespace detail {

inline GstStaticPadTemplate fake_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
inline GstStaticPadTemplate fake_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

struct FakeDecoder {
  GstElement parent;
  GstPad* sink;
  GstPad* src;
};
struct FakeDecoderClass {
  GstElementClass parent_class;
};

inline void fake_class_pads(gpointer klass, const char* name) {
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &fake_sink_template);
  gst_element_class_add_static_pad_template(element_class, &fake_src_template);
  gst_element_class_set_static_metadata(element_class, name, "Codec/Decoder/Video", "test stand-in", "tests");
}

inline void fake_instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<FakeDecoder*>(instance);
  self->sink = gst_pad_new_from_static_template(&fake_sink_template, "sink");
  self->src = gst_pad_new_from_static_template(&fake_src_template, "src");
  gst_element_add_pad(GST_ELEMENT(self), self->sink);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
}

// Refuses to leave NULL, as a decoder whose device cannot be opened does.
inline GstStateChangeReturn refuse_start(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("falha simulada ao abrir o decodificador"), (nullptr));
    return GST_STATE_CHANGE_FAILURE;
  }
  GstElementClass* parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)));
  return parent->change_state(element, transition);
}

// Starts, then fails on the first buffer, as a decoder whose driver gives up mid-stream does.
inline GstFlowReturn fail_buffer(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  GST_ELEMENT_ERROR(parent, STREAM, DECODE, ("falha simulada ao decodificar"), (nullptr));
  (void)pad;
  return GST_FLOW_ERROR;
}

inline void init_refusing_instance(GTypeInstance* instance, gpointer klass) {
  fake_instance_init(instance, klass);
}

inline void init_failing_instance(GTypeInstance* instance, gpointer klass) {
  fake_instance_init(instance, klass);
  gst_pad_set_chain_function(reinterpret_cast<FakeDecoder*>(instance)->sink, fail_buffer);
}

inline GType register_type(const char* type_name, GClassInitFunc class_init, GInstanceInitFunc instance_init) {
  if (GType existing = g_type_from_name(type_name)) return existing;
  return g_type_register_static_simple(GST_TYPE_ELEMENT, type_name, sizeof(FakeDecoderClass), class_init,
                                       sizeof(FakeDecoder), instance_init, GTypeFlags{});
}

}  // namespace detail

// A decoder factory `name` whose elements refuse to start.
inline bool register_decoder_failing_to_start(const char* name) {
  GType type = detail::register_type(
      "ZorvaneTestRefusingDecoder",
      [](gpointer klass, gpointer) {
        detail::fake_class_pads(klass, "refusing decoder");
        GST_ELEMENT_CLASS(klass)->change_state = detail::refuse_start;
      },
      detail::init_refusing_instance);
  return gst_element_register(nullptr, name, GST_RANK_NONE, type);
}

// A decoder factory `name` whose elements start and then fail on their first buffer.
inline bool register_decoder_failing_after_start(const char* name) {
  GType type = detail::register_type(
      "ZorvaneTestFailingDecoder", [](gpointer klass, gpointer) { detail::fake_class_pads(klass, "failing decoder"); },
      detail::init_failing_instance);
  return gst_element_register(nullptr, name, GST_RANK_NONE, type);
}

// A factory `name` whose elements pass everything through (identity), standing in for a GPU post-processor.
inline bool register_passthrough(const char* name) {
  GstElementFactory* identity = gst_element_factory_find("identity");
  if (identity == nullptr) return false;
  auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(identity)));
  gst_object_unref(identity);
  if (loaded == nullptr) return false;
  GType type = gst_element_factory_get_element_type(loaded);
  gst_object_unref(loaded);
  return gst_element_register(nullptr, name, GST_RANK_NONE, type);
}

// Removes a factory from this process's registry, as if its plug-in were not installed.
inline void hide_element(const char* name) {
  GstRegistry* registry = gst_registry_get();
  if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
    gst_registry_remove_feature(registry, feature);
    gst_object_unref(feature);
  }
}

}  // namespace zorvane::testing
