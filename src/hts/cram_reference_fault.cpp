// Why a CRAM's records cannot be decoded against their reference.
//
// Which sequence is missing, htslib says only in its log, in words that
// changed over its versions; the name and checksum to show are the
// header's own, from the sequence's @SQ line.
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <charconv>
#include <string>
#include <string_view>

#include "hts/hts_faults.hpp"

namespace corvane {
namespace {

// The number after `text` in the kept line that holds it, or -1.
int id_after(const HtsMessages& messages, std::string_view text) {
  const std::string line = messages.find(text);
  if (line.empty()) return -1;
  const char* digits = line.data() + line.find(text) + text.size();
  int id = -1;
  std::from_chars(digits, line.data() + line.size(), id);
  return id;
}

// The text between `text` and `end` in the kept line that holds it, or "".
std::string name_after(const HtsMessages& messages, std::string_view text, char end) {
  const std::string line = messages.find(text);
  if (line.empty()) return "";
  const std::size_t from = line.find(text) + text.size();
  const std::size_t to = line.rfind(end);
  return to == std::string::npos || to < from ? "" : line.substr(from, to - from);
}

// The index in the header of the sequence htslib could not find, or -1.
int missing_sequence(sam_hdr_t* header, const HtsMessages& messages) {
  // htslib 1.16 to 1.21 say it by index, and 1.22 on by name: quoted, or
  // before the span that was asked for.
  const std::string_view populate = "Failed to populate reference ";
  const std::string_view fetch = "Unable to fetch reference ";
  int id = id_after(messages, std::string(populate) + "for id ");
  if (id < 0) id = id_after(messages, std::string(fetch) + "#");
  if (id >= 0) return id < sam_hdr_nref(header) ? id : -1;
  std::string name = name_after(messages, std::string(populate) + "\"", '"');
  if (name.empty()) name = name_after(messages, fetch, ':');
  return name.empty() ? -1 : sam_hdr_name2tid(header, name.c_str());
}

}  // namespace

std::string cram_reference_fault(sam_hdr_t* header, const HtsMessages& messages) {
  const bool mismatch = !messages.find("MD5 checksum reference mismatch").empty();
  const bool missing = !messages.find("Failed to populate reference").empty();
  if (!missing && !mismatch && messages.find("Unable to fetch reference").empty()) return "";
  std::string which;
  const int id = missing ? missing_sequence(header, messages) : -1;
  if (id >= 0) {
    const char* name = sam_hdr_tid2name(header, id);
    which = std::string(" ") + name;
    kstring_t md5 = KS_INITIALIZE;
    if (sam_hdr_find_tag_id(header, "SQ", "SN", name, "M5", &md5) == 0) {
      which += std::string(" (M5 ") + md5.s + ")";
    }
    ks_free(&md5);
  }
  return std::string("the reference sequence") + which + " that this CRAM was compressed against " +
         (mismatch ? "does not match the one found" : "is not found") +
         ": set REF_PATH to find it, or decode with samtools view -T REF.fa FILE | corvane";
}

}  // namespace corvane
