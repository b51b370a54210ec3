// In-memory ends of a stream, for the tests and the fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/byte_stream.hpp"

namespace corvane {

// `chunk` bounds every read, to exercise lines split across reads.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data, std::size_t chunk = SIZE_MAX)
      : data_(data), chunk_(chunk) {}
  std::size_t read(char* p, std::size_t n) override;
  bool ready() override { return true; }

 private:
  std::string_view data_;
  std::size_t chunk_;
};

class MemorySink : public ByteSink {
 public:
  void write(const char* p, std::size_t n) override { data.append(p, n); }
  std::string data;
};

}  // namespace corvane
