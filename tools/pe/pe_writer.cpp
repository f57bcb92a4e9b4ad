// Writes a stub with resources added (see WritePeWithResources in
// pe_image.h).
//
// Everything is decided before the first byte goes out: the stub is read and
// checked, the resources merged, the rewrite planned and the new resource
// section laid out, so that every refusal comes before anything is written or
// any new resource's data is asked for. Then the file is written front to
// back: the new headers, the kept sections, the new .rsrc (its directory, then
// each item's data, the stub's copied, the new ones a chunk at a time), the
// moved .reloc. The checksum is summed on the way and written last. Every gap
// is zeros, and nothing depends on the clock, so the output depends on the
// input alone.
#include <algorithm>

#include "pe_check.h"
#include "pe_format.h"
#include "pe_rewrite_plan.h"
#include "resource_directory.h"
#include "resource_merge.h"

using namespace pe_format;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// The sink, with the checksum and the position kept as bytes pass.
class Output {
 public:
  explicit Output(PeSink& sink) : sink_(sink) {}

  void Write(const std::uint8_t* data, std::size_t count) {
    sink_.Write(data, count);
    checksum_.Add(data, count);
    position_ += count;
  }
  void ZerosTo(std::uint64_t offset) {
    static constexpr std::uint8_t kZeros[512] = {};
    while (position_ < offset) {
      Write(kZeros,
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, offset - position_)));
    }
  }
  std::uint64_t Position() const { return position_; }
  const PeChecksum& Checksum() const { return checksum_; }

 private:
  PeSink& sink_;
  PeChecksum checksum_;
  std::uint64_t position_ = 0;
};

void WriteNewData(Output& out, const MergedResource& r, std::vector<std::uint8_t>& buffer) {
  for (std::uint32_t done = 0; done < r.item.size;) {
    const std::size_t want = std::min<std::size_t>(kChunk, r.item.size - done);
    const std::size_t got = r.fresh->read(buffer.data(), want);
    PE_CHECK(got > 0 && got <= want, "the data of resource " + r.item.type.ToString() + "/" +
                                         r.item.name.ToString() + " ended after " +
                                         std::to_string(done) + " of " +
                                         std::to_string(r.item.size) + " bytes");
    out.Write(buffer.data(), got);
    done += static_cast<std::uint32_t>(got);
  }
}

}  // namespace

void CheckPeStub(std::span<const std::uint8_t> stub) {
  PE_CHECK(stub.size() <= kMaxStubSize, "the stub is " + std::to_string(stub.size()) +
                                            " bytes, more than a stub can be (" +
                                            std::to_string(kMaxStubSize) + ")");
  PeMemorySource source(stub);
  const PeImage image = ReadPeImage(source);
  ReadPeResources(source, image);
  PlanRewrite(stub, image);
}

PeWriteResult WritePeWithResources(std::span<const std::uint8_t> stub,
                                   const std::vector<PeNewResource>& resources, PeSink& sink,
                                   const PeWriteOptions& options) {
  PE_CHECK(stub.size() <= kMaxStubSize, "the stub is " + std::to_string(stub.size()) +
                                            " bytes, more than a stub can be (" +
                                            std::to_string(kMaxStubSize) + ")");
  PeMemorySource source(stub);
  const PeImage image = ReadPeImage(source);
  const std::vector<PeResourceLeaf> stubLeaves = ReadPeResources(source, image);
  const PeRewritePlan plan = PlanRewrite(stub, image, options.pageAligned);
  const std::vector<MergedResource> merged = MergeResources(stubLeaves, resources);

  std::vector<ResourceItem> items;
  for (const MergedResource& r : merged) items.push_back(r.item);
  const ResourceSectionLayout rsrc = LayOutResourceSection(items, plan.resourceRva);
  const PeNewLayout layout = FinishLayout(image, plan, rsrc.size, options.maxImageSize);
  const std::vector<std::uint8_t> headers = NewHeaders(stub, image, plan, layout);

  Output out(sink);
  out.Write(headers.data(), headers.size());
  out.Write(stub.data() + headers.size(), static_cast<std::size_t>(plan.keptEnd - headers.size()));

  const PeSection& section = layout.sections[layout.resourceSection];
  out.ZerosTo(section.rawOffset);
  out.Write(rsrc.directory.data(), rsrc.directory.size());
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    out.ZerosTo(section.rawOffset + std::uint64_t{rsrc.dataOffsets[i]});
    if (merged[i].fresh != nullptr) {
      if (buffer.empty()) buffer.resize(kChunk);
      WriteNewData(out, merged[i], buffer);
    } else {
      out.Write(stub.data() + merged[i].stubOffset, merged[i].item.size);
    }
  }
  out.ZerosTo(std::uint64_t{section.rawOffset} + section.rawSize);

  if (plan.relocSection >= 0) {
    const PeSection& reloc = image.sections[plan.relocSection];
    out.Write(stub.data() + reloc.rawOffset, reloc.rawSize);
  }
  PE_CHECK(out.Position() == layout.fileSize,
           "the launcher came out " + std::to_string(out.Position()) + " bytes long, not " +
               std::to_string(layout.fileSize));

  PeWriteResult result;
  result.fileSize = layout.fileSize;
  result.sizeOfImage = layout.sizeOfImage;
  result.checksum = out.Checksum().Value();
  result.resourceCount = merged.size();
  std::uint8_t checksum[4];
  Store32(checksum, result.checksum);
  sink.WriteAt(image.checksumOffset, checksum, sizeof checksum);
  return result;
}
