// A binary output file that appears under its final name only when complete.
// Bytes go to "<name>.partial" in the same directory through a large buffer;
// CommitOutputFile flushes, closes and renames it onto the final name, so a
// failed run never leaves a truncated file and an earlier good file survives.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
  std::string FinalName;
  std::string TemporaryName;
  std::FILE* Stream = nullptr;
  std::vector<char> Buffer;   // pending bytes, written out in large blocks
  std::string Error;          // the first failure, with the system's reason
};

// Creates the temporary file. Returns false with file.Error set on failure.
bool OpenOutputFile(OutputFile& file, const char* finalName);

// Appends bytes; a failed block write is remembered in file.Error and every
// later write is dropped.
void WriteBytes(OutputFile& file, const void* bytes, std::size_t size);

// Flushes, closes and renames onto the final name. Returns false with
// file.Error set, and the temporary file removed, when any step failed
// (including an earlier write).
bool CommitOutputFile(OutputFile& file);

// Closes and removes the temporary file, if any; used when a run stops early.
void DiscardOutputFile(OutputFile& file);
