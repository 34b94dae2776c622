// A binary output file that appears under its final name only when complete.
// Bytes go to "<name>.partial" in the same directory through a large buffer;
// CommitOutputFile flushes, closes and renames it onto the final name, so a
// failed run never leaves a truncated file and an earlier good file survives.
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

// Creates the temporary file for finalName. Returns false with file.Error set
// when it cannot be created, or when a directory stands at the final name.
bool OpenOutputFile(OutputFile& file, const char* finalName);

// Appends bytes; a failed block write is remembered in file.Error and every
// later write is dropped.
void WriteBytes(OutputFile& file, const void* bytes, std::size_t size);

// Flushes, closes and renames onto the final name. Returns false with
// file.Error set, and the temporary file removed, when any step failed
// (including an earlier write).
bool CommitOutputFile(OutputFile& file);

// Closes and removes the temporary file, if any; used when a phase stops early.
void DiscardOutputFile(OutputFile& file);
