// Test stand-in for the V4L2 camera source, built as a GStreamer plug-in that a test registry loads in place of
// the real one: a bin named "v4l2src" with a "device" property, around a live test pattern that is JPEG-encoded
// when the element after it asks for JPEG. A device path that does not exist fails the change to READY, with an
// error on the bus as the real element gives, or without a word when ZORVANE_FAKE_V4L2_SILENT is "1" (a driver
// that just refuses). Its type carries the number of live instances as qdata "zorvane-fake-v4l2-alive" (a gint
// pointer), so a test can see that a pipeline left nothing behind. ZORVANE_FAKE_V4L2_PATTERN names another test
// pattern of videotestsrc ("white", "red", …) for a camera whose picture a test recognises.
#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FakeV4l2Src {
  GstBin parent;
  gchar* device;
  GstPad* src;
  gboolean built;
};

struct FakeV4l2SrcClass {
  GstBinClass parent_class;
};

enum : guint { kDevice = 1 };

GType fake_v4l2src_get_type();
#define FAKE_V4L2SRC(obj) (reinterpret_cast<FakeV4l2Src*>(obj))

G_DEFINE_TYPE(FakeV4l2Src, fake_v4l2src, GST_TYPE_BIN)

gint alive = 0;

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw; image/jpeg"));

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = FAKE_V4L2SRC(object);
  if (id != kDevice) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_free(self->device);
  self->device = g_value_dup_string(value);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = FAKE_V4L2SRC(object);
  if (id != kDevice) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_value_set_string(value, self->device);
}

void finalize(GObject* object) {
  g_free(FAKE_V4L2SRC(object)->device);
  g_atomic_int_add(&alive, -1);
  G_OBJECT_CLASS(fake_v4l2src_parent_class)->finalize(object);
}

// The inner chain, once the neighbour's caps are known: JPEG when it takes only JPEG.
bool build_inner(FakeV4l2Src* self) {
  if (self->built) return true;
  GstCaps* wanted = gst_pad_peer_query_caps(self->src, nullptr);
  GstCaps* jpeg = gst_caps_from_string("image/jpeg");
  GstCaps* raw = gst_caps_from_string("video/x-raw");
  const bool as_jpeg = wanted != nullptr && !gst_caps_is_any(wanted) && gst_caps_can_intersect(wanted, jpeg) &&
                       !gst_caps_can_intersect(wanted, raw);
  gst_caps_unref(jpeg);
  gst_caps_unref(raw);
  if (wanted != nullptr) gst_caps_unref(wanted);
  // JPEG holds full-range samples, as a camera's are: made from RGB, not from the test source's limited-range YUV.
  const char* chain = as_jpeg ? "videotestsrc name=pattern is-live=true pattern=ball ! video/x-raw,format=RGB ! "
                                "videoconvert ! jpegenc"
                              : "videotestsrc name=pattern is-live=true pattern=ball";
  GstElement* inner = gst_parse_bin_from_description(chain, TRUE, nullptr);
  if (inner == nullptr) return false;
  if (const char* pattern = std::getenv("ZORVANE_FAKE_V4L2_PATTERN"); pattern != nullptr) {
    GstElement* source = gst_bin_get_by_name(GST_BIN(inner), "pattern");
    gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern);
    gst_object_unref(source);
  }
  gst_bin_add(GST_BIN(self), inner);
  GstPad* inner_src = gst_element_get_static_pad(inner, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(self->src), inner_src);
  gst_object_unref(inner_src);
  self->built = TRUE;
  return true;
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = FAKE_V4L2SRC(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    const char* device = self->device != nullptr ? self->device : "/dev/video0";
    if (::access(device, F_OK) != 0) {
      const char* silent = std::getenv("ZORVANE_FAKE_V4L2_SILENT");
      if (silent == nullptr || std::strcmp(silent, "1") != 0)
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("Cannot identify device '%s'.", device), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    if (!build_inner(self)) return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(fake_v4l2src_parent_class)->change_state(element, transition);
}

void fake_v4l2src_class_init(FakeV4l2SrcClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  g_object_class_install_property(
      object_class, kDevice,
      g_param_spec_string("device", "Device", "Device location", "/dev/video0",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Fake Video4Linux2 source", "Source/Video",
                                        "Test stand-in for a camera", "tests");
  element_class->change_state = change_state;
  g_type_set_qdata(G_TYPE_FROM_CLASS(klass), g_quark_from_static_string("zorvane-fake-v4l2-alive"), &alive);
}

void fake_v4l2src_init(FakeV4l2Src* self) {
  self->device = g_strdup("/dev/video0");
  self->built = FALSE;
  g_atomic_int_inc(&alive);
  GstPadTemplate* templ = gst_static_pad_template_get(&src_template);
  self->src = gst_ghost_pad_new_no_target_from_template("src", templ);
  gst_object_unref(templ);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "v4l2src", GST_RANK_PRIMARY, fake_v4l2src_get_type());
}

}  // namespace

#define PACKAGE "zorvane-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zorvanefakev4l2, "Fake V4L2 camera source for tests",
                  plugin_init, "1.0", "LGPL", "zorvane-tests", "https://zorvane.invalid/")
