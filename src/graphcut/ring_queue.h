// A first-in first-out queue of site indices over a fixed array, for searches and max-flow
// methods in which every site is queued at most once at a time, so the array never overflows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "large_memory.h"

namespace tovrel {

class RingQueue {
 public:
  // Room for `capacity` sites; drops what was queued. May throw std::bad_alloc.
  void Reserve(std::size_t capacity) {
    owned_.assign(capacity, 0);
    Attach(owned_.data(), capacity);
  }
  // Queues in `capacity` entries of another's array instead, which must outlive this use and
  // not be written to meanwhile; drops what was queued and any array of its own.
  void Attach(int32_t* slots, std::size_t capacity) {
    if (slots != owned_.data()) LargeVector<int32_t>().swap(owned_);
    slots_ = slots;
    capacity_ = capacity;
    Clear();
  }
  void Clear() { head_ = size_ = 0; }
  bool Empty() const { return size_ == 0; }
  std::size_t Size() const { return size_; }

  void Push(int32_t site) {
    std::size_t slot = head_ + size_;
    if (slot >= capacity_) slot -= capacity_;
    slots_[slot] = site;
    ++size_;
  }
  int32_t Pop() {
    const int32_t site = slots_[head_];
    if (++head_ == capacity_) head_ = 0;
    --size_;
    return site;
  }

  // The site `ahead` places behind the front; only while Size() > ahead.
  int32_t Peek(std::size_t ahead) const {
    std::size_t slot = head_ + ahead;
    if (slot >= capacity_) slot -= capacity_;
    return slots_[slot];
  }

  // The array itself, for use as scratch while the queue is empty. Assign(count) then makes its
  // first `count` entries the queue, in order.
  int32_t* Data() { return slots_; }
  void Assign(std::size_t count) {
    head_ = 0;
    size_ = count;
  }

 private:
  LargeVector<int32_t> owned_;
  int32_t* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tovrel
