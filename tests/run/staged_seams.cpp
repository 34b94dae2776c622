// The system's seams as the tests stage them for their build of the program.
//
// Free room: FGRID2REH_STAGED_FREE_BYTES bytes, FGRID2REH_STAGED_FREE_FILES
// file entries (no limit when it is not set) and blocks of
// FGRID2REH_STAGED_BLOCK_SIZE bytes (1 when it is not set). With no bytes
// set, the room is not known and the run is not checked.
//
// Output steps: FGRID2REH_STOP_AT names one step, "created:NAME" or
// "renaming:NAME" with NAME a final name without its directory, or
// "read:LINE" with LINE a reader's progress line without its tabs and line
// break ("read:Reading Y Momentum..."); the program stops itself there
// (SIGSTOP), and the test that waits for the stop acts, then lets it go on
// (SIGCONT) or kills it.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/free_room.h"
#include "system/output_steps.h"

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
  if (const char* block = std::getenv("FGRID2REH_STAGED_BLOCK_SIZE")) room.BlockSize = std::strtoull(block, nullptr, 10);
  return room;
}

void ReachedOutputStep(OutputStep step, const char* name) {
  const char* stop = std::getenv("FGRID2REH_STOP_AT");
  if (stop == nullptr) return;
  std::string here;
  if (step == OutputStep::Read) {
    std::string line = name;
    line.erase(0, line.find_first_not_of('\t'));
    line.erase(line.find_last_not_of('\n') + 1);
    here = "read:" + line;
  } else {
    const std::string named = name;
    here = (step == OutputStep::Created ? "created:" : "renaming:") + named.substr(named.find_last_of("/\\") + 1);
  }
#ifdef SIGSTOP
  if (here == stop) std::raise(SIGSTOP);
#endif
}
