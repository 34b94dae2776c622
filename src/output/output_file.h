// The output files of one run, which appear under their final names together
// and only when the last of them is complete.
//
// Each file is written to "<name>.partial" in the same directory through a
// large buffer, then flushed and closed; its temporary stays in the run's
// OutputSet. CommitOutputSet renames every temporary onto its final name, in
// the order written, once the last file is closed; DiscardOutputSet removes
// them all. A failed or interrupted run thus leaves no output file changed and
// no temporary behind.
//
// Messages name the final file and carry the system's reason:
//   Unable to create "NAME": REASON     the file could not be created or put in place
//   Unable to write "NAME": REASON      a write, the flush or the close failed
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Bytes are handed to the system in blocks of this size, never per record.
inline constexpr std::size_t OutputBufferSize = std::size_t{1} << 20;

struct OutputFile {
  std::string FinalName;
  std::string TemporaryName;  // empty unless this file created it and has not yet removed it
  std::FILE* Stream = nullptr;
  std::unique_ptr<char[]> Buffer;  // OutputBufferSize bytes, kept when the record is reused
  std::size_t Pending = 0;         // bytes of Buffer not yet handed to the system
  std::string Error;               // the first failure; later writes are dropped
};

// The temporaries of one run, in the order they were created: every name in
// it has a temporary "<name>.partial" that this run created.
struct OutputSet {
  std::string Names;  // the final names, each followed by a '\0'
};

// Creates the temporary file for finalName and enters it in the set. Returns
// false with file.Error set when it cannot be created, when a directory
// stands at the final name, or when the run has been interrupted.
bool OpenOutputFile(OutputSet& set, OutputFile& file, const char* finalName);

// Appends bytes; a failed block write is remembered in file.Error and every
// later write is dropped.
void WriteBytes(OutputFile& file, const void* bytes, std::size_t size);

// Whether the file may go on: false after a failure, and after an
// interruption of the run, which it then records as its failure.
bool StillWriting(OutputFile& file);

// Flushes and closes the temporary file, which stays in its set. Returns false
// with file.Error set, and the temporary file removed, when any step failed
// (including an earlier write) or the run has been interrupted.
bool CloseOutputFile(OutputFile& file);

// Closes and removes the temporary file, if any; used when a phase stops early.
void DiscardOutputFile(OutputFile& file);

// Renames every temporary of the set onto its final name, in the order they
// were created, and empties the set. A rename that fails ends the renames:
// the temporaries not yet renamed are removed, and the message names the file
// whose rename failed. Returns an empty string when every rename succeeded.
std::string CommitOutputSet(OutputSet& set);

// Removes every temporary of the set and empties it.
void DiscardOutputSet(OutputSet& set);
