// File names, the shared layout pieces and the buffered output file.
#include "commit/output_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "output/file_names.h"
#include "output/layouts.h"
#include "output_fixtures.h"
#include "surface_name_cases.h"
#include "written_files.h"

namespace {

TEST(FileNames, SeparatorThenNameWithDecimalId) {
  char name[FileNameCapacity];
  ComposeSurfaceName(name, "case dir", 0);
  EXPECT_EQ(name, "case dir" + NameSeparator + "surface-0.reh");
  ComposeSurfaceName(name, "d", 2147483647);
  EXPECT_EQ(name, "d" + NameSeparator + "surface-2147483647.reh");
  ComposeSurfaceName(name, "/a/b/", 12);
  EXPECT_EQ(name, "/a/b/" + NameSeparator + "surface-12.reh");
  ComposeVolumeName(name, "./x");
  EXPECT_EQ(name, "./x" + NameSeparator + "volume.reh");
}

TEST(FileNames, LongestDirectoryFits) {
  std::string directory(127, 'd');
  char name[FileNameCapacity];
  ComposeSurfaceName(name, directory.c_str(), -2147483647 - 1);
  EXPECT_EQ(std::string(name), directory + NameSeparator + "surface--2147483648.reh");
}

// The one rule for a surface file's name, which reh-inspect and rehio follow
// as well: the id as the run composes it, no sign, no leading zero.
TEST(FileNames, SurfaceIdOfNameTakesExactlyTheComposedNames) {
  for (const SurfaceNameCase& c : SurfaceNameCases) EXPECT_EQ(SurfaceIdOfName(c.Name), c.Id) << c.Name;
  char name[FileNameCapacity];
  for (std::int32_t id : {0, 1, 9, 10, 99999, 2147483647}) {
    ComposeSurfaceName(name, ".", id);
    EXPECT_EQ(SurfaceIdOfName(name + 2), id) << name;
  }
}

// Writes with the layout pieces and returns the committed bytes.
template <typename Write>
Bytes Written(Write write) {
  ScratchDirectory dir;
  OutputSet outputs;
  OutputFile file;
  std::string name = dir.File("volume.reh");
  EXPECT_TRUE(OpenOutputFile(outputs, file, name.c_str())) << file.Error;
  write(file);
  EXPECT_TRUE(CloseOutputFile(outputs, file)) << file.Error;
  EXPECT_EQ(CommitInPlace(outputs), "");
  return ReadFileBytes(name);
}

TEST(Layouts, HeaderIsMagicThenMinimumThenMaximum) {
  FieldRanges ranges = DistinctRanges();
  Bytes bytes = Written([&](OutputFile& file) { WriteFileHeader(file, ranges); });
  ASSERT_EQ(bytes.size(), 148u);
  // Golden start: the magic without terminator, then -1.5 little-endian.
  const Bytes golden = {0x53, 0x52, 0x45, 0x48, 0, 0, 0, 0, 0, 0, 0xF8, 0xBF};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), golden);
  EXPECT_TRUE(StartsWithHeaderOf(bytes, ranges));
}

TEST(Layouts, VertexRecordsAndCounts) {
  std::vector<Vertex> points = {TestPoint(1, 2, 3, 4), TestPoint(-0.0, 1e308, -5e-324, 7)};
  Bytes bytes = Written([&](OutputFile& file) {
    WriteCount(file, 0x01020304u);
    WriteVertexRecord(file, points[0]);
    WriteVertexRecords(file, points.data(), 2);
    WriteVertexRecords(file, nullptr, 0);
    WriteCount(file, 0xFFFFFFFFu);
  });
  ASSERT_EQ(bytes.size(), 4u + 3 * 72 + 4);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{4, 3, 2, 1}));
  // Density of the first record: 1004.0 is 0x408F600000000000.
  EXPECT_EQ(Bytes(bytes.begin() + 4 + 24, bytes.begin() + 4 + 32), (Bytes{0, 0, 0, 0, 0, 0x60, 0x8F, 0x40}));
  // Read back as the points of a volume file: 148 dummy header bytes first.
  Bytes framed(152 + 3 * 72, 0);
  framed[148] = 3;
  std::copy(bytes.begin() + 4, bytes.end() - 4, framed.begin() + 152);
  ScratchDirectory dir;
  std::ofstream(dir.File("volume.reh"), std::ios::binary)
      .write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
  VolumeContent asVolume;
  std::string error;
  ASSERT_TRUE(ReadVolumeFile(dir.File("volume.reh"), asVolume, error)) << error;
  EXPECT_EQ(asVolume.Points[0], AsRecord(points[0]));
  EXPECT_EQ(asVolume.Points[1], AsRecord(points[0]));
  EXPECT_EQ(std::memcmp(asVolume.Points[2].data(), &points[1], 72), 0);
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(OutputFile, BytesArriveInOrderAcrossBufferBoundaries) {
  // Small pieces, a piece that just overflows the buffer, and blocks larger
  // than the buffer that go out directly.
  const std::size_t sizes[] = {1, OutputBufferSize - 3, 7, 3 * OutputBufferSize + 5, 2, OutputBufferSize,
                               OutputBufferSize - 1, 1, 1};
  Bytes expected;
  std::uint32_t seed = 7;
  for (std::size_t size : sizes) {
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      expected.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
  }
  Bytes bytes = Written([&](OutputFile& file) {
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      WriteBytes(file, expected.data() + at, size);
      at += size;
    }
  });
  EXPECT_EQ(FirstDifference(expected, bytes), "");
}

// A failure of the file carries its kind, and the first one stays: a write
// that the system refuses, a file that was never opened, and a writer's
// refused allocation, which sets the message alone.
TEST(OutputFile, FailuresCarryTheirKind) {
#ifndef _WIN32
  OutputFile full;
  full.FinalName = "full.reh";
  full.Stream = std::fopen("/dev/full", "wb");
  ASSERT_NE(full.Stream, nullptr);
  std::setvbuf(full.Stream, nullptr, _IONBF, 0);
  full.Buffer.reset(new char[OutputBufferSize]);
  const Bytes block(OutputBufferSize + 1, 7);
  WriteBytes(full, block.data(), block.size());
  EXPECT_FALSE(StillWriting(full));
  FailOutputFile(full, OutputFault::Uncreatable, "a later failure");
  EXPECT_EQ(OutcomeOf(full).Fault, OutputFault::Unwritable);
  EXPECT_EQ(OutcomeOf(full).Message, "Unable to write \"full.reh\": " + std::string(std::strerror(ENOSPC)));
  std::fclose(full.Stream);
#endif
  OutputFile unopened;
  unopened.FinalName = "volume.reh";
  EXPECT_FALSE(FlushOutputFile(unopened));
  EXPECT_EQ(OutcomeOf(unopened).Fault, OutputFault::Unwritable);
  EXPECT_EQ(OutcomeOf(unopened).Message, "Unable to write \"volume.reh\": not open");

  OutputFile refused;
  refused.Error = "Not enough memory to create the member lists of the cell blocks";
  EXPECT_EQ(OutcomeOf(refused).Fault, OutputFault::NoMemory);
  EXPECT_EQ(OutcomeOf(refused).Message, refused.Error);
  EXPECT_FALSE(OutcomeOf(OutputFile{}).Failed());
}

// Writes each (name, text) pair as one file of the set, closed in turn.
void WriteSet(OutputSet& outputs, const ScratchDirectory& dir,
              const std::vector<std::pair<std::string, std::string>>& files) {
  OutputFile file;
  for (const auto& [name, text] : files) {
    ASSERT_TRUE(OpenOutputFile(outputs, file, dir.File(name).c_str())) << file.Error;
    WriteBytes(file, text.data(), text.size());
    ASSERT_TRUE(CloseOutputFile(outputs, file)) << file.Error;
  }
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteTextFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The entries with each temporary "<name>.<twelve letters or digits>.partial"
// written as "<name>.*.partial".
std::vector<std::string> WithTemporariesMasked(std::vector<std::string> entries) {
  for (std::string& entry : entries) {
    const std::size_t end = entry.size() - std::string(".partial").size();
    if (!entry.ends_with(".partial") || end < 13 || entry[end - 13] != '.') continue;
    const std::string word = entry.substr(end - 12, 12);
    if (std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(c) || std::islower(c); }))
      entry = entry.substr(0, end - 12) + "*.partial";
  }
  return entries;
}

TEST(OutputSet, FilesAppearUnderTheirNamesOnlyWhenTheSetIsCommitted) {
  ScratchDirectory dir;
  OutputSet outputs;
  WriteSet(outputs, dir, {{"surface-1.reh", "abc"}, {"volume.reh", "xyzw"}});
  // Closed, one at a time, and still under their temporary names.
  EXPECT_EQ(WithTemporariesMasked(dir.Entries()),
            (std::vector<std::string>{"surface-1.reh.*.partial", "volume.reh.*.partial"}));
  EXPECT_EQ(CommitInPlace(outputs), "");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"surface-1.reh", "volume.reh"}));
  EXPECT_EQ(ReadFileBytes(dir.File("volume.reh")), AsBytes("xyzw"));

  // A later set that is discarded leaves the earlier files alone, and a set
  // that is committed replaces them whole.
  WriteSet(outputs, dir, {{"surface-1.reh", "new"}, {"volume.reh", "new volume"}});
  DiscardOutputSet(outputs);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"surface-1.reh", "volume.reh"}));
  EXPECT_EQ(ReadFileBytes(dir.File("surface-1.reh")), AsBytes("abc"));
  WriteSet(outputs, dir, {{"surface-1.reh", "xy"}});
  EXPECT_EQ(CommitInPlace(outputs), "");
  EXPECT_EQ(ReadFileBytes(dir.File("surface-1.reh")), AsBytes("xy"));
  EXPECT_EQ(ReadFileBytes(dir.File("volume.reh")), AsBytes("xyzw"));
}

TEST(OutputSet, AFileThatFailsIsRemovedAtOnceAndTheSetWithIt) {
  ScratchDirectory dir;
  OutputSet outputs;
  WriteSet(outputs, dir, {{"surface-1.reh", "abc"}});
  OutputFile file;
  ASSERT_TRUE(OpenOutputFile(outputs, file, dir.File("volume.reh").c_str()));
  WriteBytes(file, "xyz", 3);
  DiscardOutputFile(outputs, file);
  EXPECT_EQ(WithTemporariesMasked(dir.Entries()), std::vector<std::string>{"surface-1.reh.*.partial"});
  DiscardOutputSet(outputs);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(OutputSet, ARenameThatWouldFailIsForeseenAndNothingIsRenamed) {
  // A directory that appears at the second final name while the set is written.
  ScratchDirectory dir;
  WriteTextFile(dir.File("surface-0.reh"), "earlier 0");
  WriteTextFile(dir.File("volume.reh"), "earlier volume");
  OutputSet outputs;
  WriteSet(outputs, dir, {{"surface-2.reh", "2"}, {"surface-1.reh", "1"}, {"surface-0.reh", "0"}, {"volume.reh", "v"}});
  std::filesystem::create_directory(dir.File("surface-1.reh"));
  EXPECT_EQ(CommitInPlace(outputs), "Unable to create \"" + dir.File("surface-1.reh") + "\": " + std::strerror(EISDIR));
  // Refused before the first rename: what was there, and no temporary.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"surface-0.reh", "surface-1.reh", "volume.reh"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("surface-1.reh")));
  EXPECT_EQ(ReadFileBytes(dir.File("surface-0.reh")), AsBytes("earlier 0"));
  EXPECT_EQ(ReadFileBytes(dir.File("volume.reh")), AsBytes("earlier volume"));
}

}  // namespace
