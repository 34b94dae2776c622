// Room for the run's output files, checked before the first of them is
// created, so that a run which cannot fit (a corrupt surface id of two
// billion, a nearly full disk) is refused at once instead of failing hours
// later.
#pragma once

#include <cstdint>
#include <string>

#include "mesh/records.h"
#include "output/output_fault.h"
#include "system/free_room.h"

struct OutputNeeds {
  std::uint64_t Bytes = 0;
  std::uint64_t Files = 0;
  std::uint64_t VolumeBytes = 0;        // the part of Bytes that volume.reh needs
  std::uint64_t EmptySurfaceFiles = 0;  // surface files sure to hold no triangle: a head and two counts each
};

// The number of files the run writes (MaxSurfaceId + 1 surface files, none
// when it is negative as a signed number, and the volume file) and a lower
// bound of their bytes: every header and count; every surface triangle
// record; a vertex record for every point that some surface uses (once,
// although a point on two surfaces is written twice) and for every point of
// the volume; a record of each quadrant's first cell block. A tetrahedron
// may be listed in no cell block, so none is counted.
OutputNeeds LeastOutputNeeds(const Mesh& mesh);

// The needs in whole blocks of the file system: each file takes its bytes
// rounded up to a block, so a run of many small files needs far more room
// than its bytes. A lower bound still; blockSize 1 gives the bytes.
std::uint64_t NeededBytesInBlocks(const OutputNeeds& needs, std::uint64_t blockSize);

// Succeeds when the needs, in the room's blocks, fit the room or the room is
// not known; otherwise refuses the run (NoRoom), naming the directory, what
// the files need and what is free.
OutputOutcome CheckRoom(const char* directory, const OutputNeeds& needs, const FreeRoom& room);
