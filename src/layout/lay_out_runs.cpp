// The run walk: a run of like columns at a time.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "layout/operation.hpp"
#include "layout/room.hpp"
#include "layout/tokens.hpp"
#include "layout/walk.hpp"
#include "layout/walks.hpp"
#include "text/char_class.hpp"

namespace corvane {
namespace {

// Writes runs of columns by appending to the lines, which may spill or grow.
class AppendingWriter {
 public:
  explicit AppendingWriter(Lines lines) : lines_(lines) {}

  bool fits(std::int64_t) const { return true; }
  void finish() {}

  // Aligned columns without MD: the read's bases on both sides.
  void matched(const char* base, std::int32_t k) {
    lines_.read.append(base, n(k));
    lines_.match.fill('|', n(k));
    lines_.ref.append(base, n(k));
  }
  // Insertion or soft clip: the read's bases over a fill.
  void unaligned(const char* base, std::int32_t k, char ref) {
    lines_.read.append(base, n(k));
    lines_.match.fill(' ', n(k));
    lines_.ref.fill(ref, n(k));
  }
  // Deleted bases from the MD text.
  void deleted(const char* bases, std::int32_t k) {
    lines_.read.fill(kOperations[kOpD].read, n(k));
    lines_.match.fill(' ', n(k));
    lines_.ref.append(bases, n(k));
  }
  // Up to k aligned columns from `base` whose MD tokens are read as they
  // come: mismatch() for each one that shows the MD's base, then end() with
  // the number of columns laid out.
  void begin(const char* base, std::int32_t) {
    base_ = base;
    shown_ = 0;
  }
  void mismatch(std::int32_t pos, char c) {
    show(pos);
    lines_.ref.push_back(c);
    lines_.match.push_back(' ');
    shown_ = pos + 1;
  }
  void end(std::int32_t pos) {
    show(pos);
    lines_.read.append(base_, n(pos));
  }

 private:
  static std::size_t n(std::int32_t k) { return static_cast<std::size_t>(k); }
  // The read's bases over bars up to column pos.
  void show(std::int32_t pos) {
    lines_.ref.append(base_ + shown_, n(pos - shown_));
    lines_.match.fill('|', n(pos - shown_));
  }

  Lines lines_;
  const char* base_ = nullptr;
  std::int32_t shown_ = 0;
};

// Writes runs of columns straight into room claimed from the three lines up
// front (Room), a mismatch written over the read's base; the lines count
// what was written at finish().
template <bool kPadded>
class RoomWriter {
 public:
  RoomWriter(Lines lines, std::size_t room)
      : room_(lines, room), left_(room), read_(room_.read), match_(room_.match), ref_(room_.ref) {}
  // False when a line could not give the room: append then.
  bool ready() const { return room_.ready(); }

  // Every column takes one byte of each line, so the room is counted in
  // columns.
  bool fits(std::int64_t k) const { return static_cast<std::uint64_t>(k) <= left_; }
  void finish() { room_.commit(static_cast<std::size_t>(match_ - room_.match)); }

  void matched(const char* base, std::int32_t k) {
    R::copy(read_, base, n(k));
    R::fill(match_, '|', n(k));
    R::copy(ref_, base, n(k));
    advance(k);
  }
  void unaligned(const char* base, std::int32_t k, char ref) {
    R::copy(read_, base, n(k));
    R::fill(match_, ' ', n(k));
    R::fill(ref_, ref, n(k));
    advance(k);
  }
  void deleted(const char* bases, std::int32_t k) {
    R::fill(read_, kOperations[kOpD].read, n(k));
    R::fill(match_, ' ', n(k));
    R::copy(ref_, bases, n(k));
    advance(k);
  }
  void begin(const char* base, std::int32_t k) {
    base_ = base;
    R::copy(ref_, base, n(k));
    R::fill(match_, '|', n(k));
  }
  void mismatch(std::int32_t pos, char c) {
    ref_[pos] = c;
    match_[pos] = ' ';
  }
  void end(std::int32_t pos) {
    R::copy(read_, base_, n(pos));
    advance(pos);
  }

 private:
  using R = Room<kPadded>;
  static std::size_t n(std::int32_t k) { return static_cast<std::size_t>(k); }
  void advance(std::int32_t k) {
    read_ += k;
    match_ += k;
    ref_ += k;
    left_ -= n(k);
  }

  R room_;
  std::size_t left_;
  char* read_;
  char* match_;
  char* ref_;
  const char* base_ = nullptr;
};

// How the usual runs take the columns of an operation, read off the table of
// operations once for every character.
enum class Take : unsigned char { aligned, unaligned, deletion, hard_clip, other };

constexpr Take take_of(OpCode code) {
  const Operation& op = kOperations[code];
  if (op.aligned) return Take::aligned;                     // M, =, X
  if (op.supported && op.advances) return Take::unaligned;  // I, S
  if (code == kOpD) return Take::deletion;
  return code == kOpH ? Take::hard_clip : Take::other;
}

inline constexpr struct Takes {
  Take take[256];
  constexpr Takes() : take() {
    for (unsigned c = 0; c < 256; ++c) take[c] = take_of(op_code(static_cast<char>(c)));
  }
  Take of(char c) const { return take[static_cast<unsigned char>(c)]; }
} kTakes;

// The walk a run at a time. usual_runs() takes the operations and tokens
// that make up nearly every record in one tight loop; rare_run() lays out
// the rarer runs at once (skips, padding, an MD text used up); whatever
// neither takes (a signed or overlong number, an operation of length 0 or
// less, "^" outside a deletion, an unsupported operation, a deletion
// without MD) goes through the column steps, which see exactly the state
// they would have seen.
struct Runs : Walk {
  Runs(const Record& record, Lines l, std::size_t columns)
      : Walk(record, l), columns(columns), padded(can_pad(record, l, columns)) {}

  std::size_t columns;  // the layout's column bound
  bool padded;          // whole blocks may be moved (can_pad())

  bool usual_runs();
  template <class Writer>
  bool usual_runs(Writer out);
  bool rare_run();
};

// The usual runs, written in the lines' room when they have it for the rest
// of the record, padded where they can be. True when it leaves at the first
// column of an operation it has read, which is then settled.
bool Runs::usual_runs() {
  const std::size_t done = lines.match.size();  // one byte a column
  if (columns > done) {
    if (padded) {
      RoomWriter<true> room(lines, columns - done);
      if (room.ready()) return usual_runs(room);
    }
    RoomWriter<false> room(lines, columns - done);
    if (room.ready()) return usual_runs(room);
  }
  AppendingWriter append(lines);
  return usual_runs(append);
}

// Operations M, =, X, I, S, and D with MD, as long as their counts are one
// to kMostDigits digits and the MD tokens they meet are numbers of as many
// digits other than 0, letters (after zeros), and "^" with letters at the
// start of a deletion. The state lives in locals while the loop runs.
template <class Writer>
bool Runs::usual_runs(Writer out) {
  // A stream whose indicators are set is read only by the column steps (the
  // MD text's end-of-text indicator matters only while text is left).
  if (!cigar_stream.good() || (md_left() && !md_stream.good())) return false;
  const char* cigar = cigar_stream.cursor();
  const char* const cigar_end = cigar_stream.limit();
  const char* md = md_stream.cursor();
  const char* const md_end = md_stream.limit();
  const char* const seq = sequence.data();
  const std::int32_t seq_len = static_cast<std::int32_t>(sequence.size());
  std::int32_t pos = read_pos;
  std::int32_t op_len = cigar_len;
  std::int32_t op_done = cigar_done;
  Take take = kTakes.of(cigar_op);
  // The state in locals, which byte stores cannot alias: kept in registers.
  const bool with_md = has_md;
  std::int32_t run_len = md_len;
  std::int32_t run_done = md_done;
  std::int32_t is_char = md_is_char;
  char md_base = md_char;
  char op_char = cigar_op;
  bool md_number_ends = false;  // a number token read to the end of the MD text
  bool settled = false;

  while (pos < seq_len) {
    if (op_done == 0) {
      const Count c = read_count(cigar, cigar_end);
      if (c.digits <= 0 || c.at_end || is_space(cigar[c.digits])) break;
      take = kTakes.of(cigar[c.digits]);
      if (take == Take::hard_clip) break;  // settled with its rule
      op_len = c.value;
      op_char = cigar[c.digits];
      cigar += c.digits + 1;
      settled = true;
      if (op_len <= 0) break;
    }
    const std::int32_t op_left = op_len - op_done;
    // A deletion places no base, so only its own count bounds it.
    const std::int32_t seq_left = seq_len - pos;
    const std::int32_t k = std::min(
        op_left, take == Take::deletion ? std::numeric_limits<std::int32_t>::max() : seq_left);
    if (!out.fits(k)) break;
    const char* const base = seq + pos;

    if (take == Take::aligned && with_md) {
      out.begin(base, k);
      std::int32_t col = 0;
      while (col < k) {
        if (run_done == 0 && md != md_end) {
          // MD advance: a number starts a run, a letter is one mismatch.
          const Count t = read_count(md, md_end);
          if (t.digits < 0) break;
          if (t.value != 0) {
            run_len = t.value;
            is_char = 0;
            md += t.digits;
            md_number_ends = t.at_end;
          } else if (!t.at_end && is_letter(md[t.digits])) {
            md_base = md[t.digits];
            md += t.digits + 1;
            run_len = 0;
            is_char = 1;
            out.mismatch(col, md_base);
            ++col;
            continue;
          } else {
            break;
          }
        }
        if (is_char != 0 || run_done >= run_len) break;
        const std::int32_t step = std::min(run_len - run_done, k - col);
        run_done += step;
        col += step;
        if (run_done == run_len) run_done = 0;
      }
      out.end(col);
      pos += col;
      op_done += col;
      if (col == 0) break;
      settled = false;
      if (col < k) break;
    } else if (take == Take::aligned) {
      out.matched(base, k);
      pos += k;
      op_done += k;
    } else if (take == Take::unaligned) {
      // No MD token is read or spent here; one MD reset stands for all k.
      const Operation& op = operation(op_char);
      out.unaligned(base, k, op.ref);
      if (is_char != 0 || (op.spends_number && run_done == run_len)) run_done = 0;
      pos += k;
      op_done += k;
    } else if (take == Take::deletion && with_md && op_done == 0 && run_done == 0) {
      // "^" and the deleted bases, the first read with the "^", the others
      // as character tokens of their own.
      const Deletion d = read_deletion(md, md_end, static_cast<std::size_t>(k));
      if (d.n == 0) break;
      const auto n = static_cast<std::int32_t>(d.n);
      out.deleted(d.bases, n);
      md = d.bases + n;
      md_base = md[-1];
      run_len = 0;
      is_char = 1;
      op_done += n;
      settled = false;
      if (n < k) break;
    } else {
      break;
    }
    settled = false;
    if (op_done == op_len) op_done = 0;
  }

  out.finish();
  cigar_stream.skip(static_cast<std::size_t>(cigar - cigar_stream.cursor()));
  if (md_number_ends) {
    md_stream.skip_integer(static_cast<std::size_t>(md - md_stream.cursor()));
  } else {
    md_stream.skip(static_cast<std::size_t>(md - md_stream.cursor()));
  }
  read_pos = pos;
  cigar_len = op_len;
  cigar_done = op_done;
  md_len = run_len;
  md_done = run_done;
  md_is_char = is_char;
  md_char = md_base;
  cigar_op = op_char;
  return settled;
}

// After MD advance, lays out at once the columns, starting with this one,
// of a skip, a pad, or an aligned operation with the MD text used up or
// inside a number token's run, up to the next change; false, laying out
// nothing, when this column must go through the column steps.
bool Runs::rare_run() {
  if (cigar_done >= cigar_len) return false;
  const Operation& op = operation(cigar_op);
  const OpCode code = op_code(cigar_op);
  const std::int64_t op_left = std::int64_t{cigar_len} - cigar_done;
  const std::int64_t seq_left = static_cast<std::int64_t>(sequence.size()) - read_pos;
  std::int64_t k = op.advances ? std::min(op_left, seq_left) : op_left;
  const char* base = sequence.data() + read_pos;
  char match = ' ';
  if (code == kOpN || code == kOpP) {
    lines.ref.fill(op.ref, static_cast<std::size_t>(k));
  } else if (op.aligned || code == kOpD) {
    if (!has_md) return false;  // a deletion is reported; the rest is usual
    if (md_is_char == 0 && md_done < md_len) {
      // Inside a number token's run the reference is the read's base.
      k = std::min<std::int64_t>(k, std::int64_t{md_len} - md_done);
      if (code == kOpD) {
        lines.ref.fill(*base, static_cast<std::size_t>(k));
      } else {
        lines.ref.append(base, static_cast<std::size_t>(k));
        match = '|';
      }
      md_done += static_cast<std::int32_t>(k);
    } else if (md_left()) {
      return false;  // the next column reads another token
    } else if (md_is_char == 0 && md_len <= 0) {
      // A last token of zero or less shows nothing.
      if (code != kOpD) match = '|';
    } else if (md_is_char != 0 && md_char != '^') {
      // A last character token is shown again in every column.
      lines.ref.fill(md_char, static_cast<std::size_t>(k));
    } else {
      return false;
    }
  } else {
    return false;
  }
  if (op.read != 0) {
    lines.read.fill(op.read, static_cast<std::size_t>(k));
  } else {
    lines.read.append(base, static_cast<std::size_t>(k));
  }
  lines.match.fill(match, static_cast<std::size_t>(k));
  // One MD reset stands for k: after the first, the others change nothing.
  md_reset();
  cigar_done += static_cast<std::int32_t>(k);
  if (cigar_done == cigar_len) cigar_done = 0;
  if (op.advances) read_pos += static_cast<std::int32_t>(k);
  return true;
}

}  // namespace

Outcome lay_out_runs(const Record& record, Lines lines, std::size_t columns) {
  Runs w(record, lines, columns);
  while (!w.all_placed()) {
    const bool settled = w.usual_runs();
    if (w.all_placed()) break;
    if (!settled && !w.settle_operation()) return w.outcome;
    if (!w.advance_md()) return w.outcome;
    if (w.rare_run()) continue;
    if (!w.column()) return w.outcome;
  }
  return Outcome::completed;
}

}  // namespace corvane
