// Records from BAM and CRAM, decoded by htslib.
//
// The reader hands the record loop what `samtools view -F 4` would print,
// record by record: unmapped records (FLAG 4) are left out, and every other
// record comes out exactly as the record loop would take its SAM text. The
// fields are taken straight from the binary record; the rare record whose
// text would not split into the same fields (white space inside QNAME, a
// reference name or a tag value, and the like) is written as SAM text by
// htslib and read as such.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/record.hpp"

struct hFILE;

namespace corvane {

// Opens the BAM or CRAM stream `file`, which it takes over, and reads its
// header; `threads` worker threads decompress ahead of the reader (0: none).
// With `regions`, only their records, one region after another, found
// through the index of the file at `path`. `may_wait`: the stream is a pipe
// or the like, whose reads may wait for input. Throws InputError, and
// std::invalid_argument for a region that names no sequence of the header.
std::unique_ptr<RecordSource> open_binary(hFILE* file, int threads, const std::string& path = {},
                                          const std::vector<std::string>& regions = {},
                                          bool may_wait = false);

}  // namespace corvane
