// What Records hold: copies of the records read, and what their layout
// needs of the reader that read them.
#pragma once

#include <cstddef>

#include "corvane/corvane.hpp"
#include "input/record_copies.hpp"

namespace corvane {

struct Records::Data {
  RecordCopies copies;
  std::size_t columns = 0;     // column_bound() of the complete ones, summed
  std::size_t head_bytes = 0;  // their heads' bytes, summed
  std::size_t max_columns = kDefaultMaxColumns;
};

}  // namespace corvane
