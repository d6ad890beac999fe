#pragma once
// A value behind a read-write lock: many readers or one writer at a time.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zorvane::renderer {

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  class WriteGuard {
   public:
    explicit WriteGuard(RwLock& lock) : lock_(lock.mutex_), value_(&lock.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  class ReadGuard {
   public:
    explicit ReadGuard(const RwLock& lock) : lock_(lock.mutex_), value_(&lock.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  WriteGuard write() { return WriteGuard(*this); }
  ReadGuard read() const { return ReadGuard(*this); }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace zorvane::renderer
