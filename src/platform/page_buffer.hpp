// An owned, zero-filled array of trivially copyable values, taken from the
// platform's page allocator (the read buffer is one), so running out of
// memory for it ends the run the way every allocation does: the
// out-of-memory line, then an abort.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "platform.hpp"

namespace tailseek {

template <typename T>
class PageBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PageBuffer() = default;

  // `count` zero values, or the out-of-memory line and an abort.
  static PageBuffer allocate(Platform& platform, std::size_t count) {
    PageBuffer buffer;
    buffer.platform_ = &platform;
    buffer.size_ = count;
    if (count == 0) return buffer;
    buffer.data_ = reinterpret_cast<T*>(platform.allocate_zeroed(count * sizeof(T)));
    if (buffer.data_ == nullptr) abort_for_lack_of_memory(platform, count * sizeof(T));
    return buffer;
  }

  PageBuffer(PageBuffer&& other) noexcept
      : platform_(other.platform_),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      free();
      platform_ = other.platform_;
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { free(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void free() {
    if (data_ != nullptr)
      platform_->release(reinterpret_cast<std::byte*>(data_), size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }

  Platform* platform_ = nullptr;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tailseek
