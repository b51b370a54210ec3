#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The columns the walk lays out for a SEQ of `bases` bases and this CIGAR,
// from the CIGAR's lengths alone: exact for a record that completes, and
// never fewer for one that does not (its hard clips taken as skipped, its
// deletions as laid out with MD).
std::uint64_t count_columns(std::string_view cigar, std::size_t bases);

// What is said of a layout over the cap: the words of the report and of
// lay_out()'s error alike.
inline std::string too_many_columns(std::uint64_t columns, std::size_t cap) {
  return "the layout has " + std::to_string(columns) + " columns, more than the cap of " +
         std::to_string(cap) + " (max_columns)";
}

}  // namespace corvane
