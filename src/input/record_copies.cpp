/*
 * Copies each record's four texts into one growing string, each followed by kPadding zero bytes,
 * and its operations into one vector. Entries keep offsets, not pointers, so later appends may
 * move the storage without breaking earlier entries; record() rebuilds the views from them.
 */
#include "input/record_copies.hpp"

namespace corvane {

std::size_t RecordCopies::add(std::string_view text) {
  const std::size_t at = bytes_.size();
  bytes_.append(text).append(kPadding, '\0');
  return at;
}

std::size_t RecordCopies::add(const Record& r, std::size_t bound) {
  Entry e;
  e.head = add(r.head);
  e.seq = add(r.seq);
  e.cigar = add(r.cigar);
  e.md = add(r.md);
  e.ops = ops_.size();
  ops_.insert(ops_.end(), r.ops.begin(), r.ops.end());
  e.head_size = static_cast<std::uint32_t>(r.head.size());
  e.seq_size = static_cast<std::uint32_t>(r.seq.size());
  e.cigar_size = static_cast<std::uint32_t>(r.cigar.size());
  e.md_size = static_cast<std::uint32_t>(r.md.size());
  e.ops_size = static_cast<std::uint32_t>(r.ops.size());
  e.size = r.size;
  e.bound = bound;
  e.complete = r.complete;
  e.padded = r.padded;
  entries_.push_back(e);
  // The bytes added: every text, four paddings and four bytes per operation; texts of 127 bytes
  // with two operations give 4 * kPadding + 135.
  return 4 * kPadding + r.head.size() + r.seq.size() + r.cigar.size() + r.md.size() +
         4 * r.ops.size();
}

Record RecordCopies::record(std::size_t i) const {
  const Entry& e = entries_[i];
  Record r;
  r.head = {bytes_.data() + e.head, e.head_size};
  r.seq = {bytes_.data() + e.seq, e.seq_size};
  r.cigar = {bytes_.data() + e.cigar, e.cigar_size};
  r.md = {bytes_.data() + e.md, e.md_size};
  r.ops = {ops_.data() + e.ops, e.ops_size};
  r.size = e.size;
  r.complete = e.complete;
  r.padded = e.padded;
  return r;
}

void RecordCopies::clear(std::size_t kept) {
  bytes_.clear();
  // Shrinks only past `kept`, so batches of steady size reuse their storage.
  if (bytes_.capacity() > kept) bytes_.shrink_to_fit();
  ops_.clear();
  entries_.clear();
}

}  // namespace corvane
