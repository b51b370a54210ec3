// A block's columns as arrays, made when first asked for.
#include "corvane/corvane.hpp"

namespace corvane {

// Builds the arrays on the first call from the head's CIGAR and position, the three lines and
// ref_missing_, then caches them; code that gives the block new text sets columns_ back to
// nullptr.
const Columns& Block::columns() const {
  if (columns_ == nullptr) {
    auto columns = std::make_shared<Columns>();
    const auto f = fields();
    detail::append_columns(f[5], detail::reference_start(f[3]), seq_absent_, read(), match(), ref(),
                           ref_missing_, *columns);
    columns_ = std::move(columns);
  }
  return *columns_;
}

// Every accessor goes through columns(), so whichever is called first builds the cache.
std::span<const std::uint8_t> Block::ops() const {
  return columns().ops;
}
std::span<const std::int32_t> Block::read_pos() const {
  return columns().read_pos;
}
std::span<const std::int64_t> Block::ref_pos() const {
  return columns().ref_pos;
}
std::span<const char> Block::read_bytes() const {
  return columns().read;
}
std::span<const char> Block::match_bytes() const {
  return columns().match;
}
std::span<const char> Block::ref_bytes() const {
  return columns().ref;
}

}  // namespace corvane
