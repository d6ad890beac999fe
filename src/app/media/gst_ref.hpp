#pragma once
#include <gst/gst.h>

#include <utility>

// Owning references to GStreamer objects, so that every early return of a pipeline build releases what it held.
namespace zorvane::media {

// One reference to a GstObject (an element, pad, bus, clock); copies take further references.
template <class T>
class GstRef {
 public:
  GstRef() = default;
  // Takes over a reference the caller owns (what a `_get_`/`_make` call returned).
  static GstRef adopt(T* object) { return GstRef(object); }
  // Takes a new reference of an object the caller only borrows.
  static GstRef share(T* object) {
    if (object != nullptr) gst_object_ref(object);
    return GstRef(object);
  }
  GstRef(const GstRef& other) : object_(other.object_) {
    if (object_ != nullptr) gst_object_ref(object_);
  }
  GstRef(GstRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GstRef& operator=(GstRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GstRef() {
    if (object_ != nullptr) gst_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference up to the caller.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit GstRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// One reference to a GstMiniObject (caps, buffer, sample, message); copies take further references.
template <class T>
class MiniRef {
 public:
  MiniRef() = default;
  static MiniRef adopt(T* object) { return MiniRef(object); }
  static MiniRef share(T* object) {
    if (object != nullptr) gst_mini_object_ref(GST_MINI_OBJECT_CAST(object));
    return MiniRef(object);
  }
  MiniRef(const MiniRef& other) : object_(other.object_) {
    if (object_ != nullptr) gst_mini_object_ref(GST_MINI_OBJECT_CAST(object_));
  }
  MiniRef(MiniRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  MiniRef& operator=(MiniRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~MiniRef() {
    if (object_ != nullptr) gst_mini_object_unref(GST_MINI_OBJECT_CAST(object_));
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit MiniRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A pipeline this side owns: dropping it sets the pipeline to NULL before the last reference goes, so no
// streaming thread outlives what it feeds.
class OwnedPipeline {
 public:
  OwnedPipeline() = default;
  explicit OwnedPipeline(GstRef<GstElement> pipeline) : pipeline_(std::move(pipeline)) {}
  OwnedPipeline(OwnedPipeline&&) noexcept = default;
  OwnedPipeline& operator=(OwnedPipeline&& other) noexcept {
    if (this != &other) {
      stop();
      pipeline_ = std::move(other.pipeline_);
    }
    return *this;
  }
  ~OwnedPipeline() { stop(); }

  GstElement* get() const { return pipeline_.get(); }
  explicit operator bool() const { return static_cast<bool>(pipeline_); }
  // Hands the pipeline over as it is, for an owner that stops it itself.
  GstRef<GstElement> release() { return std::move(pipeline_); }

 private:
  void stop() {
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    pipeline_ = {};
  }
  GstRef<GstElement> pipeline_;
};

}  // namespace zorvane::media
