// Room claimed in the three lines at once, for the walks that write their
// columns in place instead of appending them.
#pragma once

#include <cstddef>

#include "input/record.hpp"
#include "layout/line.hpp"
#include "text/bytes.hpp"

namespace corvane {

// Whether the walks may move whole blocks: the record's texts are padded,
// and the lines can give kPadding bytes of room beyond `columns` columns
// (the lines of a short block built in the output buffer cannot).
inline bool can_pad(const Record& record, const Lines& lines, std::size_t columns) {
  return record.padded && lines.match.can_claim(columns + kPadding);
}

// Room for `columns` more columns in each line, written in place and then
// counted with commit(). With kPadded, kPadding bytes more, so that copy()
// and fill() move whole blocks, past the end where that is quicker than
// branching on sizes that change with every operation.
template <bool kPadded>
class Room {
 public:
  Room(Lines lines, std::size_t columns) : lines_(lines) {
    const std::size_t n = columns + (kPadded ? kPadding : 0);
    read = lines.read.claim(n);
    if (read == nullptr) return;
    match = lines.match.claim(n);
    if (match == nullptr) return;
    ref = lines.ref.claim(n);
  }
  // False when a line could not give the room: nothing may be written.
  bool ready() const { return ref != nullptr; }

  // Counts `columns` columns written in each line.
  void commit(std::size_t columns) {
    lines_.read.commit(columns);
    lines_.match.commit(columns);
    lines_.ref.commit(columns);
  }

  static void copy(char* to, const char* from, std::size_t n) {
    if constexpr (kPadded) {
      copy_blocks(to, from, n);
    } else {
      copy_bytes(to, from, n);
    }
  }
  static void fill(char* to, char c, std::size_t n) {
    if constexpr (kPadded) {
      fill_blocks(to, c, n);
    } else {
      fill_bytes(to, c, n);
    }
  }

  // Where the room of each line starts.
  char* read = nullptr;
  char* match = nullptr;
  char* ref = nullptr;

 private:
  Lines lines_;
};

}  // namespace corvane
