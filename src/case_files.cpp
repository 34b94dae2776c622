/*
 * Opens a case file by its name in a held directory, and later tells whether that name still
 * stands for the same unaltered file. OpenCaseFile stores the status found at opening in the
 * CaseFile, and CheckCaseFileUnchanged compares a fresh status with it, so it needs a successful
 * open before it.
 */
#include "case_files.h"

#include <cerrno>
#include <cstring>

CaseFileOutcome OpenCaseFile(const HeldDirectory& held, int holdError, CaseFile& caseFile) {
  int error = holdError;
  // The lookup is skipped when holding the directory already failed. A name that is missing
  // without a system error is given ENOENT, so the test below catches it.
  if (error == 0 && StatusIn(held, caseFile.Base, true, error).Kind == EntryKind::Missing) {
    error = error != 0 ? error : ENOENT;
  }
  if (error != 0) {
    caseFile.Error = error;
    return {CaseFileFault::Missing, "Unable to open \"" + caseFile.Name + "\""};
  }
  caseFile.File = OpenForReadingIn(held, caseFile.Base, true, caseFile.Opened, error);
  if (caseFile.File == nullptr) {
    caseFile.Error = error;
    return {CaseFileFault::Unopenable, "fopen failed for \"" + caseFile.Name + "\""};
  }
  // A FIFO that nobody writes would hold the run, and its lock, for ever.
  if (caseFile.Opened.Kind != EntryKind::Regular) {
    std::fclose(caseFile.File);
    // Cleared so that nobody closes the file a second time.
    caseFile.File = nullptr;
    return {CaseFileFault::NotRegular, "Unable to read \"" + caseFile.Name + "\": not a regular file"};
  }
  return {};
}

CaseFileOutcome CheckCaseFileUnchanged(const HeldDirectory& held, const CaseFile& caseFile) {
  int error = 0;
  const EntryStatus now = StatusIn(held, caseFile.Base, true, error);
  const FileIdentity& opened = caseFile.Opened.Identity;
  if (now.Kind == EntryKind::Missing && error != ENOENT) {
    // Not to be looked at again: nothing says that it is unchanged.
    return {CaseFileFault::Unreadable, "Unable to read \"" + caseFile.Name + "\": " + std::strerror(error)};
  }
  // Tested from the widest change to the narrowest: a new file renamed over the name also has
  // other times, but is reported as replaced.
  std::string what;
  if (now.Kind == EntryKind::Missing) {
    what = "it was removed";
  } else if (now.Identity.Device != opened.Device || now.Identity.Number != opened.Number) {
    what = "it was replaced by another file";
  } else if (now.Identity != opened || now.Times != caseFile.Opened.Times) {
    what = "it changed";
  } else {
    return {};
  }
  return {CaseFileFault::Changed, "Unable to read \"" + caseFile.Name + "\": " + what +
                                      " while the case was read; run again once nothing writes the case"};
}
