// Readers of the two case files. Each takes the open file and the name it was
// opened under (for messages), hands its progress lines to the caller as it
// goes, and closes the file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "mesh/records.h"

// Receives each progress line of a reader, with its line break, at the moment
// the reader reaches the part of the file that the line announces: the run
// prints it then, so that a line shows when its phase starts.
using ReadProgress = std::function<void(const char* line)>;

// Why a case file was refused.
enum class ReadFault {
  None,           // read whole
  Unreadable,     // a read of the file failed before its end
  CutShort,       // the file ended where a number was due
  Syntax,         // a token that is not the number due
  OutOfRange,     // a number outside what its field allows
  FileTooSmall,   // the header announces more numbers than the file can hold
  CountMismatch,  // the flow's point count is not the grid's
  NoMemory,       // an array, the read buffer or a token does not fit in memory
};

struct ReadOutcome {
  ReadFault Fault = ReadFault::None;
  // The one message that refuses the file: it names the file, the line, what
  // was expected and what was found, where there is a line to name.
  std::string Message;

  bool Failed() const { return Fault != ReadFault::None; }
};

// Reads city.fgrid: the three header counts, the x, y and z columns, the
// triangle corners, the surface ids and the tetrahedron corners. Creates the
// three arrays of mesh at their exact size, converts every corner to 0-based,
// and sets MaxSurfaceId. No array is created before the header has been
// checked against the file's size.
ReadOutcome ReadGrid(std::FILE* file, const char* fileName, Mesh& mesh, const ReadProgress& progress);

// Reads city.fflow into the flow fields of mesh.Vertices. A point count that
// differs from the grid's is refused (CountMismatch) with "This fflow file
// doesn't match the fgrid file!" before any flow value is read.
ReadOutcome ReadFlow(std::FILE* file, const char* fileName, Mesh& mesh, const ReadProgress& progress);
