// File names, the shared layout pieces and the buffered output file.
#include "output/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "output/file_names.h"
#include "output/layouts.h"
#include "output_fixtures.h"
#include "output_reader.h"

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

// Writes with the layout pieces and returns the committed bytes.
template <typename Write>
Bytes Written(Write write) {
  ScratchDirectory dir;
  OutputFile file;
  std::string name = dir.File("piece.reh");
  EXPECT_TRUE(OpenOutputFile(file, name.c_str())) << file.Error;
  write(file);
  EXPECT_TRUE(CommitOutputFile(file)) << file.Error;
  return ReadWholeFile(name);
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
  VolumeContent asVolume;  // reuse the point decoder: 148 dummy header bytes first
  Bytes framed(152 + 3 * 72, 0);
  framed[148] = 3;
  std::copy(bytes.begin() + 4, bytes.end() - 4, framed.begin() + 152);
  std::string error;
  ASSERT_TRUE(ParseVolume(framed, asVolume, error)) << error;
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

TEST(OutputFile, AppearsUnderItsNameOnlyWhenCommitted) {
  ScratchDirectory dir;
  std::string name = dir.File("volume.reh");
  OutputFile file;
  ASSERT_TRUE(OpenOutputFile(file, name.c_str()));
  WriteBytes(file, "abc", 3);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh.partial"});
  ASSERT_TRUE(CommitOutputFile(file));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh"});
  EXPECT_EQ(ReadWholeFile(name), (Bytes{'a', 'b', 'c'}));

  // A second file of the same name that is discarded leaves the first alone;
  // the record is reused, buffer included.
  ASSERT_TRUE(OpenOutputFile(file, name.c_str()));
  WriteBytes(file, "xyzw", 4);
  DiscardOutputFile(file);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh"});
  EXPECT_EQ(ReadWholeFile(name), (Bytes{'a', 'b', 'c'}));

  // A committed replacement takes its place whole.
  ASSERT_TRUE(OpenOutputFile(file, name.c_str()));
  WriteBytes(file, "xy", 2);
  ASSERT_TRUE(CommitOutputFile(file));
  EXPECT_EQ(ReadWholeFile(name), (Bytes{'x', 'y'}));
}

TEST(OutputFile, FailedRenameRemovesTheTemporaryFile) {
  // A directory that appears at the final name while the file is written.
  ScratchDirectory dir;
  std::string name = dir.File("volume.reh");
  OutputFile file;
  ASSERT_TRUE(OpenOutputFile(file, name.c_str()));
  WriteBytes(file, "abc", 3);
  std::filesystem::create_directory(name);
  EXPECT_FALSE(CommitOutputFile(file));
  EXPECT_EQ(file.Error, "Unable to create \"" + name + "\": " + std::strerror(EISDIR));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh"});
  EXPECT_TRUE(std::filesystem::is_directory(name));
}

}  // namespace
