// Checking the converter's output files against the guarantees of their
// layouts (docs/format.md), summarising them, and exporting them for VTK.
//
// A check streams the file once, front to back, keeping only the point
// positions, and stops at the first fault, which it reports with the byte
// offset of the offending field, the record that holds it and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rehcheck/byte_stream.h"
#include "rehcheck/reh_layout.h"

enum class RehKind { Surface, Volume };

enum class InspectStatus {
  Passed,      // every guarantee holds
  Violation,   // the file breaks a guarantee; Fault says where and why
  Unreadable,  // the file could not be opened or read, or memory ran out; Error says why
};

struct InspectFault {
  std::uint64_t Offset = 0;  // of the offending field, or where missing bytes begin
  std::string Record;        // e.g. "triangle record 4", "cell block 2, tetrahedron record 17"
  std::string Reason;
};

struct SurfaceSummary {
  std::uint32_t VertexCount = 0;
  std::uint32_t TriangleCount = 0;
  std::uint64_t ZeroNormals = 0;
};

struct VolumeSummary {
  std::uint32_t PointCount = 0;
  std::vector<std::uint32_t> BlockSizes;  // K of each cell block, in file order
  std::uint64_t TetraRecords = 0;         // sum of K
  // Tetrahedra listed in two or more cell blocks, and the listings beyond
  // each one's first.
  std::uint64_t RepeatedTetras = 0;
  std::uint64_t ExtraListings = 0;
  // For each tetrahedron record in file order, whether it is a listing beyond
  // its tetrahedron's first.
  std::vector<bool> LaterListings;
  // For each point, whether it lies strictly inside a cell block's box (the
  // file's own grid's tetrahedra with no such corner are listed nowhere).
  std::vector<bool> PointInBox;
};

// The header of the first file checked in a directory, which every later file
// of that directory must repeat byte for byte.
struct HeaderReference {
  std::string Path;
  unsigned char Bytes[RehHeaderSize] = {};
};

struct FileReport {
  std::string Path;
  RehKind Kind = RehKind::Surface;
  std::string KindNote;        // how the kind was told, when not by the name alone
  unsigned char Header[RehHeaderSize] = {};
  SurfaceSummary Surface;
  VolumeSummary Volume;
  std::uint64_t Size = 0;
  FileVersion Version;  // the file as it was checked
  InspectFault Fault;
  std::string Error;
};

// --- Telling the kinds apart ---

// The id of a file name "surface-<id>.reh" as the converter writes it:
// decimal digits without sign or leading zero (only "surface-0.reh" starts
// with 0), at most 2147483647; -1 for any other name.
std::int64_t SurfaceIdFromName(const std::string& name);

// The kind that the file name gives ("surface-<id>.reh" as above,
// "volume.reh"), or false for any other name.
bool KindFromName(const std::string& path, RehKind& kind);

// Whether the counts of the layout account for every byte of the file. Reads
// only the counts (for a volume file, the K of every cell block); the stream
// may be left anywhere.
bool SurfaceFramesExactly(ByteStream& stream);
bool VolumeFramesExactly(ByteStream& stream);

// --- Directories ---

// The files of one directory share one header; the directory is named by its
// absolute, normalised path so that "a/x.reh" and "./a/y.reh" meet.
std::string DirectoryKey(const std::string& path);

// The converter leaves this entry in a case directory when it is cut short
// while it renames its files into place, and its next run there completes
// the renaming and removes it; it refuses anything else at that name. While
// a conversion writes a directory, it holds a lock on ConversionLockName
// there.
inline constexpr const char* ConversionJournalName = "fgrid2reh.journal";
inline constexpr const char* ConversionLockName = "fgrid2reh.lock";

// A directory whose files are not worth checking now, and what to do.
struct UnsettledDirectory {
  std::string Directory;  // as the first path of it gives it ("." for none)
  std::string Advice;     // the line for the user, without the directory
};

// The directories of paths, one for each distinct DirectoryKey, that a
// conversion is writing now or that hold an entry named
// ConversionJournalName, in the order of paths. The advice says which: a
// conversion writing now; a journal that the converter will complete (run it
// again); or a journal that it will refuse (remove it, and why).
std::vector<UnsettledDirectory> UnsettledDirectories(const std::vector<std::string>& paths);

// --- Checking ---

// Checks one file. reference is the header of an earlier file of the same
// directory, or null for the first one. Fills report (Kind, Header, Size and
// the summary as far as the check got).
InspectStatus InspectFile(const std::string& path, const HeaderReference* reference,
                          FileReport& report);

// The body checks, for a stream positioned just after an accepted header
// (offset 148). header is those 148 bytes. error says why a check could not
// go on (Unreadable).
InspectStatus CheckSurfaceBody(ByteStream& stream, SurfaceSummary& summary, InspectFault& fault,
                               std::string& error);
InspectStatus CheckVolumeBody(ByteStream& stream, const unsigned char* header,
                              VolumeSummary& summary, InspectFault& fault, std::string& error);

// --- Reporting ---

// "<path>: byte <offset>: <record>: <reason>"
std::string FormatFault(const std::string& path, const InspectFault& fault);

// The counts, for a volume file the block statistics, and the header's field
// ranges, as lines of text. A file whose header repeats that of an earlier
// file (sameHeaderAs) names that file instead of repeating the ranges.
std::string FormatSummary(const FileReport& report, const HeaderReference* sameHeaderAs = nullptr);

// --- Export ---

// Writes a checked file as a VTK XML UnstructuredGrid with appended raw
// little-endian data. A volume's tetrahedra are written once each, at their
// first listing; with keepRepeats every listing is a cell, the later ones
// marked as duplicate ghost cells. Returns false with error set when a file
// fails.
// Writes checked files of one case (reports, each with its Path) as the VTK
// XML multiblock file vtmPath: the volume as the block "volume" and each
// surface as "surface_<id>", each a .vtu file (as WriteVtu writes it, each
// tetrahedron once, extra added to the volume) in the folder beside it named
// as vtmPath without its extension. On failure, error is set and nothing of
// it is left.
bool WriteVtm(const std::vector<FileReport>& reports, const std::string& vtmPath, std::string& error,
              const std::vector<std::uint32_t>* extra = nullptr);

// extra, where given, holds tetrahedra to add after the file's, four point
// indices each, written with block number -1 (the grid's tetrahedra that no
// block lists).
bool WriteVtu(const std::string& rehPath, const FileReport& report, const std::string& vtuPath,
              std::string& error, bool keepRepeats = false, const std::vector<std::uint32_t>* extra = nullptr);
