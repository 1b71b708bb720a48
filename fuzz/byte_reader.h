// Reads a fuzzer's input front to back. Past the end every read yields zero bytes, so any input,
// even an empty one, decodes to some problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tovrel::fuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }

  // Little-endian.
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  uint16_t U16() {
    const auto low = static_cast<uint16_t>(Byte());
    return static_cast<uint16_t>(low | static_cast<uint16_t>(Byte() << 8));
  }
  int32_t I32() {
    const uint32_t bits = U32();
    int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Stops the run so that libFuzzer records the input; `what` names the broken property.
[[noreturn]] inline void Finding(const char* what) {
  std::fputs("fuzz finding: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

}  // namespace tovrel::fuzz
