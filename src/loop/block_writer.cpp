#include "loop/block_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "layout/lay_out.hpp"
#include "loop/report.hpp"

namespace corvane {
namespace {

// Chunk size of a line that is spilling.
constexpr std::size_t kSpillChunk = std::size_t{1} << 18;
// Blocks up to this many columns are built in the output buffer.
constexpr std::size_t kInPlaceColumns = std::size_t{1} << 15;
// Blocks of more columns than this get kPadding bytes of room to spare after
// each line, for the walks' fixed-size copies; the lines close up before
// they are written. Short blocks, with few runs to gain on, are spared the
// move.
constexpr std::size_t kPaddedColumns = 1024;

}  // namespace

inline Outcome BlockWriter::lay_out(const Record& record) {
  const Lines lines{read_line_, match_line_, ref_line_};
  if (options_.walk != nullptr) [[unlikely]]
    return options_.walk(record, lines, columns_);
  return corvane::lay_out(record, lines, columns_);
}

Verdict BlockWriter::write(const Record& record) {
  if (const std::string_view why = refusal(record); !why.empty()) return {false, why, false};
  return write_block(record, column_bound(record));
}

Verdict BlockWriter::write(const Record& record, std::size_t bound) {
  if (const std::string_view why = refusal(record); !why.empty()) return {false, why, false};
  return write_block(record, bound);
}

Verdict BlockWriter::write_block(const Record& record, std::size_t bound) {
  const std::string_view text = record.head;

  // Short blocks are built where they will be written: the head, then each
  // line in room for as many columns as the CIGAR can make. Longer ones are
  // built in the lines' own storage.
  const std::size_t cap =
      options_.exact_line_cap ? options_.line_cap : std::max(options_.line_cap, record.size);
  const std::size_t columns = columns_ = bound;
  char* block = nullptr;
  const std::size_t room = columns + (columns > kPaddedColumns ? kPadding : 0);
  if (columns <= std::min(kInPlaceColumns, cap)) {
    block = out_.claim_out(text.size() + 3 * room + 4);
  }
  if (block != nullptr) {
    char* at = block + text.size() + 1;
    read_line_.reset_into(at, room, cap);
    match_line_.reset_into(at + room + 1, room, cap);
    ref_line_.reset_into(at + 2 * (room + 1), room, cap);
  } else {
    read_line_.reset(cap);
    match_line_.reset(cap);
    ref_line_.reset(cap);
  }

  const Outcome outcome = lay_out(record);
  if (outcome != Outcome::completed) {
    const OutcomeInfo& end = info(outcome);
    return {false, end.message, end.ends_run};
  }
  if (block != nullptr && read_line_.in_place() && match_line_.in_place() && ref_line_.in_place()) {
    std::memcpy(block, text.data(), text.size());
    char* end = block + text.size();
    *end++ = '\n';
    for (const Line* l : {&read_line_, &match_line_, &ref_line_}) {
      // A line shorter than its room moves up to close the gap.
      if (end != l->held().data()) std::memmove(end, l->held().data(), l->held().size());
      end += l->held().size();
      *end++ = '\n';
    }
    out_.commit_out(static_cast<std::size_t>(end - block));
    return {true, {}, false};
  }
  write_lines(record, cap);
  return {true, {}, false};
}

void BlockWriter::write_lines(const Record& record, std::size_t cap) {
  // Lines are never longer than the match line, which has one byte a column.
  if (match_line_.size() > options_.most_columns) {
    throw std::length_error("a block of more than " + std::to_string(options_.most_columns) +
                            " columns");
  }
  out_.line_to_out(record.head);
  Line* lines[] = {&read_line_, &match_line_, &ref_line_};
  if (!read_line_.spilled() && !match_line_.spilled() && !ref_line_.spilled()) {
    for (Line* l : lines) out_.line_to_out(l->held());
    return;
  }
  // Too long to hold: walk the record again once per line, that line going
  // straight to standard output. The walk depends on nothing but the record,
  // so every pass takes the same columns.
  const std::size_t chunk = std::min(kSpillChunk, cap);
  for (Line* shown : lines) {
    for (Line* l : lines) {
      if (l == shown) {
        l->reset(chunk, &out_);
      } else {
        l->reset(chunk);
      }
    }
    lay_out(record);
    shown->drain();
    out_.to_out("\n");
  }
}

}  // namespace corvane
