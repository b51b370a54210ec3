/*
 * Splits a source's bytes into lines: next() scans forward from scan_ for a line feed and calls
 * fill() only when none is left. fill() moves the unfinished line to the front, grows the buffer
 * when less than half a block is free, and reads once more. peek() fills until a byte of the next
 * line is there, and keeps a read failure in failed_ for fill() to throw at the next call of
 * next().
 */
#include "io/line_reader.hpp"

#include <algorithm>
#include <cstring>

namespace corvane {

bool LineReader::next(std::string_view& line) {
  for (;;) {
    if (scan_ < end_) {
      const void* nl = std::memchr(buf_.get() + scan_, '\n', end_ - scan_);
      if (nl != nullptr) {
        const std::size_t at = static_cast<const char*>(nl) - buf_.get();
        line = std::string_view(buf_.get() + begin_, at - begin_);
        begin_ = scan_ = at + 1;
        return true;
      }
      // No line feed in these bytes, so the next scan starts after them rather than from begin_
      // again.
      scan_ = end_;
    }
    if (at_end_) {
      if (begin_ == end_) return false;
      // A last line without a line feed.
      line = std::string_view(buf_.get() + begin_, end_ - begin_);
      begin_ = scan_ = end_;
      return true;
    }
    fill();
  }
}

int LineReader::peek() {
  while (begin_ == end_ && !at_end_ && !failed_) {
    try {
      fill();
    } catch (InputError& e) {
      failed_ = std::move(e);
    }
  }
  return begin_ < end_ ? static_cast<unsigned char>(buf_[begin_]) : -1;
}

void LineReader::fill() {
  if (failed_) {
    InputError e = std::move(*failed_);
    failed_.reset();
    throw e;
  }
  // Make room for one more block: move the partial line to the front, and
  // grow only when the line itself fills the buffer.
  if (begin_ != 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  // For example, a 100000-byte line in a 131072-byte buffer leaves 31072 bytes free, under half a
  // block, so the size doubles to 262144.
  if (size_ - end_ < kBlockSize / 2) {
    const std::size_t size = std::max(kBlockSize, size_ * 2);
    std::unique_ptr<char[]> bigger(new char[size + kPadding]);
    if (end_ != 0) std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    size_ = size;
  }
  if (wait_ != nullptr) wait_->before_read(source_);
  const std::size_t got = source_.read(buf_.get() + end_, size_ - end_);
  if (got == 0) at_end_ = true;
  end_ += got;
}

}  // namespace corvane
