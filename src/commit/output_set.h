// The output files of one run, which appear under their final names together
// and only when the last of them is complete.
//
// Each file is written to a temporary "<name>.<word>.partial" in the same
// directory, where the word is random and the file is created new: no other
// run shares or can guess it, and nothing already at a name is ever opened,
// followed or removed. The temporary is written through a large buffer, then
// flushed and closed, and stays in the run's OutputSet; the writers see only
// the open file (output/output_file.h). CommitOutputSet
// (output_commit.h) puts every temporary in place once the last file is
// closed; DiscardOutputSet removes them all. A failed or interrupted run thus
// leaves no output file changed and no temporary of its own behind, or names
// each that it could not remove (a directory made read-only meanwhile).
//
// Messages name the final file and carry the system's reason:
//   Unable to create "NAME": REASON     the file could not be created or put in place
//   Unable to write "NAME": REASON      a write, the flush or the close failed
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commit/held_directory.h"
#include "commit/new_file.h"
#include "output/output_file.h"

// One complete file of the run: its final name and the temporary that holds
// it, both as composed (directory included), and which file the temporary
// was when the run closed it.
struct OutputEntry {
  std::string FinalName;
  std::string TemporaryName;
  FileIdentity Identity;
};

// A file of the run that it could not remove, as composed (directory
// included), the system's reason, and what becomes of it.
struct LeftFile {
  std::string Name;
  int Error = 0;
  std::string Then;  // "the next conversion here removes it", say
};

// The temporaries of one run, in the order they were created; every one was
// created by this run, in Directory. The run holds its case directory there
// before the first file; otherwise the first file opened holds the directory
// of its name.
//
// The files of a set are written one at a time, all through one buffer:
// memory that the system maps on first touch is dear, and once touched a
// buffer serves every later file without new pages.
struct OutputSet {
  HeldDirectory Directory;
  std::vector<OutputEntry> Entries;
  std::shared_ptr<char[]> Buffer;
  std::vector<LeftFile> Left;  // what the run's discards could not remove, to be named
  bool Writing = false;        // the last entry's temporary is open and not yet complete
};

// What becomes of a temporary that a failed run could not remove: a run that
// holds the directory's lock removes those of earlier runs.
inline constexpr const char* LeftTemporaryThen = "the next conversion here removes it";

// Removes a temporary that the run made, named as composed, from the directory;
// one that stays (but not one already gone) is added to left.
void RemoveRunTemporary(const HeldDirectory& directory, const std::string& name, std::vector<LeftFile>& left);

// The name without its directory: what the run creates, renames and removes
// in the held directory.
std::string BaseNameOf(const std::string& name);

// "<finalName>.<word>.partial", with a new random word of TemporaryWordLength
// letters and digits at each call.
inline constexpr std::size_t TemporaryWordLength = UnguessableWordLength;
inline constexpr const char* TemporaryEnding = ".partial";
std::string TemporaryNameOf(const std::string& finalName);

// The final name that a base name is a temporary of, as TemporaryNameOf
// makes them: "<final>.<word>.partial" with a word of TemporaryWordLength
// lowercase letters and digits. Empty for any other name.
std::string FinalNameOfTemporary(std::string_view name);

// Creates a new file in the directory under a temporary name of the base name
// finalName, drawing a new word while a name is taken; sets temporaryName (a
// base name) and identity. Returns null with error set when no file could be
// created.
std::FILE* CreateTemporary(const HeldDirectory& directory, const std::string& finalName, std::string& temporaryName,
                           FileIdentity& identity, int& error);

// Creates the temporary file for finalName, enters it in the set and opens
// file on it, for a writer. Returns false with file's failure set when it
// cannot be created, when a directory stands at the final name, or when the
// run has been interrupted.
bool OpenOutputFile(OutputSet& set, OutputFile& file, const char* finalName);

// Flushes and closes the file that the set opened; its temporary stays in
// the set. Returns false with file's failure set, and the temporary removed,
// when any step failed (including an earlier write) or the run has been
// interrupted.
bool CloseOutputFile(OutputSet& set, OutputFile& file);

// Closes the file, if open, and removes the temporary being written, if any;
// used when a phase stops early. One that stays is added to the set's Left.
void DiscardOutputFile(OutputSet& set, OutputFile& file);

// Removes every temporary of the set and empties it; each that stays is
// added to set.Left.
void DiscardOutputSet(OutputSet& set);
