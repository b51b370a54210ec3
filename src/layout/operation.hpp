// What each CIGAR operation does to the columns it makes: the one table that
// translate_cigar(), the column steps and the fast walks all read.
#pragma once

#include <cstdint>

namespace corvane {

// BAM's codes of the operations: BAM stores one as its count << 4 | code.
// Codes 9 to 15 name no SAM operation; every character of a CIGAR text that
// names none has kOpOther.
enum OpCode : std::uint8_t { kOpM, kOpI, kOpD, kOpN, kOpS, kOpH, kOpP, kOpEq, kOpX, kOpOther = 15 };

struct Operation {
  // Its character in a CIGAR text; for codes 9 to 15 the one htslib writes.
  char name;
  // translate_cigar() lays out its columns; it refuses H and the rest.
  bool supported;
  // Its columns hold the read's base against the reference's: M, = and X.
  // The columns of the other operations set no_match.
  bool aligned;
  // read_pos moves on after each of its columns: all but D, N and P. Only
  // M, I, S, = and X lay out columns that take a base.
  bool advances;
  // What the read line shows where the column takes no base: "-", ".", "*".
  char read;
  // What the reference line shows whatever the MD text says: "-" (the
  // column flag ref_gap), "N" (ref_skip), "*" (ref_pad); 0 where the MD
  // text, or without one the read's base, decides.
  char ref;
  // MD advance may read a token in its columns: all but S, I, N and P. Soft
  // clips and insertions have no reference base, and intron skips and
  // padding have no place in the MD text.
  bool reads_md;
  // MD reset may mark a number token spent in its columns: all but S.
  bool spends_number;
};

inline constexpr Operation kOperations[16] = {
    // name, supported, aligned, advances, read, ref, reads_md, spends_number
    {'M', true, true, true, 0, 0, true, true},
    {'I', true, false, true, 0, '-', false, true},
    {'D', true, false, false, '-', 0, true, true},
    {'N', true, false, false, '.', 'N', false, true},
    {'S', true, false, true, 0, 'N', false, false},
    {'H', false, false, true, 0, 0, true, true},
    {'P', true, false, false, '*', '*', false, true},
    {'=', true, true, true, 0, 0, true, true},
    {'X', true, true, true, 0, 0, true, true},
    {'B', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
    {'?', false, false, true, 0, 0, true, true},
};

// The code of each byte of a CIGAR text.
inline constexpr struct OpCodes {
  OpCode code[256];
  constexpr OpCodes() : code() {
    for (OpCode& c : code) c = kOpOther;
    for (unsigned i = kOpM; i <= kOpX; ++i) {
      code[static_cast<unsigned char>(kOperations[i].name)] = static_cast<OpCode>(i);
    }
  }
} kOpCodes;

constexpr OpCode op_code(char c) {
  return kOpCodes.code[static_cast<unsigned char>(c)];
}

constexpr const Operation& operation(char c) {
  return kOperations[op_code(c)];
}

}  // namespace corvane
