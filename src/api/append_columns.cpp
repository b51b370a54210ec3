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

namespace {

// Where the walk's columns go: `ops`, `read_pos` and the read line's bytes
// (`read_bytes`, when the line is short and is placed column by column) for
// the read's side, `ref_pos` for the reference's.
struct ColumnsOut {
  std::uint8_t* ops = nullptr;
  std::int32_t* read_pos = nullptr;
  char* read_bytes = nullptr;
  std::int64_t* ref_pos = nullptr;
};

// The columns of a layout of `width` columns, walked from the CIGAR's
// operations: one walk, for either side or both, so that they cannot
// disagree.
template <bool kRead, bool kRef>
void walk_columns(std::string_view cigar, std::int64_t start, bool seq_absent,
                  std::string_view read, std::size_t width, const ColumnsOut& out) {
  std::size_t column = 0;
  std::size_t read_at = 0;   // the next byte of the read line
  std::int32_t base_at = 0;  // the walk's read_pos
  std::int64_t reference = start;
  for_each_operation(cigar, [&](std::int32_t count, char op) {
    if (column == width) return false;
    // Only the hard clips that the walk skips are met here.
    if (op == 'H') return true;
    const OpCode code = op_code(op);
    const Operation& o = kOperations[code];
    if (count <= 0) {
      // One column without a read character or a reference base; it moves
      // read_pos all the same.
      if constexpr (kRead) {
        out.ops[column] = code;
        out.read_pos[column] = -1;
      }
      if constexpr (kRef) out.ref_pos[column] = -1;
      ++column;
      if (o.advances) ++base_at;
      return true;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(count), width - column);
    if constexpr (kRead) {
      std::memset(out.ops + column, code, n);
      if (o.advances && !seq_absent) {
        for (std::size_t i = 0; i < n; ++i)
          out.read_pos[column + i] = base_at + static_cast<std::int32_t>(i);
      } else {
        std::fill_n(out.read_pos + column, n, -1);
      }
      if (out.read_bytes != nullptr) {
        // Each of these columns has one read character.
        const std::size_t k = read_at < read.size() ? std::min(n, read.size() - read_at) : 0;
        std::memcpy(out.read_bytes + column, read.data() + read_at, k);
        read_at += n;
      }
    }
    if (o.advances) base_at += static_cast<std::int32_t>(n);
    if constexpr (kRef) {
      if (takes_reference(code) && start >= 0) {
        for (std::size_t i = 0; i < n; ++i)
          out.ref_pos[column + i] = reference + static_cast<std::int64_t>(i);
      } else {
        std::fill_n(out.ref_pos + column, n, -1);
      }
      if (takes_reference(code)) reference += static_cast<std::int64_t>(n);
    }
    column += n;
    return true;
  });
  // Columns the CIGAR did not reach: none in a completed layout.
  if constexpr (kRead) {
    std::fill(out.ops + column, out.ops + width, kOpOther);
    std::fill(out.read_pos + column, out.read_pos + width, -1);
  }
  if constexpr (kRef) std::fill(out.ref_pos + column, out.ref_pos + width, -1);
}

}  // namespace

void ref_positions(std::string_view cigar, std::int64_t start, std::span<std::int64_t> out) {
  walk_columns<false, true>(cigar, start, false, {}, out.size(), {.ref_pos = out.data()});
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
  // The read line has a character in every column but those of operations
  // of length 0, which are rare: it is taken whole unless it is short.
  const bool read_whole = read.size() >= width;
  if (read_whole) {
    out.read.append(read.substr(0, width));
  } else {
    out.read.append(width, Columns::kNoByte);
  }
  ColumnsOut to{.ops = out.ops.data() + base,
                .read_pos = out.read_pos.data() + base,
                .read_bytes = read_whole ? nullptr : out.read.data() + base};
  if (with_ref_pos) {
    out.ref_pos.resize(base + width);
    to.ref_pos = out.ref_pos.data() + base;
    walk_columns<true, true>(cigar, start, seq_absent, read, width, to);
  } else {
    walk_columns<true, false>(cigar, start, seq_absent, read, width, to);
  }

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
