// corvane as a library: alignment records laid out as read, match and
// reference lines, byte for byte as the command line lays them out.
//
// The reference side is rebuilt from the record's own SEQ, CIGAR and MD tag;
// no FASTA and no index are read. One record:
//
//   corvane::Layout l = corvane::lay_out("ACGTAC", "3M1I2M", "2T2");
//   // l.read  "ACGTAC"
//   // l.match "||  ||"
//   // l.ref   "ACT-AC"
//   // l.outcome == corvane::Outcome::completed
//
// Many records, each into the same Layout, whose strings keep their
// capacity; and a CIGAR as BAM (and htslib's bam1_t) holds it:
//
//   corvane::Layout l;
//   corvane::lay_out(seq, std::span(bam_get_cigar(b), b->core.n_cigar), md, l);
//
// A whole file, or standard input, as the command line reads it:
//
//   corvane::Reader reader("in.bam");        // SAM, BAM, CRAM, gzip'd SAM; "-"
//   corvane::Block block;
//   while (reader.next(block)) std::cout << block.text();
//
// With CMake: find_package(corvane), or add_subdirectory() of the source
// tree (FetchContent too), and link corvane::corvane. The version is
// CORVANE_VERSION (major * 10000 + minor * 100 + patch) and kVersion
// ("1.0.0"), in corvane/version.hpp. Everything here takes and gives bytes;
// nothing is checked against the SAM grammar beyond what the command line
// checks. Names in corvane::detail are not for use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "corvane/outcome.hpp"
#include "corvane/version.hpp"

namespace corvane {

// One record laid out. The lines hold what was laid out when the walk ended,
// however it ended: for an outcome other than `completed` the command line
// writes nothing of them.
struct Columns;

struct Layout {
  std::string read;   // what the read shows in each column
  std::string match;  // "|" where read and reference agree, a space elsewhere
  std::string ref;    // what the reference shows in each column
  Outcome outcome = Outcome::completed;
  // The columns laid out, as arrays, when LayoutOptions::columns asked for
  // them; otherwise empty.
  std::shared_ptr<Columns> columns;
};

// The most columns a layout of this library can hold: a CIGAR can ask for
// billions (the command line writes such a block one line at a time).
inline constexpr std::size_t kMostColumns = std::size_t{1} << 30;

// The columns of a record that the library lays out unless its caller says
// otherwise: 2^24. The widest real layouts are ultra-long reads and spliced
// reads whose N columns span introns, a few million columns; a layout of
// 2^24 columns holds 16 MiB in each line and 13 bytes a column more in its
// arrays (Columns), about 256 MiB in all. A record of more columns is
// reported (kind "too_many_columns") or refused, judged from its CIGAR's
// lengths before any memory is claimed; the cap may be raised up to
// kMostColumns.
inline constexpr std::size_t kDefaultMaxColumns = std::size_t{1} << 24;

namespace detail {

// An allocator whose vectors grow without writing their new elements: the
// columns are written once, each, by whatever lays them out.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail

// An array of a layout's columns: a std::vector whose resize() leaves the
// new elements unwritten.
template <class T>
using ColumnArray = std::vector<T, detail::Uninitialized<T>>;

// A layout as arrays: one entry of each per column of its match line, so
// that one offset into them serves them all.
struct Columns {
  // The byte where a line has no character for a column: a space, which no
  // read or reference line holds (they are made of SEQ and the MD tag,
  // fields without white space). The read line has none in the column of
  // an operation of length 0 (which the walk lays out without a read
  // character); the reference line none where an MD number token of 0 is
  // current (the line then ends shorter, as the command line writes it).
  static constexpr char kNoByte = ' ';
  // The code of the CIGAR operation that made the column, BAM's numbering:
  // M 0, I 1, D 2, N 3, S 4, P 6, = 7, X 8; 15 for a character that names
  // no operation, which only a column of length 0 can have. H makes no
  // column.
  ColumnArray<std::uint8_t> ops;
  // The 0-based index into SEQ of the read's base the column shows; -1
  // where it shows none: D, N and P columns, columns of an operation of
  // length 0, and every column of a record whose SEQ is "*" (laid out as
  // one base, the "*" itself).
  ColumnArray<std::int32_t> read_pos;
  // The 0-based reference coordinate of the column: POS - 1 plus the
  // columns of M, D, N, = and X before it. -1 where it has none: I, S and P
  // columns, columns of an operation of length 0, and every column of a
  // record whose POS is not a number of 1 or more.
  ColumnArray<std::int64_t> ref_pos;
  // The three lines, a byte per column (kNoByte where a line has none).
  std::string read, match, ref;

  std::size_t size() const { return ops.size(); }
  void clear();
};

// How lay_out() lays out a record besides its lines.
struct LayoutOptions {
  // More columns than this: std::length_error, before anything is laid
  // out. At most kMostColumns.
  std::size_t max_columns = kDefaultMaxColumns;
  // Fill Layout::columns too.
  bool columns = false;
  // The reference coordinate of the first reference column, POS - 1;
  // below 0, no column has one.
  std::int64_t reference_start = 0;
};

// Lays out a record with these SEQ, CIGAR and MD values (`md` empty: no MD
// tag). Throws std::length_error for a SEQ of more than 2147483647 bases or
// a layout of more than kDefaultMaxColumns columns, with the words
// "the layout has N columns, more than the cap of M (max_columns)".
Layout lay_out(std::string_view seq, std::string_view cigar, std::string_view md = {});
// The same into `layout`, whose strings are reused: once they have the
// capacity for the longest layout, laying out another allocates nothing for
// its lines.
void lay_out(std::string_view seq, std::string_view cigar, std::string_view md, Layout& layout);
// The same with options: another cap, and the columns as arrays.
void lay_out(std::string_view seq, std::string_view cigar, std::string_view md, Layout& layout,
             const LayoutOptions& options);

// The same with the CIGAR as BAM stores it: each operation is its count << 4
// | its code, the operation's place in "MIDNSHP=X". Laid out exactly as
// the same CIGAR written as text, which is how the command line has it from
// a BAM file: no operations is "*" (the CIGAR read failure), and code 9 is
// written "B" and 10 to 15 "?", as htslib writes them, which no walk
// supports (the unsupported CIGAR operation, once a column reaches it).
Layout lay_out(std::string_view seq, std::span<const std::uint32_t> cigar,
               std::string_view md = {});
void lay_out(std::string_view seq, std::span<const std::uint32_t> cigar, std::string_view md,
             Layout& layout);
void lay_out(std::string_view seq, std::span<const std::uint32_t> cigar, std::string_view md,
             Layout& layout, const LayoutOptions& options);

// Lays out one line of SAM text, as the command line lays it out: its MD
// tag is that of the last optional field that begins with "MD:Z:". Throws
// std::invalid_argument for a line of fewer than 11 fields, and what
// lay_out() throws.
Layout lay_out_line(std::string_view sam_line);
void lay_out_line(std::string_view sam_line, Layout& layout);
// The same with options; the reference coordinates count from the line's
// POS, whatever options.reference_start says.
void lay_out_line(std::string_view sam_line, Layout& layout, const LayoutOptions& options);

class Batch;
class Records;
struct Report;
namespace detail {
class RecordLayout;
void lay_out(const Records& records, Batch& batch, std::vector<Report>& reports, bool ref_pos);
void fill_ref_pos(Batch& batch);
}  // namespace detail

// The alignment block of a record: what the command line writes for it. The
// views stay valid until the block is next filled or destroyed.
class Block {
 public:
  // The four lines, each ended by a line feed.
  std::string_view text() const { return text_; }
  // The first line without its line feed: QNAME, FLAG, RNAME, POS, MAPQ,
  // CIGAR, RNEXT, PNEXT and TLEN joined by single tabs.
  std::string_view head() const { return line(0); }
  std::string_view read() const { return line(1); }
  std::string_view match() const { return line(2); }
  std::string_view ref() const { return line(3); }
  // The nine fields of the head, in that order.
  std::array<std::string_view, 9> fields() const;

  // The columns as arrays (Columns), one entry per column of the match
  // line: made from the head's CIGAR and POS and the lines at the first
  // call, and kept with the block until it is next filled. Not to be made
  // from two threads at once.
  const Columns& columns() const;
  std::span<const std::uint8_t> ops() const;
  std::span<const std::int32_t> read_pos() const;
  std::span<const std::int64_t> ref_pos() const;
  std::span<const char> read_bytes() const;
  std::span<const char> match_bytes() const;
  std::span<const char> ref_bytes() const;

  // What the columns are made from besides the text: whether SEQ is "*",
  // and the columns in which the reference line has no byte (in order;
  // nearly always none).
  bool seq_absent() const { return seq_absent_; }
  std::span<const std::uint32_t> ref_missing() const { return ref_missing_; }

 private:
  friend class Reader;
  friend class Batch;
  friend class detail::RecordLayout;
  std::string_view line(int i) const;
  // Finds the lines of a new text.
  void assign_ends();

  std::string text_;
  std::array<std::size_t, 4> ends_{};  // where each line's line feed stands
  bool seq_absent_ = false;
  std::vector<std::uint32_t> ref_missing_;
  mutable std::shared_ptr<Columns> columns_;
};

namespace detail {

// Appends to `out` the columns of a layout with these lines, of a record
// with this CIGAR text, POS - 1 (`start`; below 0: no coordinates) and SEQ
// ("*" when `seq_absent`); `ref_missing` as Block::ref_missing().
// Without ref_pos when `ref_pos` is false.
void append_columns(std::string_view cigar, std::int64_t start, bool seq_absent,
                    std::string_view read, std::string_view match, std::string_view ref,
                    std::span<const std::uint32_t> ref_missing, Columns& out, bool ref_pos = true);

// The reference coordinate of each column of a layout of this CIGAR text
// from POS - 1 `start` (below 0: none), into `out`, one per column.
void ref_positions(std::string_view cigar, std::int64_t start, std::span<std::int64_t> out);

// POS - 1 of a POS field: -1 unless it is a number of 1 or more.
std::int64_t reference_start(std::string_view pos);

}  // namespace detail

// The blocks of many records as one set of arrays, as Apache Arrow lays out
// lists: each record's columns one after another in one Columns, and
// offsets() saying where each record's start, so that a whole batch is
// counted with a few array operations.
class Batch {
 public:
  // Records in the batch.
  std::size_t size() const { return flag_.size(); }
  bool empty() const { return flag_.empty(); }
  // Where the columns of record i start in columns(): size() + 1 entries,
  // the last one the number of columns.
  std::span<const std::int64_t> offsets() const { return offsets_; }
  // The columns of every record, one record after another.
  const Columns& columns() const { return columns_; }

  // The head fields as numbers, one per record. FLAG, MAPQ and TLEN are 0
  // where the field is not a number (in malformed SAM text only);
  // reference_start (POS - 1) and next_reference_start (PNEXT - 1) are -1
  // unless the field is a number of 1 or more.
  std::span<const std::int32_t> flag() const { return flag_; }
  std::span<const std::int64_t> reference_start() const { return reference_start_; }
  std::span<const std::int32_t> mapping_quality() const { return mapping_quality_; }
  std::span<const std::int64_t> next_reference_start() const { return next_reference_start_; }
  std::span<const std::int64_t> template_length() const { return template_length_; }
  // The nine head fields of record i as text (QNAME, ..., TLEN).
  std::array<std::string_view, 9> fields(std::size_t i) const;
  // The alignment block of record i, as Reader::next(Block&) gave it.
  std::string_view text(std::size_t i) const;
  void block(std::size_t i, Block& block) const;

  // Adds a block at the end.
  void push_back(const Block& block);
  // Room for this many records, columns and bytes of text in all, so that
  // a batch filled up to them claims its memory once, and no more of it.
  void reserve(std::size_t records, std::size_t columns, std::size_t text);
  // Empties the batch; its storage stays for the next.
  void clear();

 private:
  friend class detail::RecordLayout;
  friend void detail::fill_ref_pos(Batch& batch);
  friend void detail::lay_out(const Records& records, Batch& batch, std::vector<Report>& reports,
                              bool ref_pos);
  // Takes as its last block the text appended since `start`, whose lines
  // end at `ends` (counted from `start`), of a record with these head
  // fields; its Block::ref_missing() is what ref_missing_ gained since the
  // last block.
  void take_block(std::size_t start, const std::array<std::size_t, 4>& ends,
                  const std::array<std::string_view, 9>& fields, bool seq_absent);

  std::string text_;
  std::vector<std::size_t> text_ends_;
  std::vector<std::int32_t> flag_, mapping_quality_;
  std::vector<std::int64_t> reference_start_, next_reference_start_, template_length_;
  std::vector<std::uint8_t> seq_absent_;
  // Block::ref_missing() of every record, with where each record's end.
  std::vector<std::uint32_t> ref_missing_;
  std::vector<std::size_t> ref_missing_ends_;
  Columns columns_;
  std::vector<std::int64_t> offsets_{0};
  bool ref_pos_later_ = false;  // columns_.ref_pos left for fill_ref_pos()
};

// A record that is not laid out, and what the command line says of it.
struct Report {
  std::string head;     // the record dump: its first nine fields (or all of
                        // fewer) joined by tabs
  std::string message;  // e.g. "D encountered in CIGAR without MD tag"
  bool ends_run = false;
  // Its kind, by name: the outcome's (info(outcome).name:
  // "unsupported_cigar", "deletion_without_md", and for those that end the
  // run "cigar_read_failure", "md_read_failure", "md_deletion_failure"), or
  // the record loop's own for a record it does not lay out at all:
  // "too_few_fields" (a line of fewer than 11 fields) and "seq_too_long" (a
  // SEQ of more than 2147483647 bases); and the library's own,
  // "too_many_columns" (a layout wider than Options::max_columns). Static
  // storage.
  std::string_view kind;
  // The report as the command line writes it to standard error: the dump,
  // the message, and its line ends (three unless the report ends the run).
  std::string text() const;
};

// A record whose failure ends the command line's run. what() is the record
// dump and the message on two lines.
class LayoutError : public std::runtime_error {
 public:
  explicit LayoutError(Report report);
  const Report& report() const noexcept { return report_; }

 private:
  Report report_;
};

// The input cannot be read. Where the system said why, code() is its errno
// value in std::generic_category() (so e.code() == std::errc::is_a_directory
// tells), and error() the errno value itself. Where the data is at fault,
// code() is empty (false) and error() 0. Either way what() is the command
// line's reason word for word ("Is a directory", "the input ends inside a
// BGZF block: it is truncated"), but for three that only htslib's messages
// would tell, which the library leaves on standard error; it says instead:
//   "a BGZF block is damaged: its data does not decompress, or does not
//   match its CRC", for a block whose CRC does not match, decompressed by
//   threads;
//   "a CRAM container cannot be decoded: it is damaged, or the reference
//   sequence it was compressed against is not found or does not match: ...",
//   for a CRAM whose reference sequence cannot be had (the command line
//   names it);
//   "the last BAM record is cut short or damaged", for a record that the
//   input ends inside, or the last record when its CIGAR and SEQ differ in
//   length.
// path() is the path that was opened, "" for standard input.
class ReadError : public std::system_error {
 public:
  ReadError(int error, const std::string& reason, std::string path = {});
  int error() const noexcept { return code().value(); }
  const std::string& path() const noexcept { return path_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
  std::string path_;
};

// Records read but not yet laid out (Reader::read()), for lay_out() to lay
// out on any thread: the reader reads on while other threads lay out what
// it read before.
class Records {
 public:
  Records();
  ~Records();
  Records(Records&&) noexcept;
  Records& operator=(Records&&) noexcept;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The columns their layouts would hold, at most, judged from their
  // CIGARs: exact for all but records that are reported, or whose CIGAR
  // and SEQ disagree. A record whose CIGAR asks for more columns than the
  // reader's max_columns counts none.
  std::size_t columns() const;

 private:
  friend class Reader;
  friend void detail::lay_out(const Records& records, Batch& batch, std::vector<Report>& reports,
                              bool ref_pos);
  struct Data;
  std::unique_ptr<Data> data_;
};

// The blocks of `records` into `batch` and the records reported into
// `reports`, each replacing what it held, in input order, as
// Reader::next(Batch&) and on_report have them. Calls on different
// Records, Batches and report vectors may run on different threads at once.
// A record that ends the command line's run throws LayoutError, with the
// blocks and the reports before it in `batch` and `reports`.
void lay_out(const Records& records, Batch& batch, std::vector<Report>& reports);

namespace detail {
// lay_out() leaving the batch's ref_pos to fill_ref_pos() unless `ref_pos`:
// for a caller that makes it only when it is asked for (the Python module,
// whose profiles seldom need it), as it is a third of the arrays' bytes.
void lay_out(const Records& records, Batch& batch, std::vector<Report>& reports, bool ref_pos);
// Makes the ref_pos of a batch laid out without it; nothing for any other.
// Not on two threads at once.
void fill_ref_pos(Batch& batch);
}  // namespace detail

// The records of a file, or of standard input, as the command line reads
// them: SAM text, BAM, CRAM, or SAM compressed with gzip or bgzip, told apart
// by their first bytes; unmapped records of BAM and CRAM left out, as by
// samtools view -F 4.
//
// A reader leaves the process as it found it. htslib's messages reach
// standard error as they do in any program that uses htslib (its
// hts_set_log_level() quiets them); the reasons of a ReadError are the
// command line's, but for three that only those messages would tell, which
// are less specific here (see ReadError). Decompression threads come from a
// pool that readers share (Options::threads).
class Reader {
 public:
  // Options::threads for the library's default: as many threads as the
  // command line's (one more than the processors the process may run on),
  // and at most 4, which keep a reader's records coming as fast as it lays
  // them out.
  static constexpr int kDefaultThreads = -1;

  struct Options {
    // Regions of an indexed BAM or CRAM file, as samtools writes them
    // ("chr1", "chr1:1000-2000"): their records one region after another,
    // as `samtools view -u -F 4 FILE REGION... | corvane` has them. Empty:
    // the whole input.
    std::vector<std::string> regions;
    // Called with every record that is reported and skipped, before the
    // next block is returned; unset, such records pass without a word.
    std::function<void(const Report&)> on_report;
    // Threads that decompress BGZF blocks (BAM, bgzip'd SAM) ahead of the
    // reader. They come from one pool that every reader of the process that
    // asks for as many shares, made with the first and gone with the last.
    // htslib gives each stream it decompresses with a pool a thread of its
    // own besides, so only two streams of the process use a pool at once;
    // the others decompress on the thread that reads them. The process thus
    // holds the pool's threads and two more, however many readers are open.
    // 0: the thread that calls next() decompresses. CRAM and gzip are
    // always decoded on that thread.
    int threads = kDefaultThreads;
    // A record whose layout would have more columns than this (judged from
    // its CIGAR's lengths, before anything is laid out) is reported, kind
    // "too_many_columns", and skipped. At most kMostColumns; the command
    // line has no cap, as it writes a block a line at a time.
    std::size_t max_columns = kDefaultMaxColumns;
    // Once a stop is requested, the reader gives up as after cancel(); a
    // constructor that waits for the header throws ReadError ECANCELED.
    std::stop_token stop;
  };

  // Opens `path`, or standard input for "-", and reads the header. Throws
  // ReadError, and std::invalid_argument for regions on standard input, on
  // a file that is not BAM or CRAM, or that name no sequence of the header.
  explicit Reader(const std::string& path = "-");
  Reader(const std::string& path, Options options);
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // The next block that the command line would write, in input order;
  // false at the end of the input. Throws LayoutError at a record that ends
  // the command line's run, ReadError when the input cannot be read, and
  // std::length_error for a block of more than kMostColumns columns. After
  // any of them, and at the end, it returns false.
  bool next(Block& block);

  // The same a record at a time for a caller that keeps reports in order
  // with blocks: the next record that is written or reported, into `block`
  // or `report` (on_report is not called).
  enum class Item { block, report, end };
  Item next(Block& block, Report& report);

  // Makes the reader give up, from any thread: a next() that waits for
  // input on another thread lets go at once, one that lays out a record
  // after that record, and either throws ReadError with error() ECANCELED;
  // every call after returns false. For a thread that watches for Ctrl-C or
  // a deadline. Not while the reader is being destroyed or moved.
  void cancel() noexcept;

  // A batch of the next blocks, in input order, replacing what `batch`
  // held: up to `records` blocks, fewer once it holds `columns` columns or
  // more (so that a batch's memory is bounded, whatever `records` is);
  // false, with `batch` empty, at the end. Reports go to on_report as with
  // next(Block&). A LayoutError or ReadError is thrown by the call after
  // the one that returns the blocks before it. `records` 0:
  // std::invalid_argument.
  static constexpr std::size_t kBatchRecords = 10000;
  static constexpr std::size_t kBatchColumns = std::size_t{1} << 20;
  bool next(Batch& batch, std::size_t records = kBatchRecords, std::size_t columns = kBatchColumns);

  // The next records read but not laid out, replacing what `records` held:
  // up to `count`, fewer once their layouts would hold `columns` columns or
  // more (Records::columns()); false, with `records` empty, at the end. For
  // a caller that lays out on several threads: each batch of records goes
  // to lay_out() on a thread of its own while this reads the next. A
  // ReadError is thrown by the call after the one that returns the records
  // before it. `count` 0: std::invalid_argument.
  bool read(Records& records, std::size_t count = kBatchRecords,
            std::size_t columns = kBatchColumns);

  // The blocks in a range-for: for (const corvane::Block& block : reader).
  // Iterating throws what next() throws.
  class iterator {
   public:
    using value_type = Block;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Reader* reader) : reader_(reader) { ++*this; }
    const Block& operator*() const { return block_; }
    const Block* operator->() const { return &block_; }
    iterator& operator++() {
      if (!reader_->next(block_)) reader_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return reader_ == nullptr; }

   private:
    Reader* reader_ = nullptr;
    Block block_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane
