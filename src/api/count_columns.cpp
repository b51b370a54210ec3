#include "api/count_columns.hpp"

#include <algorithm>

#include "api/cigar_operations.hpp"

namespace corvane {

ColumnCount count_columns(std::string_view cigar, std::size_t bases, bool has_md) {
  std::uint64_t columns = 0;
  std::uint64_t left = bases;
  for_each_operation(cigar, [&](std::int32_t count, char op) {
    if (left == 0) return false;
    // Without MD text the walk is left at a hard clip, and at a deletion's
    // first column, which gets no match character.
    if (!has_md && (op == 'H' || op == 'D')) return false;
    if (op == 'H') return true;
    const Operation& o = operation(op);
    if (count <= 0) {
      // One column without a read character; the walk reads on after it.
      ++columns;
      if (o.advances) --left;
      return true;
    }
    // The walk ends in the first column of an operation it refuses.
    if (!o.supported) return false;
    const auto n = static_cast<std::uint64_t>(count);
    if (o.advances) {
      const std::uint64_t placed = std::min(n, left);
      columns += placed;
      left -= placed;
    } else {
      columns += n;
    }
    return true;
  });
  return {columns, left == 0};
}

}  // namespace corvane
