// The library used while a program's static objects are made, which may be
// before the library's own are: a line laid out, and a BAM file read. Each
// must give what it gives from main().
#include <corvane/corvane.hpp>
#include <cstdio>
#include <string>

namespace {

std::string read_all(const char* path) {
  corvane::Reader reader(path);
  std::string text;
  for (const corvane::Block& b : reader) text += b.text();
  return text;
}

const corvane::Layout kLine =
    corvane::lay_out_line("r\t0\tc\t1\t60\t3M1I2M\t*\t0\t0\tACGTAC\t*\tMD:Z:2T2");
const std::string kBam = read_all(CORVANE_FIXTURE_BAM);

}  // namespace

int main() {
  const corvane::Layout line =
      corvane::lay_out_line("r\t0\tc\t1\t60\t3M1I2M\t*\t0\t0\tACGTAC\t*\tMD:Z:2T2");
  const std::string bam = read_all(CORVANE_FIXTURE_BAM);
  if (kLine.ref != line.ref || kLine.ref != "ACT-AC" || kBam != bam || bam.empty()) {
    std::fprintf(stderr, "before main: \"%s\" and %zu bytes; in main: \"%s\" and %zu bytes\n",
                 kLine.ref.c_str(), kBam.size(), line.ref.c_str(), bam.size());
    return 1;
  }
  return 0;
}
