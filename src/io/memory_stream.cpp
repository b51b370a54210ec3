/*
 * Hands out the front of the view, at most chunk_ bytes per read, and 0 once it is empty.
 */
#include "io/memory_stream.hpp"

#include <algorithm>
#include <cstring>

namespace corvane {

std::size_t MemorySource::read(char* p, std::size_t n) {
  const std::size_t k = std::min({n, chunk_, data_.size()});
  std::memcpy(p, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

}  // namespace corvane
