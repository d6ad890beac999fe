// Test stand-in for the PipeWire video source, built as a GStreamer plug-in that a test registry loads in place of
// the real one: a bin named "pipewiresrc" with the properties the capture sets on it ("fd", "path",
// "target-object", "do-timestamp", "always-copy"), around a live 640×360 BGRx test pattern at 30 fps, as a screen-cast
// stream comes. The change to READY fails, with an error on the bus as the real element's failed connection gives, when
// "fd" is not an open descriptor: the portal's remote must have been handed over. Its type carries the number of live
// instances as qdata "zorvane-fake-pipewire-alive" (a gint pointer), so a test can see that released captures left
// nothing.
#include <fcntl.h>
#include <gst/gst.h>

namespace {

struct FakePipewireSrc {
  GstBin parent;
  gint fd;
  gchar* path;
  gchar* target_object;
  gboolean do_timestamp;
  gboolean always_copy;
  GstPad* src;
  gboolean built;
};

struct FakePipewireSrcClass {
  GstBinClass parent_class;
};

enum : guint { kFd = 1, kPath, kTargetObject, kDoTimestamp, kAlwaysCopy };

GType fake_pipewiresrc_get_type();
#define FAKE_PIPEWIRESRC(obj) (reinterpret_cast<FakePipewireSrc*>(obj))

G_DEFINE_TYPE(FakePipewireSrc, fake_pipewiresrc, GST_TYPE_BIN)

gint alive = 0;

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = FAKE_PIPEWIRESRC(object);
  switch (id) {
    case kFd:
      self->fd = g_value_get_int(value);
      break;
    case kPath:
      g_free(self->path);
      self->path = g_value_dup_string(value);
      break;
    case kTargetObject:
      g_free(self->target_object);
      self->target_object = g_value_dup_string(value);
      break;
    case kDoTimestamp:
      self->do_timestamp = g_value_get_boolean(value);
      break;
    case kAlwaysCopy:
      self->always_copy = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = FAKE_PIPEWIRESRC(object);
  switch (id) {
    case kFd:
      g_value_set_int(value, self->fd);
      break;
    case kPath:
      g_value_set_string(value, self->path);
      break;
    case kTargetObject:
      g_value_set_string(value, self->target_object);
      break;
    case kDoTimestamp:
      g_value_set_boolean(value, self->do_timestamp);
      break;
    case kAlwaysCopy:
      g_value_set_boolean(value, self->always_copy);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  auto* self = FAKE_PIPEWIRESRC(object);
  g_free(self->path);
  g_free(self->target_object);
  g_atomic_int_add(&alive, -1);
  G_OBJECT_CLASS(fake_pipewiresrc_parent_class)->finalize(object);
}

bool build_inner(FakePipewireSrc* self) {
  if (self->built) return true;
  GstElement* inner = gst_parse_bin_from_description(
      "videotestsrc is-live=true pattern=ball ! capsfilter "
      "caps=video/x-raw,format=BGRx,width=640,height=360,framerate=30/1",
      TRUE, nullptr);
  if (inner == nullptr) return false;
  gst_bin_add(GST_BIN(self), inner);
  GstPad* inner_src = gst_element_get_static_pad(inner, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(self->src), inner_src);
  gst_object_unref(inner_src);
  self->built = TRUE;
  return true;
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = FAKE_PIPEWIRESRC(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (self->fd < 0 || fcntl(self->fd, F_GETFD) == -1) {
      GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("failed to connect"), ("fd %d is not open", self->fd));
      return GST_STATE_CHANGE_FAILURE;
    }
    if (!build_inner(self)) return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(fake_pipewiresrc_parent_class)->change_state(element, transition);
}

GParamFlags read_write() {
  return static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
}

void fake_pipewiresrc_class_init(FakePipewireSrcClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  g_object_class_install_property(
      object_class, kFd, g_param_spec_int("fd", "Fd", "The fd to connect with", -1, G_MAXINT, -1, read_write()));
  g_object_class_install_property(
      object_class, kPath, g_param_spec_string("path", "Path", "The source path to connect to", nullptr, read_write()));
  g_object_class_install_property(object_class, kTargetObject,
                                  g_param_spec_string("target-object", "Target object",
                                                      "The source name/serial to connect to", nullptr, read_write()));
  g_object_class_install_property(object_class, kDoTimestamp,
                                  g_param_spec_boolean("do-timestamp", "Do timestamp",
                                                       "Apply current stream time to buffers", FALSE, read_write()));
  g_object_class_install_property(
      object_class, kAlwaysCopy,
      g_param_spec_boolean("always-copy", "Always copy", "Always copy the buffer and data", FALSE, read_write()));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Fake PipeWire source", "Source/Video",
                                        "Test stand-in for a screen-cast stream", "tests");
  element_class->change_state = change_state;
  g_type_set_qdata(G_TYPE_FROM_CLASS(klass), g_quark_from_static_string("zorvane-fake-pipewire-alive"), &alive);
}

void fake_pipewiresrc_init(FakePipewireSrc* self) {
  self->fd = -1;
  self->path = nullptr;
  self->target_object = nullptr;
  self->do_timestamp = FALSE;
  self->always_copy = FALSE;
  self->built = FALSE;
  g_atomic_int_inc(&alive);
  GstPadTemplate* templ = gst_static_pad_template_get(&src_template);
  self->src = gst_ghost_pad_new_no_target_from_template("src", templ);
  gst_object_unref(templ);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "pipewiresrc", GST_RANK_PRIMARY, fake_pipewiresrc_get_type());
}

}  // namespace

#define PACKAGE "zorvane-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zorvanefakepipewire, "Fake PipeWire source for tests",
                  plugin_init, "1.0", "LGPL", "zorvane-tests", "https://zorvane.invalid/")
