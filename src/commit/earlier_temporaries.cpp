/*
 * Lists the held directory, maps each entry's name to the final name it would be a temporary of,
 * and removes the matching regular files while counting them and their bytes.
 */
#include "commit/earlier_temporaries.h"

#include <cerrno>

#include "output/file_names.h"
#include "commit/output_commit.h"

EarlierTemporaries RemoveEarlierTemporaries(const HeldDirectory& held, const char* directory) {
  EarlierTemporaries found;
  std::vector<std::string> names;
  if (!ListDirectory(held, names)) return found;
  const bool othersRemovable = MayReplaceOthersFiles(held);
  for (const std::string& name : names) {
    const std::string final = FinalNameOfTemporary(name);
    if (!IsOutputName(final) && final != JournalFileName) continue;
    int error = 0;
    const EntryStatus status = StatusIn(held, name, false, error);
    // An entry gone since the listing has Kind Missing and is skipped here like a link.
    if (status.Kind != EntryKind::Regular || (!status.OwnedByUser && !othersRemovable)) continue;
    error = RemoveIn(held, name);
    if (error == 0) {
      ++found.Removed;
      found.Bytes += status.Size;
    } else if (error != ENOENT) {
      found.Left.push_back({NameInDirectory(directory, name.c_str()), error, ""});
    }
  }
  return found;
}
