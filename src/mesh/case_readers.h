// Readers of the two case files. Each takes the open file and the name it was
// opened under (for messages), prints its progress lines, and closes the file.
#pragma once

#include <cstdio>
#include <string>

#include "mesh/records.h"

// Reads city.fgrid: the three header counts, the x, y and z columns, the
// triangle corners, the surface ids and the tetrahedron corners. Creates the
// three arrays of mesh at their exact size, converts every corner to 0-based,
// and sets MaxSurfaceId. Returns an empty string on success, otherwise the one
// message that refuses the file (it names the file, the line, what was expected
// and what was found); no array is created before the header has been checked
// against the file's size.
std::string ReadGrid(std::FILE* file, const char* fileName, Mesh& mesh);

// Reads city.fflow into the flow fields of mesh.Vertices. A point count that
// differs from the grid's is refused with "This fflow file doesn't match the
// fgrid file!" before any flow value is read. Returns an empty string on
// success, otherwise the message that refuses the file.
std::string ReadFlow(std::FILE* file, const char* fileName, Mesh& mesh);
