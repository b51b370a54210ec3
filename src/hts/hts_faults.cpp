#include "hts/hts_faults.hpp"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <zlib.h>

#include <cstring>

#include "hts/whole_blocks.hpp"

namespace corvane {
namespace {

// Index into bgzf_watched(). Decompressing ahead, htslib keeps a checksum
// that does not match as data that does not decompress; only its message
// tells the two apart.
constexpr std::size_t kCrcMismatch = 0;

// Whether zlib found a gzip member's CRC wrong: it checks that itself.
bool gzip_crc_wrong(const BGZF* z) {
  return z->is_gzip && z->gz_stream != nullptr && z->gz_stream->msg != nullptr &&
         std::strcmp(z->gz_stream->msg, "incorrect data check") == 0;
}

}  // namespace

std::vector<std::string> bgzf_watched() {
  return {"CRC32 checksum mismatch"};
}

std::string bgzf_fault(const BGZF* z, const HtsMessages& messages) {
  if (z == nullptr || z->errcode == 0) return "";
  const std::string block = z->is_gzip ? "a gzip block" : "a BGZF block";
  if ((z->errcode & BGZF_ERR_CRC) || messages.saw(kCrcMismatch) || gzip_crc_wrong(z)) {
    return block + " is damaged: its CRC does not match its data";
  }
  if (z->errcode & BGZF_ERR_IO) {
    const int error = z->fp != nullptr ? herrno(z->fp) : 0;
    if (error != 0) return std::strerror(error);
    return "the input ends inside " + block + ": it is truncated";
  }
  if (z->errcode & BGZF_ERR_ZLIB) {
    if (z->mt != nullptr && !messages.heard()) {
      return block + " is damaged: its data does not decompress, or does not match its CRC";
    }
    return block + " is damaged: its data does not decompress";
  }
  if (z->errcode & BGZF_ERR_HEADER) return block + " is damaged: its header is not valid";
  return "the compressed blocks cannot be read";
}

std::string bgzf_end_fault(const BGZF* z, const HtsMessages& messages) {
  std::string why = bgzf_fault(z, messages);
  if (why.empty()) why = whole_blocks_fault(z->fp);
  if (!why.empty()) return why;
  // Decompressing ahead, htslib marks every end as the end-of-file block,
  // but notes a missing one as it warns of it.
  const bool marked = z->mt == nullptr ? z->last_block_eof : !z->no_eof_block;
  if (z->is_compressed && !z->is_gzip && !marked) {
    return "the input ends without BGZF's end-of-file block: it is probably truncated";
  }
  return "";
}

}  // namespace corvane
