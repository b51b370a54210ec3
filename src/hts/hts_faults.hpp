// Why htslib could not read a stream, in words for the user.
//
// Where only htslib's messages tell the reason, and they are not heard (see
// hts_messages.hpp), the words are less specific, never wrong.
#pragma once

#include <string>
#include <vector>

#include "hts/hts_messages.hpp"

struct BGZF;
struct sam_hdr_t;

namespace corvane {

// The htslib messages that tell more of a BGZF stream than its state does,
// for a HtsMessages that the two functions below are given.
std::vector<std::string> bgzf_watched();

// What went wrong in the BGZF or gzip blocks of `z`, or "" when nothing did.
std::string bgzf_fault(const BGZF* z, const HtsMessages& messages);

// At the end of the stream of `z`: "" when it ended where it may, or why
// not. A fault that decompression ahead met may show only now; and a BGZF
// stream ends with BGZF's end-of-file block, without which it is probably
// truncated.
std::string bgzf_end_fault(const BGZF* z, const HtsMessages& messages);

// Why a CRAM with the header `header` could not be decoded against its
// reference sequence (not found, or not the one it was compressed against),
// naming the sequence and its M5 where htslib said which; "" when it was
// something else, or when htslib's messages are not heard.
std::string cram_reference_fault(sam_hdr_t* header, const HtsMessages& messages);

}  // namespace corvane
