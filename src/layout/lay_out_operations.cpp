// The operation walk: a record as aligners write it, an operation at a time.
//
// For a record whose CIGAR and MD text fit together the way aligners write
// them, the column walk's choices come down to this: an aligned stretch
// (M, =, X) shows the read's bases over bars, with the MD text's mismatches
// written over them; a deletion shows the bases that follow "^" in the MD
// text; every other operation shows fixed characters. So the MD text is
// read only where the CIGAR says what must stand there: numbers and
// letters in an aligned stretch, "^" and letters at a deletion. That makes
// most branches foreseeable; and the work per operation is small, since
// the match line is all bars before it starts, and an operation's bases go
// to the read line as they go to the reference line, in blocks of a fixed
// size. (Copying the read line a stretch at a time, between deletions, took
// a loop whose length no branch foresaw.)
//
// Whatever the column walk would do otherwise (an MD text that runs out, a
// deletion where the MD text has none, a number that runs into one, a hard
// clip inside, an operation of length 0, a count or number of more digits
// than the fast walks read) declines the record, nothing laid out.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "layout/operation.hpp"
#include "layout/room.hpp"
#include "layout/tokens.hpp"
#include "layout/walks.hpp"
#include "text/char_class.hpp"

namespace corvane {
namespace {

// An operation as BAM stores it: count << 4 | code. A count of 0, which the
// walk declines, stands for an operation it cannot read.
using CigarOp = std::uint32_t;

// The operations of a CIGAR text, read as the walk needs them.
class TextOps {
 public:
  explicit TextOps(std::string_view cigar) : p_(cigar.data()), end_(p_ + cigar.size()) {}
  bool done() const { return p_ >= end_; }
  CigarOp next() {
    const Count c = read_count(p_, end_);
    if (c.digits <= 0 || c.at_end) return 0;
    p_ += c.digits;
    return static_cast<CigarOp>(c.value) << 4 | op_code(*p_++);
  }

 private:
  const char* p_;
  const char* const end_;
};

// The operations the reader had as numbers.
class ArrayOps {
 public:
  explicit ArrayOps(std::span<const CigarOp> ops) : p_(ops.data()), end_(p_ + ops.size()) {}
  bool done() const { return p_ >= end_; }
  // A count of more digits than the text's is declined as there.
  CigarOp next() {
    const CigarOp op = *p_++;
    return op >> 4 > kMostCount ? 0 : op;
  }

 private:
  const CigarOp* p_;
  const CigarOp* const end_;
};

// The MD text, read where the CIGAR says what it holds.
class MdText {
 public:
  explicit MdText(std::string_view md) : p_(md.data()), end_(p_ + md.size()) {}

  // The next token in an aligned stretch: a number (false, `n` set), or a
  // letter (true, `base` set). False with `n` of -1 when neither is there.
  bool next(std::int64_t& n, char& base) {
    if (p_ == end_) {
      n = -1;
      return false;
    }
    if (is_letter(*p_)) {
      base = *p_++;
      return true;
    }
    const Count c = read_count(p_, end_);
    if (c.digits <= 0) {
      n = -1;
      return false;
    }
    p_ += c.digits;
    n = c.value;
    return false;
  }

  // The k bases of a deletion; null when they are not all there.
  const char* deleted(std::size_t k) {
    const Deletion d = read_deletion(p_, end_, k);
    if (d.n != k) return nullptr;
    p_ = d.bases + k;
    return d.bases;
  }

 private:
  const char* p_;
  const char* const end_;
};

// n columns of no match on a match line of bars, the bars after them kept.
// Padded, whole blocks of spaces and then of bars again: no call, and no
// branch on a length that changes with every operation.
template <bool kPadded>
void no_match(char* m, std::size_t n) {
  if constexpr (kPadded) {
    fill_blocks(m, ' ', n);
    fill_blocks(m + n, '|', 0);
  } else {
    fill_bytes(m, ' ', n);
  }
}

template <bool kPadded, class Ops>
bool lay_out(std::string_view sequence, Ops ops, std::string_view md, Lines lines,
             std::size_t columns) {
  using R = Room<kPadded>;
  R room(lines, columns);
  if (!room.ready()) return false;
  char* const read = room.read;
  char* const match = room.match;
  char* const ref = room.ref;
  // Bars throughout; every column that is no match says so below.
  std::memset(match, '|', columns);

  const char* const seq = sequence.data();
  const std::uint64_t seq_len = sequence.size();
  // No base to place: the walk ends before it reads an operation.
  if (seq_len == 0) return true;
  const bool with_md = !md.empty();
  MdText text(md);
  std::int64_t number = 0;   // what is left of the MD number being spent
  std::uint64_t q = 0;       // bases placed
  std::uint64_t column = 0;  // columns laid out

  CigarOp op = 0;
  // Hard clips before everything else are skipped while MD text is left,
  // which at the start means when there is any.
  do {
    if (ops.done()) return false;
    op = ops.next();
  } while ((op & 0xf) == kOpH && with_md);
  for (;;) {
    const auto code = static_cast<OpCode>(op & 0xf);
    const Operation& o = kOperations[code];
    const std::uint64_t count = op >> 4;
    if (count == 0) return false;
    const std::uint64_t k = o.advances ? std::min(count, seq_len - q) : count;
    if (k > columns - column) return false;  // no room: the run walk appends
    char* const f = ref + column;
    char* const m = match + column;
    switch (code) {
      case kOpM:
      case kOpEq:
      case kOpX: {
        R::copy(f, seq + q, k);
        R::copy(read + column, seq + q, k);
        if (with_md) {
          // The MD text's numbers and mismatches over the stretch.
          for (std::uint64_t at = 0; at < k;) {
            if (number > 0) {
              const std::uint64_t step = std::min<std::uint64_t>(number, k - at);
              number -= static_cast<std::int64_t>(step);
              at += step;
              continue;
            }
            char base;
            if (text.next(number, base)) {
              f[at] = base;
              m[at] = ' ';
              ++at;
            } else if (number < 0) {
              return false;  // "^", another character, or no text left
            }
          }
        }
        q += k;
        break;
      }
      case kOpI:
      case kOpS:
        no_match<kPadded>(m, k);
        R::copy(read + column, seq + q, k);
        R::fill(f, o.ref, k);
        q += k;
        break;
      case kOpD:
      case kOpN:
      case kOpP: {
        const char* bases = nullptr;
        if (code == kOpD) {
          // The deleted bases, where the MD text has them: a number spent.
          if (!with_md || number != 0 || (bases = text.deleted(k)) == nullptr) return false;
        }
        R::fill(read + column, o.read, k);
        no_match<kPadded>(m, k);
        if (bases != nullptr) {
          R::copy(f, bases, k);
        } else {
          R::fill(f, o.ref, k);
        }
        break;
      }
      default:  // H inside, or no operation of SAM's
        return false;
    }
    column += k;
    if (q == seq_len) break;
    if (ops.done()) return false;  // the CIGAR runs out: a read failure
    op = ops.next();
  }
  room.commit(column);
  return true;
}

// The operations from where the reader had them: as numbers, or as text.
template <bool kPadded>
bool from_numbers_or_text(const Record& record, Lines lines, std::size_t columns) {
  return record.ops.empty()
             ? lay_out<kPadded>(record.seq, TextOps(record.cigar), record.md, lines, columns)
             : lay_out<kPadded>(record.seq, ArrayOps(record.ops), record.md, lines, columns);
}

}  // namespace

bool lay_out_operations(const Record& record, Lines lines, std::size_t columns) {
  return can_pad(record, lines, columns) ? from_numbers_or_text<true>(record, lines, columns)
                                         : from_numbers_or_text<false>(record, lines, columns);
}

}  // namespace corvane
