// One record as the record loop sees it, whichever reader made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "io/jobs.hpp"
#include "text/bytes.hpp"

namespace corvane {

struct Record {
  // QNAME to TLEN joined by single tabs; for a line of fewer than eleven
  // fields, all of its fields.
  std::string_view head;
  std::string_view seq, cigar, md;
  // kPadding readable bytes (their values unspecified) follow `seq` and `md`
  // in memory, so that the layout may copy them in fixed-size blocks that
  // run past their ends: true for every reader's records.
  bool padded = false;
  // The CIGAR's operations as BAM stores them (count << 4 | the place of
  // the operation in "MIDNSHP=X"), when the reader had them as numbers;
  // empty otherwise. `cigar` is their text all the same.
  std::span<const std::uint32_t> ops;
  // Bytes of the record as text: its lines may hold that much before a long
  // block is laid out one line at a time.
  std::size_t size = 0;
  // False for a line of fewer than eleven fields, which has only `head`.
  bool complete = true;
};

class TextReader;

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The text reader behind this source, if that is what it is: its records
  // can then be taken without a virtual call each.
  virtual TextReader* text_reader() { return nullptr; }
  // The next record, valid until the next call; false at the end of the
  // input. Throws InputError.
  virtual bool next(Record& record) = 0;
  // False when next() may wait for input without telling an InputWait
  // first, so that a loop that holds records must write them now.
  virtual bool ready() { return false; }
  // Jobs on the threads that decompress the input, taking up to `queue` at
  // once; null when it has none.
  virtual std::unique_ptr<Jobs> jobs(int queue) {
    (void)queue;
    return nullptr;
  }
};

}  // namespace corvane
