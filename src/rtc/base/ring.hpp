#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zorvane::rtc {

// A FIFO in one array that doubles when full: push at the back, pop at the front, index from the front. Unlike
// std::deque, which allocates and frees a block every few entries of a large type, a queue that keeps about the
// same length (a send buffer, the event queue) allocates nothing once it has grown to that length.
template <class T>
class Ring {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  T& operator[](std::size_t i) { return *slot(i); }
  const T& operator[](std::size_t i) const { return *slots_[(head_ + i) & (slots_.size() - 1)]; }
  T& front() { return *slots_[head_]; }
  const T& front() const { return *slots_[head_]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T value) { emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == slots_.size()) grow();
    return slot(size_++).emplace(std::forward<Args>(args)...);
  }
  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }
  void clear() {
    while (!empty())
      pop_front();
  }

 private:
  void grow() {
    // Powers of two, so an index wraps with a mask.
    std::vector<std::optional<T>> bigger(std::max<std::size_t>(8, slots_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i)
      bigger[i] = std::move(slot(i));
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::optional<T>& slot(std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }

  std::vector<std::optional<T>> slots_;  // engaged from head_ for size_
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zorvane::rtc
