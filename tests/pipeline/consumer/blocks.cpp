// Writes what `corvane < FILE` writes, through the library: the blocks to
// standard output, the reports to standard error, status 1 after a record
// that ends the run or a read error. With REGION arguments, their records.
#include <corvane/corvane.hpp>
#include <cstdint>
#include <iostream>
#include <system_error>

#if !defined(CORVANE_VERSION) || CORVANE_VERSION < 10000
#error "corvane/corvane.hpp gives no CORVANE_VERSION to compare"
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: blocks FILE [REGION...]\n";
    return 2;
  }
  corvane::Reader::Options options;
  options.regions.assign(argv + 2, argv + argc);
  options.on_report = [](const corvane::Report& report) { std::cerr << report.text(); };
  try {
    corvane::Reader reader(argv[1], options);
    corvane::Block block;
    while (reader.next(block)) std::cout << block.text();
  } catch (const corvane::LayoutError& e) {
    std::cout.flush();
    std::cerr << e.report().text();
    return 1;
  } catch (const std::system_error& e) {  // corvane::ReadError
    std::cout.flush();
    std::cerr << "corvane: error reading standard input: " << e.what() << "\n";
    return 1;
  }
  // One record on its own, from its three fields, then with its CIGAR as BAM
  // holds it, into the same Layout.
  corvane::Layout l = corvane::lay_out("ACGTAC", "3M1I2M", "2T2");
  const std::uint32_t ops[] = {3 << 4 | 0, 1 << 4 | 1, 2 << 4 | 0};  // 3M1I2M
  corvane::lay_out("ACGTAC", ops, "2T2", l);
  if (l.read != "ACGTAC" || l.match != "||  ||" || l.ref != "ACT-AC" ||
      l.outcome != corvane::Outcome::completed || corvane::info(l.outcome).name != "completed") {
    std::cerr << "lay_out: " << l.read << " / " << l.match << " / " << l.ref << "\n";
    return 3;
  }
  return 0;
}
