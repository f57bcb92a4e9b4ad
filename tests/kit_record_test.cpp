// The kit's integrity record: what is written reads back, and a record that
// was damaged in any way is never taken for a sound one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "crc32.h"
#include "kit_record_bytes.h"
#include "payload.h"

namespace {

KitRecord Sample() {
  KitRecord record;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    record.Items[i] = {static_cast<std::uint32_t>(1000 * i + 7),
                       static_cast<std::uint32_t>(0x9E3779B9u * (i + 1))};
  }
  record.Items[3] = {KitItemAbsent, 0};  // left out of the kit
  record.HasInstaller = true;
  record.InstallerSize = 273408;
  record.InstallerCrc = 0x80DF40D6;
  return record;
}

// The record of a launcher built with --no-record.
KitRecord NoChecks() {
  KitRecord record;
  record.NoChecks = true;
  return record;
}

void ExpectSame(const KitRecord& got, const KitRecord& want) {
  EXPECT_EQ(got.NoChecks, want.NoChecks);
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    EXPECT_EQ(got.Items[i].StoredSize, want.Items[i].StoredSize) << i;
    EXPECT_EQ(got.Items[i].Crc, want.Items[i].Crc) << i;
  }
  EXPECT_EQ(got.HasInstaller, want.HasInstaller);
  EXPECT_EQ(got.InstallerSize, want.InstallerSize);
  EXPECT_EQ(got.InstallerCrc, want.InstallerCrc);
}

TEST(KitRecord, WhatIsWrittenReadsBack) {
  for (bool installer : {true, false}) {
    KitRecord want = Sample();
    want.HasInstaller = installer;
    if (!installer) want.InstallerSize = want.InstallerCrc = 0;
    const KitRecordBytes bytes = EncodeKitRecord(want);
    KitRecord got;
    ASSERT_TRUE(ParseKitRecord(bytes.data(), bytes.size(), got));
    ExpectSame(got, want);
  }
  const KitRecordBytes bytes = EncodeKitRecord(NoChecks());
  KitRecord got = Sample();
  ASSERT_TRUE(ParseKitRecord(bytes.data(), bytes.size(), got));
  EXPECT_TRUE(got.NoChecks);
}

// The layout is a stored format: a launcher built today is read by the
// launchers and kitpacks of later releases.
TEST(KitRecord, TheLayoutIsTheDocumentedOne) {
  const KitRecordBytes bytes = EncodeKitRecord(Sample());
  EXPECT_EQ(std::memcmp(bytes.data(), "QKCR\x01\x00\x0A\x00\x01\x00\x00\x00", 12), 0);
  // Item 2 at offset 12 + 2 * 8: size 2007, then its CRC.
  EXPECT_EQ(bytes[28], 2007 & 0xFF);
  EXPECT_EQ(bytes[29], 2007 >> 8);
  EXPECT_EQ(std::memcmp(&bytes[36], "\xFF\xFF\xFF\xFF", 4), 0);  // item 3 left out
  const std::uint32_t seal = Crc32(bytes.data(), 100);
  EXPECT_EQ(bytes[100] | bytes[101] << 8 | bytes[102] << 16 | std::uint32_t{bytes[103]} << 24,
            seal);
  // Built with --no-record: flag bit 1 alone and no figures, whatever the
  // build had gathered.
  KitRecord gathered = Sample();
  gathered.NoChecks = true;
  const KitRecordBytes unchecked = EncodeKitRecord(gathered);
  EXPECT_EQ(std::memcmp(unchecked.data(), "QKCR\x01\x00\x0A\x00\x02\x00\x00\x00", 12), 0);
  for (std::size_t at = 12; at < 100; ++at) EXPECT_EQ(unchecked[at], 0) << at;
}

// Also in a record that says to check nothing: no bit turns a record into
// one that checks less, or into another one.
TEST(KitRecord, EverySingleBitFlipIsTakenForDamage) {
  for (const KitRecord& record : {Sample(), NoChecks()}) {
    const KitRecordBytes sound = EncodeKitRecord(record);
    for (std::size_t bit = 0; bit < 8 * sound.size(); ++bit) {
      KitRecordBytes bytes = sound;
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      KitRecord got = Sample();
      got.InstallerCrc = 1;
      EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got)) << "bit " << bit;
      EXPECT_EQ(got.InstallerCrc, 1u) << "a refused record changed the result";
    }
  }
}

// Records that are sealed but not of this version, or cut, or longer.
TEST(KitRecord, OnlyARecordOfThisVersionAndSizeIsTaken) {
  const KitRecordBytes sound = EncodeKitRecord(Sample());
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"another signature", 0, 'X'},
      {"version 2", 4, 2},
      {"nine items", 6, 9},
      {"an unknown flag", 8, 0x04},
      {"no checks, and the installer's figures", 8, 0x03},
      {"no checks, with the items' figures", 8, 0x02},
  };
  for (const Case& c : cases) {
    Bytes bytes = StoredRecord(Sample());
    bytes[c.at] = c.value;
    bytes = Resealed(bytes);
    KitRecord got;
    EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got)) << c.what;
  }
  // Fields this version never writes.
  KitRecord got;
  {
    KitRecord odd = Sample();
    odd.Items[InstallerItemIndex()] = {KitItemAbsent, 0};
    const KitRecordBytes bytes = EncodeKitRecord(odd);
    EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got)) << "installer without its item";
  }
  {
    KitRecord odd = Sample();
    odd.Items[3].Crc = 0x1234;
    const KitRecordBytes bytes = EncodeKitRecord(odd);
    EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got)) << "a CRC of no item";
  }
  {
    Bytes bytes = StoredRecord(Sample());
    bytes[8] = 0;  // the installer's figures stay, its flag goes
    bytes = Resealed(bytes);
    EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got))
        << "figures of an installer not recorded";
  }
  {
    Bytes bytes = StoredRecord(NoChecks());
    bytes[12 + 8 * 9] = 1;  // a size of Setup.lst
    bytes = Resealed(bytes);
    EXPECT_FALSE(ParseKitRecord(bytes.data(), bytes.size(), got)) << "a figure without checks";
  }
  EXPECT_FALSE(ParseKitRecord(sound.data(), sound.size() - 1, got)) << "cut";
  std::uint8_t longer[KitRecordSize + 1] = {};
  std::memcpy(longer, sound.data(), sound.size());
  EXPECT_FALSE(ParseKitRecord(longer, sizeof longer, got)) << "longer";
  EXPECT_FALSE(ParseKitRecord(nullptr, 0, got)) << "empty";
}

}  // namespace
