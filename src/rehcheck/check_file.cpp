// One file from its name to its verdict: the magic, the header shared by the
// files of a directory, the kind, then the body check of that kind.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"

namespace {

const char* KindName(RehKind kind) { return kind == RehKind::Surface ? "surface" : "volume"; }

// The field that holds header byte at, for a readable fault.
std::string HeaderFieldAt(std::size_t at) {
  // The header holds a minimum record and then a maximum record, each with the vertex fields in
  // the same order. A byte one whole record and one field past RehMinimumRecordStart therefore
  // divides out to "maximum Y".
  if (at < RehMinimumRecordStart) return "the magic";
  const std::size_t inRecords = at - RehMinimumRecordStart;
  return Format("%s %s", inRecords < RehVertexRecordSize ? "minimum" : "maximum",
                VertexFieldNames[(inRecords % RehVertexRecordSize) / RehFieldSize]);
}

}  // namespace

// Accepts one spelling per id, so that two names cannot stand for the same surface:
// "surface-12.reh" gives 12 and "surface-0.reh" gives 0, but "surface-012.reh" and "surface-.reh"
// give -1.
std::int64_t SurfaceIdFromName(const std::string& name) {
  const std::string prefix = "surface-";
  const std::string suffix = ".reh";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return -1;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // INT32_MAX has ten digits, so no valid id is longer, and ten digits cannot overflow the 64-bit
  // sum below.
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  std::int64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  // Ten digits can still exceed the range: 2147483648 is refused here.
  return id <= INT32_MAX ? id : -1;
}

// Looks at the last path component only, and leaves kind untouched when it returns false.
bool KindFromName(const std::string& path, RehKind& kind) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name == "volume.reh") {
    kind = RehKind::Volume;
    return true;
  }
  if (SurfaceIdFromName(name) < 0) return false;
  kind = RehKind::Surface;
  return true;
}

namespace {

// Expects the stream at byte 0, as the first reads do not seek. A Violation is described in
// report.Fault, an Unreadable in report.Error.
InspectStatus InspectOpenFile(ByteStream& stream, const std::string& path, const HeaderReference* reference,
                              FileReport& report) {
  InspectFault& fault = report.Fault;

  // Sizes are compared before each read, so that a short file is a Violation with an offset, while
  // a read that fails despite enough bytes is Unreadable.
  if (stream.Size < sizeof RehMagic) {
    return CutShort(fault, stream.Size, 0, sizeof RehMagic, "file header", "the magic takes 4 bytes");
  }
  unsigned char* header = report.Header;
  if (!ReadBytes(stream, header, sizeof RehMagic)) {
    report.Error = "read failed";
    return InspectStatus::Unreadable;
  }
  if (std::memcmp(header, RehMagic, sizeof RehMagic) != 0) {
    fault.Offset = 0;
    fault.Record = "file header";
    fault.Reason = Format("magic is %02X %02X %02X %02X, not \"SREH\" (53 52 45 48)", header[0], header[1],
                          header[2], header[3]);
    return InspectStatus::Violation;
  }
  // Judged only after the magic, so a short file of some other format is reported by its magic and
  // not as a truncated header.
  if (stream.Size < RehHeaderSize) {
    return CutShort(fault, stream.Size, 0, RehHeaderSize, "file header", "");
  }
  if (!ReadBytes(stream, header + sizeof RehMagic, RehHeaderSize - sizeof RehMagic)) {
    report.Error = "read failed";
    return InspectStatus::Unreadable;
  }
  // Bytes are compared, not values, so 0.0 and -0.0 count as different. The fault's offset is the
  // first differing byte, which may lie in the middle of a field.
  if (reference != nullptr) {
    for (std::size_t at = 0; at < RehHeaderSize; ++at) {
      if (header[at] != reference->Bytes[at]) {
        fault.Offset = at;
        fault.Record = "file header";
        fault.Reason = "differs from the header of " + reference->Path + " in " + HeaderFieldAt(at) +
                       " (the files of one directory share one header)";
        return InspectStatus::Violation;
      }
    }
  }

  // The name decides; a file named otherwise is taken by the layout that
  // accounts for its bytes exactly.
  const bool named = KindFromName(path, report.Kind);
  if (!named) {
    const bool surfaceFrames = SurfaceFramesExactly(stream);
    const bool volumeFrames = VolumeFramesExactly(stream);
    // Equal answers mean that both layouts fit or that neither does; in both cases the framing
    // cannot tell the kind.
    if (surfaceFrames == volumeFrames) {
      fault.Offset = RehHeaderSize;
      fault.Record = "counts";
      fault.Reason = surfaceFrames ? "the name is neither surface-<id>.reh nor volume.reh, and both layouts "
                                     "frame the file exactly: rename it to tell its kind"
                                   : "the name is neither surface-<id>.reh nor volume.reh, and neither layout "
                                     "frames the file exactly";
      return InspectStatus::Violation;
    }
    report.Kind = surfaceFrames ? RehKind::Surface : RehKind::Volume;
    report.KindNote = "told by its framing; the name is neither surface-<id>.reh nor volume.reh";
  }

  // The body checks start right behind the header, so the position is set again after the framing
  // tests have used the stream.
  if (!SeekByteStream(stream, RehHeaderSize)) {
    report.Error = "seek failed";
    return InspectStatus::Unreadable;
  }
  InspectStatus status = report.Kind == RehKind::Surface
                             ? CheckSurfaceBody(stream, report.Surface, fault, report.Error)
                             : CheckVolumeBody(stream, header, report.Volume, fault, report.Error);
  if (status == InspectStatus::Unreadable && report.Error.empty()) report.Error = "read failed";
  // A misnamed file is a common slip: say so when the other layout fits.
  if (status == InspectStatus::Violation && named) {
    const bool isSurface = report.Kind == RehKind::Surface;
    const bool ownFrames = isSurface ? SurfaceFramesExactly(stream) : VolumeFramesExactly(stream);
    const bool otherFrames = isSurface ? VolumeFramesExactly(stream) : SurfaceFramesExactly(stream);
    // The hint needs both conditions. If the file's own layout frames it exactly, the fault lies
    // in its content and the name is left out of it.
    if (!ownFrames && otherFrames) {
      fault.Reason += Format("; the %s layout frames this file exactly: is it misnamed?",
                             KindName(isSurface ? RehKind::Volume : RehKind::Surface));
    }
  }
  return status;
}

}  // namespace

// Size and Version are copied before the body is judged, so they are filled in for any file that
// could be opened, whatever the verdict.
InspectStatus InspectFile(const std::string& path, const HeaderReference* reference, FileReport& report) {
  report.Path = path;
  ByteStream stream;
  if (!OpenByteStream(stream, path, report.Error)) return InspectStatus::Unreadable;
  report.Size = stream.Size;
  report.Version = stream.Version;
  const InspectStatus status = InspectOpenFile(stream, path, reference, report);
  // Whatever the bytes gave, they are worth nothing if the file changed
  // under the check: a fault of a file being rewritten is no fault of it.
  if (!ByteStreamUnchanged(stream)) {
    // report.Fault may already be filled at this point, so a caller must go by the status and not
    // by the presence of a fault.
    report.Error = "changed while it was read";
    return InspectStatus::Unreadable;
  }
  return status;
}
