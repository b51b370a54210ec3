// Records copied out of the reader that made them, to be laid out later or
// on another thread: each text is followed by kPadding bytes, as the layout
// may read past the ends of SEQ and MD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/record.hpp"

namespace corvane {

class RecordCopies {
 public:
  // Copies `record`, with its column_bound(), so that no thread works it out
  // again; the bytes copied.
  std::size_t add(const Record& record, std::size_t bound);
  // The i-th record, valid until the next add() or clear().
  Record record(std::size_t i) const;
  std::size_t bound(std::size_t i) const { return entries_[i].bound; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Empties it; storage of more than `kept` bytes is given back.
  void clear(std::size_t kept);

 private:
  struct Entry {
    std::size_t head, seq, cigar, md, ops;
    std::uint32_t head_size, seq_size, cigar_size, md_size, ops_size;
    std::size_t size, bound;
    bool complete, padded;
  };
  std::size_t add(std::string_view text);

  std::string bytes_;
  std::vector<std::uint32_t> ops_;
  std::vector<Entry> entries_;
};

}  // namespace corvane
