// A block's text taken apart: the fields of its head, the ends of its lines.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane {

// The nine fields of a block's head line (QNAME to TLEN), split at tabs;
// fields past the text's end are empty, and the last holds the rest.
std::array<std::string_view, 9> head_fields(std::string_view head);

// Where each of the four lines of a block's text has its line feed (the
// text's size for a line without one).
std::array<std::size_t, 4> line_ends(std::string_view text);

}  // namespace corvane
