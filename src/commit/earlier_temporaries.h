// The temporaries that runs cut short left in a case directory. A run killed
// outright while it writes cannot remove its temporaries, and no later run
// took them for its own, so they piled up; a run that holds the directory's
// lock, once it has completed any journal, knows that no other run owns one,
// and removes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commit/output_set.h"

struct EarlierTemporaries {
  std::uint64_t Removed = 0;   // files removed
  std::uint64_t Bytes = 0;     // their bytes
  std::vector<LeftFile> Left;  // those that could not be removed
};

// Removes from the held directory the regular files named as the run names
// its temporaries ("<final>.<word>.partial" of an output file or of the
// journal): this user's, and, where the directory lets this user remove
// others' files, anyone's. Links, directories, FIFOs and every other name are
// left alone. A directory that cannot be listed yields nothing. Names are
// composed with directory, as typed, for the messages.
EarlierTemporaries RemoveEarlierTemporaries(const HeldDirectory& held, const char* directory);
