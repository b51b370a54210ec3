// Input read in large blocks and handed out line by line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "io/byte_stream.hpp"
#include "text/bytes.hpp"

namespace corvane {

// Hands out the lines of a ByteSource, without their line feeds. Memory is
// bounded by the longest line plus one block.
class LineReader {
 public:
  // `wait`, unless null, is told before every read of the source.
  LineReader(ByteSource& source, InputWait* wait) : source_(source), wait_(wait) {}

  // The next line, valid until the next call; false when no character is
  // left. kPadding bytes after its end may be read (their values are
  // unspecified). Throws InputError.
  bool next(std::string_view& line);

  // For a caller that reads the source itself from here on: the bytes read
  // but not handed out, and whether the source has ended. `failed` gets the
  // failure that peek() met, to be thrown once those bytes' whole lines are
  // taken. The reader is not to be used again.
  std::string_view rest(bool& at_end, std::optional<InputError>& failed) {
    at_end = at_end_;
    failed = std::move(failed_);
    failed_.reset();
    const std::string_view bytes(buf_.get() + begin_, end_ - begin_);
    begin_ = scan_ = end_;
    return bytes;
  }

  // The first byte of the line after the one next() gave last, read from
  // the source if it is not there yet; -1 when there is no such line. A read
  // that fails here fails the next call of next() instead, so that the line
  // before it is still taken. next() may move that line.
  int peek();

 private:
  static constexpr std::size_t kBlockSize = 1 << 17;

  // Reads the source once more, into room made after the bytes not yet
  // handed out. Throws InputError, or the one that peek() met.
  void fill();

  ByteSource& source_;
  InputWait* wait_;
  std::unique_ptr<char[]> buf_;  // not zeroed: only bytes read are looked at
  std::size_t size_ = 0;
  std::size_t begin_ = 0;  // first byte of the next line
  std::size_t scan_ = 0;   // bytes before this hold no line feed
  std::size_t end_ = 0;    // end of the bytes read
  bool at_end_ = false;
  std::optional<InputError> failed_;  // in peek(), for next() to throw
};

}  // namespace corvane
