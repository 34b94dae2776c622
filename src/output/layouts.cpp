#include "output/layouts.h"


void WriteFileHeader(OutputFile& file, const FieldRanges& ranges) {
  WriteBytes(file, FileMagic, sizeof FileMagic);
  WriteVertexRecord(file, ranges.Minimum);
  WriteVertexRecord(file, ranges.Maximum);
}

// Vertex is nine doubles with no gap on a little-endian host (checked where it
// is declared), so its memory image is the record.
void WriteVertexRecord(OutputFile& file, const Vertex& vertex) {
  WriteBytes(file, &vertex, sizeof vertex);
}

void WriteVertexRecords(OutputFile& file, const Vertex* vertices, std::uint32_t count) {
  WriteBytes(file, vertices, sizeof(Vertex) * std::size_t{count});
}

void WriteCount(OutputFile& file, std::uint32_t count) { WriteBytes(file, &count, sizeof count); }
