// kitpack build, list, extract and verify, run as a publisher runs them, on a
// stub cross-built for the tests (the resource probe, which has resources and
// relocations as the launcher stub has): what build writes and refuses, that
// the same kit gives the same bytes, and that damaged launchers end in a
// clean exit 1 (in the sanitizer build: with no sanitizer report), never in
// a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compress.h"
#include "kitpack_runner.h"
#include "payload.h"
#include "pe_image.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kStub = std::string(PE_FIXTURE_DIR) + "/kitpack_stub.exe";
// A program with resources and relocations, but no stub of ours.
const std::string kProbe = std::string(PE_FIXTURE_DIR) + "/probe_rsrc_reloc.exe";

bool Compressed(const PayloadItem& item) {
  return FormOf(item) != PayloadForm::Plain;
}

Bytes Packed(const Bytes& data) {
  return CompressedFile(static_cast<std::uint32_t>(data.size()), PackBody(data));
}

class KitpackLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PE_FIXTURE_DIR).empty() || !fs::exists(kStub)) {
      GTEST_SKIP() << "no cross-built stub (i686-w64-mingw32 is missing)";
    }
    const std::optional<Bytes> program = ReadFile(TINY_PE);
    ASSERT_TRUE(program) << "no " << TINY_PE;
    MakeKit("kit", *program);
  }

  // A sound kit in `name`: the installer packed, the other compressed items
  // packed text, the plain ones random bytes (one of them empty).
  std::string MakeKit(const std::string& name, const Bytes& installer) {
    const std::string kit = dir / name;
    fs::create_directories(kit);
    std::uint32_t seed = 1;
    for (const PayloadItem& item : PayloadTable) {
      const std::string path = kit + "/" + item.FileName;
      if (std::string(item.FileName) == "Setup.ex_") {
        WriteFile(path, Packed(installer));
      } else if (Compressed(item)) {
        WriteFile(path, Packed(SampleText(500 * seed, seed)));
      } else {
        WriteFile(path, RandomBytes(std::string(item.FileName) == "Beispiel.dbqrv" ? 0 : 300 * seed,
                                    seed));
      }
      ++seed;
    }
    return kit;
  }

  KitpackRun Build(const std::string& kit, const std::string& out,
                   const std::string& options = "") {
    return Kitpack("build --stub " + kStub + " " + options + " " + kit + " " + out, dir);
  }

  TempDir dir;
};

TEST_F(KitpackLauncher, BuildThenListExtractAndVerifyGiveTheKitBack) {
  const std::string launcher = dir / "Setup_Quarvel.exe";
  const KitpackRun build = Build(dir / "kit", launcher);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(build.out, launcher + ": " + std::to_string(fs::file_size(launcher)) +
                           " bytes, 10 items from " + dir / "kit" + " with the integrity record\n");

  const KitpackRun verify = Kitpack("verify " + launcher, dir);
  EXPECT_EQ(verify.status, 0) << verify.err;

  const KitpackRun list = Kitpack("list " + launcher, dir);
  EXPECT_EQ(list.status, 0) << list.err;
  for (const PayloadItem& item : PayloadTable) {
    EXPECT_NE(list.out.find(item.FileName), std::string::npos) << item.FileName << "\n" << list.out;
  }
  const std::string installerLine = "TEST9    Setup.ex_";
  const std::size_t at = list.out.find(installerLine);
  ASSERT_NE(at, std::string::npos) << list.out;
  const std::string line = list.out.substr(at, list.out.find('\n', at) - at);
  EXPECT_NE(line.find(" compressed " +
                      std::string(12 - std::to_string(ReadFile(TINY_PE)->size()).size(), ' ') +
                      std::to_string(ReadFile(TINY_PE)->size()) + " "),
            std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with(" ok")) << "the record's check: " << line;

  const KitpackRun extract = Kitpack("extract " + launcher + " " + dir / "out", dir);
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(extract.out.starts_with(dir / "out" + ": 10 items, ")) << extract.out;
  for (const PayloadItem& item : PayloadTable) {
    EXPECT_TRUE(SameBytes(ReadFile(dir / ("out/" + std::string(item.FileName))),
                          *ReadFile(dir / ("kit/" + std::string(item.FileName)))))
        << item.FileName;
  }
}

TEST_F(KitpackLauncher, RefusalsNameTheProblemAndLeaveAnOlderOutAsItWas) {
  const std::string kit = dir / "kit";
  const std::string out = dir / "out.exe";
  const Bytes older = {'o', 'l', 'd'};
  WriteFile(dir / "overlay.exe", Concat({*ReadFile(kStub), Bytes{'x', 'y'}}));
  WriteFile(dir / "not-a-program", SampleText(5000));

  struct Case {
    const char* what;
    std::string file;  // the kit file to change, with its new bytes
    Bytes bytes;
    std::string options;
    std::string message;  // a part of stderr
  };
  const std::vector<Case> cases = {
      {"an item that does not decode", "TrickTip.tx_", Head(*ReadFile(kit + "/TrickTip.tx_"), 20),
       "", "TrickTip.tx_: LZH : Unexpected end of compressed data"},
      {"a plain file as a compressed item", "eztw32.DL_", SampleText(100), "",
       "eztw32.DL_: not a compressed file"},
      {"an installer that is no program", "Setup.ex_", Packed(SampleText(4000)), "",
       "Setup.ex_: does not decode to a Windows program"},
      {"a stub with data after its last section",
       "",
       {},
       "--stub " + dir / "overlay.exe",
       "bytes after its last section"},
      {"a stub that is no program",
       "",
       {},
       "--stub " + dir / "not-a-program",
       "not a Windows program"},
      {"no stub", "", {}, "--stub " + dir / "missing.exe", "missing.exe"},
      {"a program that is no stub of ours",
       "",
       {},
       "--stub " + kProbe,
       "not a Setup_Quarvel launcher stub (it lacks the stub's KITSTUB marker)"},
      {"a launcher as the stub",
       "",
       {},
       "--stub " + dir / "launcher.exe",
       "a launcher that already carries a kit (10 items), not the stub"},
      {"a plain file as a compressed item, and the fix", "Quarvel.ex_", SampleText(100), "",
       "Quarvel.ex_: not a compressed file: pack it with 'kitpack pack FILE " + dir / "case" +
           "/Quarvel.ex_'"},
  };
  ASSERT_EQ(Build(kit, dir / "launcher.exe").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "case");
    fs::copy(kit, dir / "case");
    if (!c.file.empty()) WriteFile(dir / ("case/" + c.file), c.bytes);
    WriteFile(out, older);
    const KitpackRun run = Build(dir / "case", out, c.options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(SameBytes(ReadFile(out), older));
    EXPECT_FALSE(fs::exists(out + ".kitpack-part"));
  }
}

// A kit larger than a launcher can map is refused before OUT is touched, in
// one line that names the largest items and what to make smaller. (Sparse
// files: their size costs no disk, and the refusal comes before they are
// read.)
TEST_F(KitpackLauncher, AKitTooLargeNamesItsLargestItemsAndWhatToDo) {
  const std::string kit = dir / "kit", out = dir / "out.exe";
  fs::resize_file(kit + "/Beispiel.dbqrv", 1000000000);
  fs::resize_file(kit + "/Vertrag.txt", 700000000);
  const Bytes older = {'o', 'l', 'd'};
  WriteFile(out, older);
  const KitpackRun run = Build(kit, out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  for (const std::string& part :
       {"more than the 1610612736 a 32-bit process can be counted on to map; the largest items: " +
            kit + "/Beispiel.dbqrv (1000000000 bytes), " + kit + "/Vertrag.txt (700000000 bytes), ",
        "a smaller installer"s, "'kitpack pack'"s}) {
    EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
  }
  EXPECT_TRUE(SameBytes(ReadFile(out), older));
  EXPECT_FALSE(fs::exists(out + ".kitpack-part"));
}

TEST_F(KitpackLauncher, AMissingFileIsNamedUnlessAllowedAndThenVerifyNamesIt) {
  fs::remove(dir / "kit/Vertrag.txt");
  const std::string out = dir / "out.exe";
  const KitpackRun refused = Build(dir / "kit", out);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Vertrag.txt: missing kit file"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out));

  ASSERT_EQ(Build(dir / "kit", out, "--allow-missing").status, 0);
  const KitpackRun verify = Kitpack("verify " + out, dir);
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.err.find("Vertrag.txt (TEST6): missing"), std::string::npos) << verify.err;
  const KitpackRun list = Kitpack("list " + out, dir);
  EXPECT_NE(list.out.find("missing: Vertrag.txt"), std::string::npos) << list.out;
}

TEST_F(KitpackLauncher, ForceTakesBrokenItemsAndVerifyNamesEachOfThem) {
  WriteFile(dir / "kit/TrickTip.tx_", SampleText(100));
  WriteFile(dir / "kit/Setup.ex_", Packed(SampleText(4000)));
  const std::string out = dir / "out.exe";
  ASSERT_EQ(Build(dir / "kit", out, "--force").status, 0);
  const KitpackRun verify = Kitpack("verify " + out, dir);
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.err.find("TrickTip.tx_ (TEST5): not a compressed file"), std::string::npos)
      << verify.err;
  EXPECT_NE(verify.err.find("Setup.ex_ (TEST9): does not decode to a Windows program"),
            std::string::npos)
      << verify.err;
}

// The same stub and the same ten files give the same bytes, whatever the
// folders are called and whenever the files were written.
TEST_F(KitpackLauncher, TheSameKitGivesTheSameBytes) {
  fs::copy(dir / "kit", dir / "another folder name");
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "another folder name")) {
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(5000));
  }
  ASSERT_EQ(Build(dir / "kit", dir / "one.exe").status, 0);
  ASSERT_EQ(
      Kitpack("build --stub " + kStub + " '" + dir / "another folder name" + "' " + dir / "two.exe",
              dir)
          .status,
      0);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "two.exe"), *ReadFile(dir / "one.exe")));
}

// The kit lies on pages of the file, where a loader maps it rather than
// reading it at load: the stub's sections stay where they were (its file
// alignment is 512 bytes), the resource section and the relocations behind
// it start on multiples of 4,096, and each item's bytes lie inside them.
TEST_F(KitpackLauncher, TheKitStartsOnAPageOfTheFile) {
  const std::string launcher = dir / "Setup_Quarvel.exe";
  ASSERT_EQ(Build(dir / "kit", launcher).status, 0);
  PeFileSource stubSource(std::fopen(kStub.c_str(), "rb"), kStub);
  PeFileSource source(std::fopen(launcher.c_str(), "rb"), launcher);
  const PeImage stub = ReadPeImage(stubSource), image = ReadPeImage(source);
  ASSERT_EQ(stub.fileAlignment, 0x200u);
  ASSERT_EQ(image.sections.size(), stub.sections.size());
  std::size_t written = 0;
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const PeSection& s = image.sections[i];
    SCOPED_TRACE(s.name);
    if (s.name == ".rsrc" || s.name == ".reloc") {
      EXPECT_EQ(s.rawOffset % 4096, 0u);
      EXPECT_EQ(s.rawSize % (s.name == ".rsrc" ? 4096 : 0x200), 0u);
      ++written;
    } else {
      EXPECT_EQ(s.rawOffset, stub.sections[i].rawOffset);
      EXPECT_EQ(s.rawSize, stub.sections[i].rawSize);
    }
  }
  EXPECT_EQ(written, 2u);
  const PeSection& rsrc = image.sections[static_cast<std::size_t>(
      image.SectionOfRva(image.directories[kResourceDirectory].address))];
  ASSERT_EQ(rsrc.name, ".rsrc");
  for (const PeResourceLeaf& leaf : ReadPeResources(source, image)) {
    EXPECT_GE(leaf.fileOffset, rsrc.rawOffset);
    EXPECT_LE(leaf.fileOffset + leaf.size, std::uint64_t{rsrc.rawOffset} + rsrc.virtualSize);
  }
  // Nothing lies after the last section, where a signature goes.
  EXPECT_EQ(image.overlaySize, 0u);
  EXPECT_EQ(Kitpack("verify " + launcher, dir).status, 0);
}

// A stub is refused as OUT (it would be lost), and so is any other input of
// the build, under any name; the file stays as it was.
TEST_F(KitpackLauncher, AnOutputOverTheStubOrAKitFileIsRefused) {
  fs::copy_file(kStub, dir / "stub.exe");
  fs::create_hard_link(dir / "stub.exe", dir / "stub-link.exe");
  const Bytes stub = *ReadFile(dir / "stub.exe");
  const Bytes item = *ReadFile(dir / "kit/Setup.lst");
  const struct {
    std::string out;
    std::string file;  // that must keep its bytes
    const Bytes& bytes;
  } cases[] = {
      {dir / "stub.exe", dir / "stub.exe", stub},
      {dir / "stub-link.exe", dir / "stub.exe", stub},
      {dir / "kit/../stub.exe", dir / "stub.exe", stub},
      {dir / "kit/Setup.lst", dir / "kit/Setup.lst", item},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const KitpackRun run =
        Kitpack("build --stub " + dir / "stub.exe" + " " + dir / "kit" + " " + c.out, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("give another name"), std::string::npos) << run.err;
    EXPECT_TRUE(SameBytes(ReadFile(c.file), c.bytes));
  }
  const KitpackRun folder = Build(dir / "kit", dir / "kit");
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("a folder, not a file"), std::string::npos) << folder.err;
}

// A missing kit file is named with what comes near it in the folder and the
// fix; a folder that is not there says to make it first.
TEST_F(KitpackLauncher, AMissingKitFileNamesANearNameAndTheFix) {
  const std::string kit = dir / "kit";
  const struct {
    std::string wanted, found, hint;
  } cases[] = {
      {"eztw32.DL_", "eztw32.dl_", "found eztw32.dl_: the name must be eztw32.DL_"},
      {"Setup.ex_", "setup.EX_", "found setup.EX_: the name must be Setup.ex_"},
      {"Setup.lst", "Setup.lst_", "found Setup.lst_: the name must be Setup.lst"},
      {"Quarvel.ch_", "Quarvel.ch", "found Quarvel.ch: the name must be Quarvel.ch_"},
      {"Setup.ex_", "Setup.exe",
       "found Setup.exe, which the kit holds packed as Setup.ex_: pack it with 'kitpack pack " +
           kit + "/Setup.exe " + kit + "/Setup.ex_'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    fs::rename(kit + "/" + c.wanted, kit + "/" + c.found);
    const KitpackRun run = Build(kit, dir / "out.exe");
    fs::rename(kit + "/" + c.found, kit + "/" + c.wanted);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kit + "/" + c.wanted + ": missing kit file; " + c.hint + "\n");
  }
  const KitpackRun none = Build(dir / "no-kit", dir / "out.exe");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, dir / "no-kit" +
                          ": no such folder; make the kit folder first and put the ten files "
                          "in it\n");
  // Behind a loop of symbolic links: the reason, never a crash.
  fs::create_symlink("loop", dir / "loop");
  const KitpackRun loop = Build(dir / "loop", dir / "out.exe");
  EXPECT_EQ(loop.status, 1);
  EXPECT_EQ(loop.err.rfind(dir / "loop: ", 0), 0u) << loop.err;
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

// On Linux a name is any bytes but "/" and NUL: a kit, an output and an
// extraction folder named in UTF-8 beyond ASCII and in bytes that are no
// UTF-8 at all give the same launcher and the same files back.
TEST_F(KitpackLauncher, NamesOfAnyBytes) {
  ASSERT_EQ(Build(dir / "kit", dir / "plain.exe").status, 0);
  for (const std::string name : {"Kit Über – neu €", "Пакет 出版", "bytes \xff\xfe\x80"}) {
    SCOPED_TRACE(name);
    const std::string folder = dir / name;
    fs::create_directory(folder);
    fs::copy(dir / "kit", folder + "/" + name);
    const std::string launcher = folder + "/" + name + ".exe";
    const KitpackRun build = Build("'" + folder + "/" + name + "'", "'" + launcher + "'");
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_TRUE(SameBytes(ReadFile(launcher), *ReadFile(dir / "plain.exe")));
    EXPECT_EQ(Kitpack("verify '" + launcher + "'", dir).status, 0);
    const KitpackRun extract =
        Kitpack("extract '" + launcher + "' '" + folder + "/out " + name + "'", dir);
    ASSERT_EQ(extract.status, 0) << extract.err;
    for (const PayloadItem& item : PayloadTable) {
      EXPECT_TRUE(SameBytes(ReadFile(folder + "/out " + name + "/" + item.FileName),
                            *ReadFile(dir / ("kit/" + std::string(item.FileName)))));
    }
    const KitpackRun pack =
        Kitpack("pack '" + launcher + "' '" + folder + "/" + name + ".ex_'", dir);
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.out.rfind(folder + "/" + name + ".ex_: ", 0), 0u) << pack.out;
  }
}

// Every launcher with a byte changed or cut short: list, extract and verify
// end with 0 or 1 (never a crash, a sanitizer report or a hang), and verify
// fails on every one (the checksum covers every byte).
TEST_F(KitpackLauncher, DamagedLaunchersEndInACleanFailure) {
  const std::string launcher = dir / "sound.exe";
  ASSERT_EQ(Build(dir / "kit", launcher).status, 0);
  const Bytes sound = *ReadFile(launcher);

  std::vector<std::pair<std::string, Bytes>> damaged;
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{0x200},
                          sound.size() / 3, sound.size() / 2, sound.size() - 1}) {
    damaged.emplace_back("cut at " + std::to_string(cut), Head(sound, cut));
  }
  // Bytes of the headers, spread over the rest (the resource directory and
  // the items among them), and the last one.
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p < 0x400; p += 29) positions.push_back(p);
  for (std::size_t p = 0x400; p < sound.size(); p += sound.size() / 40) positions.push_back(p);
  positions.push_back(sound.size() - 1);
  for (std::size_t p : positions) {
    Bytes copy = sound;
    copy[p] ^= static_cast<std::uint8_t>(p % 7 == 0 ? 0x80 : 0x5A);
    damaged.emplace_back("byte " + std::to_string(p) + " changed", copy);
  }

  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    const std::string path = dir / "damaged.exe";
    WriteFile(path, bytes);
    for (const std::string& command :
         {"list " + path, "verify " + path, "extract " + path + " " + dir / "damaged-out"}) {
      const KitpackRun run = Kitpack(command, dir);
      EXPECT_TRUE(run.status == 0 || run.status == 1) << command << ": status " << run.status;
      EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
      if (command.starts_with("verify")) {
        EXPECT_EQ(run.status, 1) << "verify took it";
      }
    }
    fs::remove_all(dir / "damaged-out");
  }
}

// A bit flipped inside an item or inside the integrity record: verify names
// the item (or the record), list marks it, as the launcher would refuse it.
TEST_F(KitpackLauncher, VerifyAndListNameWhatTheRecordShowsDamaged) {
  const std::string launcher = dir / "sound.exe";
  ASSERT_EQ(Build(dir / "kit", launcher).status, 0);
  const Bytes sound = *ReadFile(launcher);
  PeMemorySource source(sound);
  const std::vector<PeResourceLeaf> leaves = ReadPeResources(source, ReadPeImage(source));
  auto offsetOf = [&](const PeResourceName& type, const std::string& name) {
    for (const PeResourceLeaf& leaf : leaves) {
      if (leaf.type == type && leaf.name == PeResourceName::Name(name)) {
        return leaf.fileOffset + leaf.size * 95 / 100;
      }
    }
    ADD_FAILURE() << name << " is not in the launcher";
    return std::uint64_t{0};
  };
  const struct {
    const char* what;
    std::uint64_t at;
    std::string verify;  // a part of verify's report
    std::string list;    // a part of list's output
  } cases[] = {
      {"a plain item", offsetOf(PeResourceName::Name("FILE"), "TEST3"),
       "Liesmich.txt (TEST3): damaged", "Liesmich.txt"},
      {"the installer", offsetOf(PeResourceName::Name("FILE"), "TEST9"),
       "Setup.ex_ (TEST9): damaged", "Setup.ex_"},
      {"the record", offsetOf(PeResourceName::Id(KitRecordTypeId), KitRecordName),
       "the integrity record (KITCHECK) is damaged", "the integrity record (KITCHECK) is DAMAGED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sound;
    bytes[c.at] ^= 0x08;
    const std::string path = dir / "damaged.exe";
    WriteFile(path, bytes);
    const KitpackRun verify = Kitpack("verify " + path, dir);
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find(c.verify), std::string::npos) << verify.err;
    const KitpackRun list = Kitpack("list " + path, dir);
    EXPECT_EQ(list.status, 0) << list.err;
    const std::size_t line = list.out.find(c.list);
    ASSERT_NE(line, std::string::npos) << list.out;
    if (std::string(c.what) != "the record") {
      EXPECT_TRUE(list.out.substr(line, list.out.find('\n', line) - line).ends_with("DAMAGED"))
          << list.out;
    }
  }
}

// A launcher built with --no-record carries a record that says to check
// nothing: list shows no check, verify passes with a warning. A launcher
// whose record cannot be found (a bit of its name flipped) takes itself for
// damaged: list says the record is missing and verify fails.
TEST_F(KitpackLauncher, NoChecksAndAMissingRecordAreShownAsSuch) {
  const auto itemLines = [](const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = out.find("\nTEST"); at != std::string::npos;
         at = out.find("\nTEST", at + 1)) {
      lines.push_back(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    }
    return lines;
  };

  const std::string unchecked = dir / "unchecked.exe";
  ASSERT_EQ(Build(dir / "kit", unchecked, "--no-record").status, 0);
  {
    const Bytes bytes = *ReadFile(unchecked);
    PeMemorySource source(bytes);
    bool found = false;
    for (const PeResourceLeaf& leaf : ReadPeResources(source, ReadPeImage(source))) {
      if (leaf.type != PeResourceName::Id(KitRecordTypeId) ||
          leaf.name != PeResourceName::Name(KitRecordName)) {
        continue;
      }
      KitRecord record;
      ASSERT_TRUE(ParseKitRecord(bytes.data() + leaf.fileOffset, leaf.size, record));
      EXPECT_TRUE(record.NoChecks);
      found = true;
    }
    EXPECT_TRUE(found) << "no record in a launcher built with --no-record";
  }
  const KitpackRun verify = Kitpack("verify " + unchecked, dir);
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("OK, all 10 items sound (built with --no-record"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.err.find("warning: built with --no-record"), std::string::npos) << verify.err;
  const KitpackRun list = Kitpack("list " + unchecked, dir);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(itemLines(list.out).size(), PayloadTable.size()) << list.out;
  for (const std::string& line : itemLines(list.out)) EXPECT_TRUE(line.ends_with(" -")) << line;
  EXPECT_NE(list.out.find("built with --no-record: the launcher checks nothing"), std::string::npos)
      << list.out;

  const std::string renamed = dir / "renamed.exe";
  ASSERT_EQ(Build(dir / "kit", renamed).status, 0);
  Bytes bytes = *ReadFile(renamed);
  const std::string name = "K\0I\0T\0C\0H\0E\0C\0K\0"s;  // as the directory stores it
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[14] ^= 0x01;  // KITCHECJ
  WriteFile(renamed, bytes);
  const KitpackRun verifyRenamed = Kitpack("verify " + renamed, dir);
  EXPECT_EQ(verifyRenamed.status, 1);
  EXPECT_NE(verifyRenamed.err.find("the integrity record (KITCHECK) is missing"), std::string::npos)
      << verifyRenamed.err;
  const KitpackRun listRenamed = Kitpack("list " + renamed, dir);
  EXPECT_EQ(listRenamed.status, 0) << listRenamed.err;
  for (const std::string& line : itemLines(listRenamed.out)) {
    EXPECT_TRUE(line.ends_with(" ?")) << line;
  }
  EXPECT_NE(listRenamed.out.find("the integrity record (KITCHECK) is MISSING"), std::string::npos)
      << listRenamed.out;
}

}  // namespace
