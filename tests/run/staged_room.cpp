// The free room that the tests stage for their build of the program, in place
// of the system's answer: FGRID2REH_STAGED_FREE_BYTES bytes, and
// FGRID2REH_STAGED_FREE_FILES file entries (no limit when it is not set). With
// neither set, the room is not known and the run is not checked.
#include <cstdlib>

#include "output/output_room.h"

FreeRoom QueryFreeRoom(const char*) {
  FreeRoom room;
  const char* bytes = std::getenv("FGRID2REH_STAGED_FREE_BYTES");
  if (bytes == nullptr) return room;
  room.Known = true;
  room.Bytes = std::strtoull(bytes, nullptr, 10);
  if (const char* files = std::getenv("FGRID2REH_STAGED_FREE_FILES")) {
    room.FilesLimited = true;
    room.Files = std::strtoull(files, nullptr, 10);
  }
  return room;
}
