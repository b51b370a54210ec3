#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "text/char_class.hpp"

namespace corvane {

// The white-space-separated tokens of a record line, as views into it. The
// first eleven (QNAME to QUAL) are held one by one; the optional fields after
// them are left as one text, scanned only by isolate_md, so a line with a
// million fields costs no more memory than a line with eleven.
struct Fields {
  static constexpr int kMandatory = 11;
  std::array<std::string_view, kMandatory> mandatory;
  int count = 0;          // tokens in `mandatory`, at most 11
  std::string_view rest;  // the line after mandatory[10]: fields 11 onward
};

// Into `f`, which a reader keeps from line to line: a Fields returned
// would be copied, at every record.
void split_fields(std::string_view line, Fields& f);
// The same, without the wider instructions that split_fields() takes where
// the processor has them: for the tests, which compare the two.
void split_fields_portable(std::string_view line, Fields& f);
inline Fields split_fields(std::string_view line) {
  Fields f;
  split_fields(line, f);
  return f;
}

// The index of the first white-space byte at or after `pos`, or text.size().
std::size_t token_end(std::string_view text, std::size_t pos);

// Whether `text` holds a white-space byte.
inline bool has_space(std::string_view text) {
  return token_end(text, 0) != text.size();
}

}  // namespace corvane
