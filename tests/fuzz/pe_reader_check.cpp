// The PE reader's fuzz property (see pe_reader_check.h).
#include "pe_reader_check.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "pe_image.h"
#include "pe_memory_sink.h"

namespace fuzz_checks {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each of the 300 bytes is i*7+1 cut to a byte (byte 37 is 260, giving 4), so a shifted or cut
// copy reads back different.
const Bytes kItem = [] {
  Bytes b(300);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}();
const Bytes kCheck = {'K', 'I', 'T'};

// Each read callback keeps its cursor in a shared_ptr, so copies of the callback advance one
// position. Every call gives fresh cursors, which is why each write below calls this again.
std::vector<PeNewResource> NewResources() {
  std::vector<PeNewResource> added;
  for (const Bytes* bytes : {&kItem, &kCheck}) {
    const bool item = bytes == &kItem;
    PeNewResource r;
    r.type = item ? PeResourceName::Name("FILE") : PeResourceName::Id(kResourceTypeRcData);
    r.name = PeResourceName::Name(item ? "Test1" : "KitCheck");
    r.language = 0x407;
    r.size = bytes->size();
    auto position = std::make_shared<std::size_t>(0);
    r.read = [bytes, position](std::uint8_t* buffer, std::size_t count) {
      // Once the bytes are used up, n is 0, which ends the read.
      const std::size_t n = std::min(count, bytes->size() - *position);
      std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(*position), n, buffer);
      *position += n;
      return n;
    };
    added.push_back(std::move(r));
  }
  return added;
}

// Joins the chunks that ReadPeResourceData hands over into one buffer.
Bytes Data(PeSource& source, const PeResourceLeaf& leaf) {
  Bytes data;
  ReadPeResourceData(source, leaf, [&](const std::uint8_t* p, std::size_t n) {
    data.insert(data.end(), p, p + n);
  });
  return data;
}

// Sets readable only once the headers parse. A PeError from the headers or the resources gives an
// empty string with readable false, which counts as a pass. Otherwise every offset it reads is
// checked against size.
std::string ReaderFacts(PeSource& source, std::uint64_t size, std::vector<PeResourceLeaf>* leaves,
                        bool* readable) {
  *readable = false;
  PeImage image;
  try {
    image = ReadPeImage(source);
  } catch (const PeError&) {
    return "";
  }
  *readable = true;
  // The checksum field is four bytes wide, so its end, not its start, must fit.
  if (image.checksumOffset + 4 > size) return "the checksum field lies outside the file";
  if (image.sectionDataEnd > size) return "the section data ends past the file";
  for (const PeSection& s : image.sections) {
    if (s.rawSize != 0 && std::uint64_t{s.rawOffset} + s.rawSize > size) {
      return "a section's data lies outside the file";
    }
  }
  // The check above already bounds sectionDataEnd by size, so this subtraction cannot wrap.
  if (image.overlaySize > size - image.sectionDataEnd) return "the overlay is larger than the tail";
  // The result is ignored; the call is made so that a fault inside it shows up under the
  // sanitizers.
  ComputePeChecksum(source, image.checksumOffset);  // must not fail
  try {
    *leaves = ReadPeResources(source, image);
  } catch (const PeError&) {
    *readable = false;
    return "";
  }
  for (const PeResourceLeaf& leaf : *leaves) {
    if (leaf.fileOffset + leaf.size > size) return "a resource lies outside the file";
    // Reading the data must give exactly the declared size, not fewer or more bytes.
    if (Data(source, leaf).size() != leaf.size) return "a resource reads back at the wrong size";
  }
  return "";
}

std::string WriterRoundTrip(const std::uint8_t* data, std::size_t size,
                            const std::vector<PeResourceLeaf>& stubLeaves) {
  PeMemorySink first;
  PeWriteResult result;
  try {
    // A PeError here only means the input is refused as a stub, which is not a failure.
    result = WritePeWithResources({data, size}, NewResources(), first);
  } catch (const PeError&) {
    return "";
  }
  if (first.bytes.size() != result.fileSize) return "the output's size is not the one reported";
  PeMemorySource out(first.bytes);
  std::vector<PeResourceLeaf> leaves;
  bool readable = false;
  const std::string facts = ReaderFacts(out, first.bytes.size(), &leaves, &readable);
  if (!facts.empty()) return "output: " + facts;
  if (!readable) return "the output does not read back";
  // The output already read without error in ReaderFacts, so this second read is for its fields.
  const PeImage image = ReadPeImage(out);
  if (ComputePeChecksum(out, image.checksumOffset) != image.checksum)
    return "the output's checksum is wrong";
  if (image.sizeOfImage != result.sizeOfImage)
    return "the output's image size is not the one reported";
  if (leaves.size() != result.resourceCount) return "the output has other resources than reported";
  // The names are matched upper-cased as the output reads back, though NewResources gives them in
  // mixed case.
  const auto isNew = [](const PeResourceLeaf& l) {
    return l.language == 0x407 &&
           ((l.type == PeResourceName::Name("FILE") && l.name == PeResourceName::Name("TEST1")) ||
            (l.type == PeResourceName::Id(kResourceTypeRcData) &&
             l.name == PeResourceName::Name("KITCHECK")));
  };
  std::size_t newFound = 0;
  for (const PeResourceLeaf& leaf : leaves) {
    if (!isNew(leaf)) continue;
    ++newFound;
    // Only the item's type is a name, so isName picks which bytes to compare with.
    if (Data(out, leaf) != (leaf.type.isName ? kItem : kCheck))
      return "a new resource reads back wrong";
  }
  // Exactly two are needed: a duplicate fails here as surely as a missing one.
  if (newFound != 2) return "the new resources are not in the output once each";
  // Every stub resource not replaced is there with its bytes.
  PeMemorySource stub({data, size});
  // Stub resources with a new resource's type, name and language are skipped, since the new one
  // takes their place.
  for (const PeResourceLeaf& old : stubLeaves) {
    if (isNew(old)) continue;
    const auto it = std::find_if(leaves.begin(), leaves.end(), [&](const PeResourceLeaf& l) {
      return l.type == old.type && l.name == old.name && l.language == old.language;
    });
    if (it == leaves.end()) return "a resource of the stub is lost";
    if (Data(out, *it) != Data(stub, old)) return "a resource of the stub changed";
  }
  PeMemorySink second;
  try {
    // Unlike the first write, a PeError here fails, because the writer's own output must be taken
    // as a stub.
    WritePeWithResources(first.bytes, NewResources(), second);
  } catch (const PeError& e) {
    return std::string("the output is refused as a stub: ") + e.what();
  }
  if (second.bytes != first.bytes) return "writing the same resources again changes the output";
  return "";
}

}  // namespace

std::string PeReaderProperties(const std::uint8_t* data, std::size_t size) {
  try {
    PeMemorySource source({data, size});
    std::vector<PeResourceLeaf> leaves;
    bool readable = false;
    const std::string facts = ReaderFacts(source, size, &leaves, &readable);
    // Stops on a broken fact, and passes input whose headers or resources do not read.
    if (!facts.empty() || !readable) return facts;
    return WriterRoundTrip(data, size, leaves);
  } catch (const std::exception& e) {
    return std::string("unexpected failure: ") + e.what();
  }
}

}  // namespace fuzz_checks
