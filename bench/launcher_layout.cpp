// launcher_layout STUB LAUNCHER OUT: writes OUT as kitpack build would have
// made LAUNCHER from STUB, with the same resources (the kit and its record
// among them), but in the layout of earlier versions: the resource section
// at the stub's file alignment rather than on a page of the file. For the
// benchmark of the time to the installer's start, before and after.
#include <cstdio>
#include <exception>
#include <vector>

#include "pe_image.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: launcher_layout STUB LAUNCHER OUT\n", stderr);
    return 2;
  }
  try {
    PeFileSource stubFile(std::fopen(argv[1], "rb"), argv[1]);
    const std::vector<std::uint8_t> stub = ReadPeStub(stubFile, argv[1]);
    PeFileSource launcher(std::fopen(argv[2], "rb"), argv[2]);
    const PeImage image = ReadPeImage(launcher);
    std::vector<PeNewResource> resources;
    for (const PeResourceLeaf& leaf : ReadPeResources(launcher, image)) {
      PeNewResource r;
      r.type = leaf.type;
      r.name = leaf.name;
      r.language = leaf.language;
      r.size = leaf.size;
      r.codePage = leaf.codePage;
      r.read = [&launcher, leaf, done = std::uint64_t{0}](std::uint8_t* buffer,
                                                          std::size_t count) mutable {
        launcher.ReadAt(leaf.fileOffset + done, buffer, count);
        done += count;
        return count;
      };
      resources.push_back(std::move(r));
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
      std::perror(argv[3]);
      return 1;
    }
    PeFileSink sink(out);
    PeWriteOptions options;
    options.pageAligned = false;
    WritePeWithResources(stub, resources, sink, options);
    if (std::fclose(out) != 0) {
      std::perror(argv[3]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher_layout: %s\n", e.what());
    return 1;
  }
  return 0;
}
