// An open output file as the writers see it: bytes gathered in a large buffer
// and handed to the stream in blocks. The writers append to a file that they
// are given, already open; which file it is, where it lies and when it is
// opened, closed or removed is the output set's business (commit/output_set.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "output/output_fault.h"

// Bytes are handed to the system in blocks of this size, never per record.
inline constexpr std::size_t OutputBufferSize = std::size_t{1} << 20;

struct OutputFile {
  std::string FinalName;  // as composed, for messages
  std::FILE* Stream = nullptr;
  std::shared_ptr<char[]> Buffer;  // OutputBufferSize bytes, shared by the files of a run
  std::size_t Pending = 0;         // bytes of Buffer not yet handed to the system
  OutputFault Fault = OutputFault::None;
  std::string Error;  // the first failure's message; later writes are dropped
};

// Appends bytes; a failed block write is remembered (Unwritable) and every
// later write is dropped.
void WriteBytes(OutputFile& file, const void* bytes, std::size_t size);

// Bytes made in place at the end of the buffer, for records gathered from
// elsewhere without a copy between: BufferRoom returns where they go and
// sets room to how many fit, at least least (at most OutputBufferSize),
// handing the buffer to the system first when fewer fit; null after a
// failure. AddPlacedBytes then appends the first size of them.
char* BufferRoom(OutputFile& file, std::size_t least, std::size_t& room);
void AddPlacedBytes(OutputFile& file, std::size_t size);

// Whether the file may go on: false after a failure, and after an
// interruption of the run, which it then records as its failure.
bool StillWriting(OutputFile& file);

// Hands every pending byte to the system and flushes the stream; false when
// that or an earlier step failed.
bool FlushOutputFile(OutputFile& file);

// Records a failure of the file, unless one is recorded already.
void FailOutputFile(OutputFile& file, OutputFault fault, const std::string& reason);

// How the file has gone so far. A message set without a kind is a writer's
// refused allocation (NoMemory).
OutputOutcome OutcomeOf(const OutputFile& file);
