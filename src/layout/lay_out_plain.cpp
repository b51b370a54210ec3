// The layout of a record as aligners write it, an operation at a time.
//
// For a record whose CIGAR and MD text fit together the way aligners write
// them, the column walk's choices come down to this: an aligned stretch
// (M, =, X) shows the read's bases over bars, with the MD text's mismatches
// written over them; a deletion shows the bases that follow "^" in the MD
// text; every other operation shows fixed characters. So the MD text is
// read only where the CIGAR says what must stand there: numbers and
// letters in an aligned stretch, "^" and letters at a deletion. That makes
// most branches foreseeable; and the work per operation is small, since
// the match line is all bars before it starts and the read line is the
// read itself, copied in one piece between deletions, skips and pads.
//
// Whatever the column walk would do otherwise (an MD text that runs out, a
// deletion where the MD text has none, a number that runs into one, a hard
// clip inside, an operation of length 0, a count or number of eight digits
// or more) sends the record back, nothing laid out, to lay_out_runs().
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "layout/lay_out.hpp"
#include "text/bytes.hpp"
#include "text/char_class.hpp"

namespace corvane {
namespace {

constexpr std::uint32_t kOpM = 0, kOpI = 1, kOpD = 2, kOpN = 3, kOpS = 4, kOpH = 5, kOpP = 6,
                        kOpEq = 7, kOpX = 8;
constexpr std::uint32_t kNoOp = 15;

// The code of each operation character, kNoOp for any other byte.
constexpr struct OpCodes {
  unsigned char code[256];
  constexpr OpCodes() : code() {
    for (unsigned char& c : code) c = kNoOp;
    const char names[] = "MIDNSHP=X";
    for (unsigned i = 0; i < 9; ++i) code[static_cast<unsigned char>(names[i])] = i;
  }
} kOpCodes;

// The next operation of a CIGAR text, read as the loop needs it.
class TextOps {
 public:
  explicit TextOps(std::string_view cigar) : p_(cigar.data()), end_(p_ + cigar.size()) {}
  bool done() const { return p_ >= end_; }
  // count << 4 | code; 0, a count of 0 that is refused, for no operation.
  CigarOp next() {
    std::uint32_t count = 0;
    const char* const digits = p_;
    while (p_ < end_ && is_digit(*p_) && p_ - digits < 8) {
      count = count * 10 + static_cast<std::uint32_t>(*p_++ - '0');
    }
    if (p_ == digits || p_ - digits > 7 || p_ == end_) return 0;
    return count << 4 | kOpCodes.code[static_cast<unsigned char>(*p_++)];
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
  // A count of eight digits or more is refused, as in the text.
  CigarOp next() {
    const CigarOp op = *p_++;
    return op >> 4 > 9'999'999 ? 0 : op;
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
  // letter (true, `base` set). False with `n` of -1 when neither is left.
  bool next(std::int64_t& n, char& base) {
    if (p_ == end_) {
      n = -1;
      return false;
    }
    if (is_letter(*p_)) {
      base = *p_++;
      return true;
    }
    // Eight digits are already refused: no need to read on, nor to hold
    // more (twenty would overflow).
    std::int64_t value = 0;
    const char* const digits = p_;
    while (p_ < end_ && is_digit(*p_) && p_ - digits < 8) value = value * 10 + (*p_++ - '0');
    n = p_ == digits || p_ - digits > 7 ? -1 : value;
    return false;
  }

  // The bases of a deletion of k: "^" after any zeros, and k letters.
  // Null when they are not there.
  const char* deleted(std::uint64_t k) {
    while (p_ != end_ && *p_ == '0') ++p_;
    if (p_ == end_ || *p_ != '^' || static_cast<std::uint64_t>(end_ - p_ - 1) < k) return nullptr;
    const char* const bases = ++p_;
    for (std::uint64_t i = 0; i < k; ++i) {
      if (!is_letter(bases[i])) return nullptr;
    }
    p_ += k;
    return bases;
  }

 private:
  const char* p_;
  const char* const end_;
};

template <bool kSlack>
void copy(char* to, const char* from, std::size_t k) {
  if constexpr (kSlack) {
    copy_blocks(to, from, k);
  } else {
    copy_bytes(to, from, k);
  }
}

template <bool kSlack>
void fill(char* to, char c, std::size_t k) {
  if constexpr (kSlack) {
    fill_blocks(to, c, k);
  } else {
    fill_bytes(to, c, k);
  }
}

template <bool kSlack, class Ops>
bool lay_out(std::string_view sequence, Ops ops, std::string_view md, Lines lines,
             std::size_t columns) {
  const std::size_t slack = kSlack ? kPadding : 0;
  char* const read = lines.read.claim(columns + slack);
  if (read == nullptr) return false;
  char* const match = lines.match.claim(columns + slack);
  if (match == nullptr) return false;
  char* const ref = lines.ref.claim(columns + slack);
  if (ref == nullptr) return false;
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
  // The read line is the read's bases but where D, N and P stand: it is
  // copied a stretch at a time, from here.
  std::uint64_t stretch_q = 0, stretch_column = 0;

  CigarOp op = 0;
  // Hard clips before everything else are skipped while MD text is left,
  // which at the start means when there is any.
  do {
    if (ops.done()) return false;
    op = ops.next();
  } while ((op & 0xf) == kOpH && with_md);
  for (;;) {
    const std::uint32_t code = op & 0xf;
    const std::uint64_t count = op >> 4;
    if (count == 0) return false;
    const bool places = code <= kOpI || code == kOpS || code >= kOpEq;  // M I S = X
    const std::uint64_t k = places ? std::min(count, seq_len - q) : count;
    if (k > columns - column) return false;  // no room: the runs append
    char* const f = ref + column;
    char* const m = match + column;
    switch (code) {
      case kOpM:
      case kOpEq:
      case kOpX: {
        copy<kSlack>(f, seq + q, k);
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
        // The match line exactly: its bars after these are in place.
        fill_bytes(m, ' ', k);
        fill<kSlack>(f, code == kOpI ? '-' : 'N', k);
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
        copy<kSlack>(read + stretch_column, seq + stretch_q, column - stretch_column);
        fill<kSlack>(read + column, code == kOpD ? '-' : code == kOpN ? '.' : '*', k);
        fill_bytes(m, ' ', k);
        if (bases != nullptr) {
          copy<kSlack>(f, bases, k);
        } else {
          fill<kSlack>(f, code == kOpN ? 'N' : '*', k);
        }
        stretch_q = q;
        stretch_column = column + k;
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
  copy<kSlack>(read + stretch_column, seq + stretch_q, column - stretch_column);
  lines.read.commit(column);
  lines.match.commit(column);
  lines.ref.commit(column);
  return true;
}

template <bool kSlack>
bool lay_out_either(std::string_view sequence, std::string_view cigar, std::span<const CigarOp> ops,
                    std::string_view md, Lines lines, std::size_t columns) {
  return ops.empty() ? lay_out<kSlack>(sequence, TextOps(cigar), md, lines, columns)
                     : lay_out<kSlack>(sequence, ArrayOps(ops), md, lines, columns);
}

}  // namespace

bool lay_out_plain(std::string_view sequence, std::string_view cigar, std::span<const CigarOp> ops,
                   std::string_view md, Lines lines, std::size_t columns, bool spare) {
  return spare ? lay_out_either<true>(sequence, cigar, ops, md, lines, columns)
               : lay_out_either<false>(sequence, cigar, ops, md, lines, columns);
}

Outcome lay_out_record(std::string_view sequence, std::string_view cigar,
                       std::span<const CigarOp> ops, std::string_view md, Lines lines,
                       std::size_t columns, bool spare) {
  if (lay_out_plain(sequence, cigar, ops, md, lines, columns, spare)) return Outcome::completed;
  return lay_out_runs(sequence, cigar, md, lines, columns, spare);
}

}  // namespace corvane
