/*
 * Splits a block's text without copying: its head line into nine tab-separated fields, and the
 * whole text into the offsets where its first four lines end. The fields and offsets are views and
 * positions into the caller's text.
 */
#include "api/block_text.hpp"

#include <algorithm>
#include <cstring>

namespace corvane {

std::array<std::string_view, 9> head_fields(std::string_view head) {
  // One pass over bytes: the fields are short, and a search call apiece
  // would cost more than it scans.
  std::array<std::string_view, 9> fields;
  std::size_t field = 0;
  std::size_t begin = 0;
  // Stops once eight fields are cut, so the ninth takes the rest, tabs included; "a\tb" gives "a"
  // and "b", with the other seven empty.
  for (std::size_t i = 0; i < head.size() && field + 1 < fields.size(); ++i) {
    if (head[i] != '\t') continue;
    fields[field++] = head.substr(begin, i - begin);
    begin = i + 1;
  }
  fields[field] = head.substr(std::min(begin, head.size()));
  return fields;
}

std::array<std::size_t, 4> line_ends(std::string_view text) {
  std::array<std::size_t, 4> ends{};
  const char* const start = text.data();
  const char* const end = start + text.size();
  const char* at = start;
  // Each end is a line feed's offset or the text's size; after the text runs out the rest repeat
  // the size, so "h\nr" gives {1, 3, 3, 3}.
  for (std::size_t& line_end : ends) {
    const void* nl = at < end ? std::memchr(at, '\n', static_cast<std::size_t>(end - at)) : nullptr;
    const char* stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    line_end = static_cast<std::size_t>(stop - start);
    at = stop < end ? stop + 1 : end;
  }
  return ends;
}

}  // namespace corvane
