// Standard output and standard error, each behind a buffer.
//
// A buffer reaches the operating system when it is full, before the other
// stream is written to, before the program would wait for more input, and
// before exit. A reader of either stream, or of both merged, therefore sees
// what it would see with a flush per line.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "io/byte_stream.hpp"

namespace corvane {

class Output final : public InputWait {
 public:
  // Bytes each stream holds before they go to the operating system.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 18;

  Output(ByteSink& out, ByteSink& err) : out_(out), err_(err) {}

  void to_out(std::string_view s) { to(out_, err_).put(s); }
  void to_err(std::string_view s) { to(err_, out_).put(s); }
  // `s` and a line feed.
  void line_to_out(std::string_view s) { to(out_, err_).put_line(s); }

  // Room for n bytes at the end of the standard output buffer, to be built
  // in place and then passed on with commit_out(); nullptr when the buffer
  // cannot hold n. Anything written to either stream in between discards
  // the room: commit only what was built since the claim with nothing else
  // written.
  char* claim_out(std::size_t n) { return to(out_, err_).claim(n); }
  void commit_out(std::size_t n) { out_.commit(n); }

  // Hands both buffers to the operating system.
  void flush() {
    out_.drain();
    err_.drain();
  }

  // The record loop on one thread: everything written so far is all there
  // is, so it goes out before any read.
  void before_read(ByteSource&) override { flush(); }

 private:
  class Stream {
   public:
    explicit Stream(ByteSink& sink) : sink_(sink), data_(new char[kSize]) {}

    bool empty() const { return used_ == 0; }

    void drain() {
      if (used_ == 0) return;
      const std::size_t n = used_;
      used_ = 0;  // nothing is written twice, even after a failed write
      sink_.write_buffer(data_, kSize, n);
    }

    void put(std::string_view s) {
      if (s.empty()) return;  // an empty view may have no address at all
      if (s.size() > kSize - used_ && !make_room(s)) return;
      std::memcpy(data_.get() + used_, s.data(), s.size());
      used_ += s.size();
    }

    void put_line(std::string_view s) {
      if (s.size() >= kSize - used_) {
        put(s);
        put("\n");
        return;
      }
      if (!s.empty()) std::memcpy(data_.get() + used_, s.data(), s.size());
      used_ += s.size();
      data_[used_++] = '\n';
    }

    char* claim(std::size_t n) {
      if (n > kSize) return nullptr;
      if (n > kSize - used_) drain();
      return data_.get() + used_;
    }

    void commit(std::size_t n) { used_ += n; }

   private:
    static constexpr std::size_t kSize = kBufferSize;

    // Drains the buffer; false when `s` was too big for it and went straight
    // to the sink.
    bool make_room(std::string_view s) {
      drain();
      if (s.size() < kSize) return true;
      sink_.write(s.data(), s.size());
      return false;
    }

    ByteSink& sink_;
    std::unique_ptr<char[]> data_;
    std::size_t used_ = 0;
  };

  // The stream to write to, after the other one has been handed on, so the
  // two stay in order when they are merged.
  static Stream& to(Stream& target, Stream& other) {
    if (!other.empty()) other.drain();
    return target;
  }

  Stream out_;
  Stream err_;
};

}  // namespace corvane
