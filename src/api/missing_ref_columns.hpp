#pragma once

#include <cstdint>
#include <vector>

#include "input/record.hpp"

namespace corvane {

// The columns of `record`'s layout in which its reference line gets no
// byte (an MD number token of 0 current in a column that takes one), in
// order: found by the column walk, for the few records whose reference
// line is shorter than their match line.
void missing_ref_columns(const Record& record, std::vector<std::uint32_t>& missing);

}  // namespace corvane
