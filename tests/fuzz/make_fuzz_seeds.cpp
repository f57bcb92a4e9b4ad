// make_fuzz_seeds DIR: writes the starting corpora of the fuzz targets into
// DIR/unpack_stream, DIR/decompress_file, DIR/pack_roundtrip, DIR/pe_reader
// and DIR/kit_record.
//
// The seeds are made here, from generated data packed with the project's own
// packer, so that the fuzzer starts from well-formed bodies (and from a few
// damaged ones) instead of having to discover the format by itself. One seed
// is a literal-only body long enough to reach the tree's first rebuild. The
// PE reader starts from small hand-made program files in the four layouts
// the writer takes (and from the cross-built probes, which run-fuzz adds);
// the integrity record's reader from sound records of the shapes kitpack
// writes and from records damaged one field at a time, some sealed anew so
// that only the field itself is wrong.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "kit_record_bytes.h"
#include "mini_pe.h"
#include "payload.h"
#include "symbol_tree.h"
#include "test_support.h"

namespace {

// A body of literals only, coded with the shared tree: the packer would
// turn such data into matches, so it never reaches a rebuild this cheaply.
Bytes LiteralBody(const Bytes& data) {
  std::uint16_t freq[TreeSize + 1], child[TreeSize], parent[TreeSize + SymbolCount];
  SymbolTree tree{freq, child, parent};
  InitSymbolTree(tree);
  Bytes body;
  std::uint32_t acc = 0;
  int pending = 0;
  for (std::uint8_t byte : data) {
    std::vector<int> path;
    for (unsigned node = parent[byte + TreeSize]; node != RootNode; node = parent[node]) {
      path.push_back(static_cast<int>(node & 1));
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      acc = (acc << 1) | static_cast<std::uint32_t>(*it);
      if (++pending == 8) {
        body.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        pending = 0;
      }
    }
    BumpSymbol(tree, byte);
  }
  if (pending > 0) body.push_back(static_cast<std::uint8_t>(acc << (8 - pending)));
  return body;
}

Bytes Le32(std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

struct Sample {
  std::string name;
  Bytes data;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  samples.push_back({"empty", {}});
  samples.push_back({"one", {'A'}});
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) {
    text += "Setup " + std::to_string(i * 37 % 101) + ": copying the files of the kit into the " +
            (i % 3 ? "staging folder" : "temporary folder") + ".\r\n";
  }
  samples.push_back({"text", Text(text)});
  samples.push_back({"run", Bytes(2000, 'x')});
  Bytes ints;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    Bytes v = Le32(i * 3);
    ints.insert(ints.end(), v.begin(), v.end());
  }
  samples.push_back({"ints", ints});
  Bytes noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<std::uint8_t>(state >> 23));
  }
  samples.push_back({"noise", noise});
  return samples;
}

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::FILE* f = std::fopen(file.string().c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(file.string().c_str());
    std::exit(1);
  }
}

// A record of a kit of every item, the installer's decoded size and CRC
// recorded.
KitRecord FullRecord() {
  KitRecord record;
  for (std::size_t i = 0; i < record.Items.size(); ++i) {
    record.Items[i] = {static_cast<std::uint32_t>(1000 * i + 7),
                       0x9E3779B9u * static_cast<std::uint32_t>(i + 1)};
  }
  record.HasInstaller = true;
  record.InstallerSize = 253952;
  record.InstallerCrc = 0x8C7BE8F0;
  return record;
}

void WriteKitRecords(const std::filesystem::path& dir) {
  // Sound: as kitpack build writes them.
  const KitRecord full = FullRecord();
  Write(dir / "full", StoredRecord(full));
  KitRecord missing = full;  // --allow-missing left an item out
  missing.Items[3] = {KitItemAbsent, 0};
  Write(dir / "item-absent", StoredRecord(missing));
  KitRecord unrecorded = full;  // --force took an installer that does not decode
  unrecorded.HasInstaller = false;
  Write(dir / "installer-not-recorded", StoredRecord(unrecorded));
  KitRecord empty;  // every item left out
  Write(dir / "all-absent", StoredRecord(empty));
  KitRecord noChecks;  // --no-record: a record that says to check nothing
  noChecks.NoChecks = true;
  Write(dir / "no-checks", StoredRecord(noChecks));

  // Damaged, one field at a time.
  const Bytes sound = StoredRecord(full);
  Bytes bit = sound;
  bit[40] ^= 0x10;
  Write(dir / "bit-flipped", bit);
  Bytes seal = sound;
  seal[103] ^= 0x01;
  Write(dir / "seal-changed", seal);
  const std::pair<const char*, std::pair<std::size_t, std::uint8_t>> fields[] = {
      {"signature", {0, 'q'}},
      {"version-2", {4, 2}},
      {"nine-items", {6, 9}},
      {"unknown-flag", {8, 0x03}},
      {"flag-high", {11, 0x80}}};
  for (const auto& [name, change] : fields) {
    Bytes changed = sound;
    changed[change.first] = change.second;
    Write(dir / (std::string("resealed-") + name), Resealed(changed));
  }
  // Figures in a record that says to check nothing.
  Bytes figures = sound;
  figures[8] = 0x02;
  Write(dir / "resealed-no-checks-with-figures", Resealed(figures));
  // The installer recorded although the kit has none.
  KitRecord noInstaller = full;
  noInstaller.Items[InstallerItemIndex()] = {KitItemAbsent, 0};
  Write(dir / "installer-without-item", StoredRecord(noInstaller));
  // Cut short, one byte too long, empty.
  Write(dir / "cut", Head(sound, sound.size() - 1));
  Bytes longer = sound;
  longer.push_back(0);
  Write(dir / "one-byte-more", longer);
  Write(dir / "nothing", {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (const char* target :
       {"unpack_stream", "decompress_file", "pack_roundtrip", "pe_reader", "kit_record"}) {
    std::filesystem::create_directories(dir / target);
  }
  const Bytes header = CompressedFile(1, {});  // the signature, then the size 1

  for (const Sample& s : Samples()) {
    const Bytes body = PackBody(s.data);
    const auto size = static_cast<std::int64_t>(s.data.size());
    const Bytes half = Head(body, body.size() / 2);
    const std::filesystem::path u = dir / "unpack_stream", d = dir / "decompress_file";
    Write(u / (s.name + ".body"), Concat({Le32(size), body}));
    Write(u / (s.name + ".half"), Concat({Le32(size), half}));
    Write(u / (s.name + ".more"), Concat({Le32(size + 61), body}));
    Write(d / (s.name + ".ex_"), CompressedFile(static_cast<std::uint32_t>(size), body));
    Write(d / (s.name + ".half.ex_"), CompressedFile(static_cast<std::uint32_t>(size), half));
    for (int option : {0, 1, 2, 0x0B, 0x1C, 0x26}) {
      Write(dir / "pack_roundtrip" / (s.name + "." + std::to_string(option)),
            Concat({{static_cast<std::uint8_t>(option)}, s.data}));
    }
  }

  // Past the first rebuild of the tree: 40000 literals, mostly one byte.
  Bytes skewed;
  for (int i = 0; i < 40000; ++i)
    skewed.push_back(i % 17 == 0 ? static_cast<std::uint8_t>(i) : 'a');
  const Bytes literals = LiteralBody(skewed);
  Write(dir / "unpack_stream" / "rebuild.body", Concat({Le32(40000), literals}));
  Write(dir / "decompress_file" / "rebuild.ex_", CompressedFile(40000, literals));

  // Damaged headers and sizes.
  const std::filesystem::path u = dir / "unpack_stream", d = dir / "decompress_file";
  Write(u / "huge", Concat({Le32(0x7FFFFFFF), Bytes(64, 0)}));
  Write(u / "negative", Concat({Le32(-5), Bytes(8, 0xFF)}));
  Write(d / "short", Head(header, 3));
  Write(d / "signature-only", Head(header, 4));
  Write(d / "short-size", Head(header, 6));
  Write(d / "negative.ex_", CompressedFile(0xFFFFFFFFu, Bytes(16, 0x55)));
  Write(d / "plain.txt", Text("MZ this is no compressed file"));

  // Program files: the hand-made stub in each layout, one with a
  // certificate table and one with overlay.
  const std::filesystem::path p = dir / "pe_reader";
  using mini_pe::Layout;
  const std::pair<const char*, Layout> layouts[] = {
      {"rsrc_reloc", Layout::kResourcesThenRelocations},
      {"rsrc_last", Layout::kResourcesLast},
      {"reloc_last", Layout::kRelocationsLast},
      {"plain", Layout::kNeither}};
  for (const auto& [name, layout] : layouts)
    Write(p / (std::string(name) + ".exe"), mini_pe::Stub(layout).Build());
  mini_pe::Image signedStub = mini_pe::Stub();
  const auto end = static_cast<std::uint32_t>(signedStub.Build().size());
  signedStub.directories[4] = {end, 16};
  Bytes withCertificate = signedStub.Build();
  withCertificate.resize(end + 16, 0x30);
  Write(p / "signed.exe", withCertificate);
  Bytes withOverlay = mini_pe::Stub().Build();
  withOverlay.resize(withOverlay.size() + 9, 0xAA);
  Write(p / "overlay.exe", withOverlay);

  WriteKitRecords(dir / "kit_record");
  return 0;
}
