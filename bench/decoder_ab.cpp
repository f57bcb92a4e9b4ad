// decoder_ab: two builds of the decoder in one process, taking turns.
//
//   decoder_ab OLD NEW REPS OUT FILE...
//
// OLD and NEW are shared libraries (DLLs under Windows) made from
// decoder_ab_module.cpp by scripts/bench-decoder-ab, each with the decoder
// of one revision. For every compressed FILE, each of REPS rounds decodes it
// to OUT with both, the two taking turns at going first, so that whatever
// else the machine does at that moment weighs on both alike; the figure is
// the median of the per-round time ratios, which stays steady where the
// times of separate runs drift by more than the change being measured.
// The two outputs of each file must agree byte for byte, or nothing is
// timed: a faster decoder that decodes wrongly measures nothing. Prints a
// Markdown table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using Decode = bool (*)(const char*, const char*);

Decode Load(const char* path) {
#ifdef _WIN32
  const HMODULE module = LoadLibraryA(path);
  void* const symbol = module ? reinterpret_cast<void*>(GetProcAddress(module, "Decode")) : nullptr;
#else
  // Each library keeps its own copies of the decoder's globals and inline
  // functions: its symbols are looked up in itself first.
  void* const module = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  void* const symbol = module ? dlsym(module, "Decode") : nullptr;
#endif
  if (!symbol) {
    std::fprintf(stderr, "decoder_ab: cannot load Decode from %s\n", path);
    std::exit(1);
  }
  return reinterpret_cast<Decode>(symbol);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double TimeOne(Decode decode, const char* in, const char* out) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!decode(in, out)) {
    std::fprintf(stderr, "decoder_ab: %s did not decode\n", in);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<char> ReadAll(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("Usage: decoder_ab OLD NEW REPS OUT FILE...\n", stderr);
    return 2;
  }
  const Decode decoders[2] = {Load(argv[1]), Load(argv[2])};
  const int reps = std::max(1, std::atoi(argv[3]));
  const char* const out = argv[4];
  std::printf("| file | old ms | new ms | new speed-up (min, max) |\n|---|---:|---:|---:|\n");
  std::vector<double> oldTotals(static_cast<std::size_t>(reps)), newTotals(oldTotals);
  for (int i = 5; i < argc; ++i) {
    std::vector<double> times[2], ratios;
    // One untimed round of each, for the caches, and to compare the outputs.
    TimeOne(decoders[0], argv[i], out);
    const std::vector<char> expected = ReadAll(out);
    TimeOne(decoders[1], argv[i], out);
    if (ReadAll(out) != expected) {
      std::fprintf(stderr, "decoder_ab: the two decoders' outputs of %s differ\n", argv[i]);
      return 1;
    }
    for (int rep = 0; rep < reps; ++rep) {
      for (int turn = 0; turn < 2; ++turn) {
        const int which = (rep + turn) % 2;
        times[which].push_back(TimeOne(decoders[which], argv[i], out));
      }
      ratios.push_back(times[0].back() / times[1].back());
      oldTotals[static_cast<std::size_t>(rep)] += times[0].back();
      newTotals[static_cast<std::size_t>(rep)] += times[1].back();
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of("/\\") + 1);
    std::printf("| %s | %.2f | %.2f | **%.3f** (%.3f, %.3f) |\n", name.c_str(),
                Median(times[0]) * 1e3, Median(times[1]) * 1e3, Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::vector<double> ratios;
  for (std::size_t r = 0; r < oldTotals.size(); ++r) ratios.push_back(oldTotals[r] / newTotals[r]);
  std::printf("| **all** | %.2f | %.2f | **%.3f** (%.3f, %.3f) |\n\n", Median(oldTotals) * 1e3,
              Median(newTotals) * 1e3, Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf(
      "speed-up: old time / new time, median over %d rounds that alternate which goes first\n",
      reps);
  return 0;
}
