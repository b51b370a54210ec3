// A laid-out record's columns as arrays, from its CIGAR text and its lines:
// the walk's columns follow from the CIGAR's operations alone, the number
// of them from the match line.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "api/cigar_operations.hpp"
#include "corvane/corvane.hpp"

namespace corvane {

void Columns::clear() {
  ops.clear();
  read_pos.clear();
  ref_pos.clear();
  read.clear();
  match.clear();
  ref.clear();
}

namespace detail {

std::int64_t reference_start(std::string_view pos) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(pos.data(), pos.data() + pos.size(), value);
  if (error != std::errc() || end != pos.data() + pos.size() || value < 1) return -1;
  return value - 1;
}

void ref_positions(std::string_view cigar, std::int64_t start, std::span<std::int64_t> out) {
  const std::size_t width = out.size();
  std::size_t column = 0;
  std::int64_t reference = start;
  for_each_operation(cigar, [&](std::int32_t count, char op) {
    if (column == width) return false;
    if (op == 'H') return true;
    const bool takes = takes_reference(op_code(op));
    if (count <= 0) {
      out[column++] = -1;  // one column, which takes no reference base
      return true;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(count), width - column);
    if (takes && start >= 0) {
      for (std::size_t i = 0; i < n; ++i)
        out[column + i] = reference + static_cast<std::int64_t>(i);
    } else {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(column), n, -1);
    }
    if (takes) reference += static_cast<std::int64_t>(n);
    column += n;
    return true;
  });
  // Columns the CIGAR did not reach: none in a completed layout.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(column), out.end(), -1);
}

void append_columns(std::string_view cigar, std::int64_t start, bool seq_absent,
                    std::string_view read, std::string_view match, std::string_view ref,
                    std::span<const std::uint32_t> ref_missing, Columns& out, bool with_ref_pos) {
  const std::size_t width = match.size();
  const std::size_t base = out.ops.size();
  // Every element below is written once: the arrays grow unwritten.
  out.ops.resize(base + width);
  out.read_pos.resize(base + width);
  out.match.append(match);
  std::uint8_t* const ops = out.ops.data() + base;
  std::int32_t* const read_pos = out.read_pos.data() + base;
  if (with_ref_pos) {
    out.ref_pos.resize(base + width);
    ref_positions(cigar, start, std::span(out.ref_pos).subspan(base));
  }
  // The read line has a character in every column but those of operations
  // of length 0, which are rare: it is taken whole unless it is short.
  const bool read_whole = read.size() >= width;
  if (read_whole) {
    out.read.append(read.substr(0, width));
  } else {
    out.read.append(width, Columns::kNoByte);
  }
  char* const read_bytes = out.read.data() + base;

  std::size_t column = 0;
  std::size_t read_at = 0;   // the next byte of the read line
  std::int32_t base_at = 0;  // the walk's read_pos
  for_each_operation(cigar, [&](std::int32_t count, char op) {
    if (column == width) return false;
    // Only the hard clips that the walk skips are met here.
    if (op == 'H') return true;
    const OpCode code = op_code(op);
    const Operation& o = kOperations[code];
    if (count <= 0) {
      // One column without a read character; it moves read_pos all the same.
      ops[column] = code;
      read_pos[column] = -1;
      ++column;
      if (o.advances) ++base_at;
      return true;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(count), width - column);
    std::memset(ops + column, code, n);
    if (o.advances && !seq_absent) {
      for (std::size_t i = 0; i < n; ++i)
        read_pos[column + i] = base_at + static_cast<std::int32_t>(i);
    } else {
      std::fill_n(read_pos + column, n, -1);
    }
    if (o.advances) base_at += static_cast<std::int32_t>(n);
    if (!read_whole) {
      // Each of these columns has one read character.
      const std::size_t k = read_at < read.size() ? std::min(n, read.size() - read_at) : 0;
      std::memcpy(read_bytes + column, read.data() + read_at, k);
      read_at += n;
    }
    column += n;
    return true;
  });
  // Columns the CIGAR did not reach: none in a completed layout.
  std::fill(ops + column, ops + width, kOpOther);
  std::fill(read_pos + column, read_pos + width, -1);

  if (ref_missing.empty()) {
    const std::size_t k = std::min(ref.size(), width);
    out.ref.append(ref.substr(0, k)).append(width - k, Columns::kNoByte);
    return;
  }
  out.ref.append(width, Columns::kNoByte);
  char* const ref_bytes = out.ref.data() + base;
  std::size_t at = 0;
  auto missing = ref_missing.begin();
  for (std::size_t c = 0; c < width && at < ref.size(); ++c) {
    if (missing != ref_missing.end() && *missing == c) {
      ++missing;
      continue;
    }
    ref_bytes[c] = ref[at++];
  }
}

}  // namespace detail
}  // namespace corvane
