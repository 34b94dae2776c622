/*
 * Gathers small records in a buffer and passes them to the stream in large blocks. Bytes enter
 * through WriteBytes, or are built in place with BufferRoom and then counted by AddPlacedBytes.
 * The first failure is kept in the file and turns later writes into no-ops, so a writer can check
 * once at the end. FlushOutputFile has to come last, because bytes still pending have not reached
 * the stream.
 */
#include "output/output_file.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "system/interruption.h"

namespace {

// A block goes out at most a buffer's worth at a time: one write of tens of
// megabytes took the system several times as long as the same bytes in
// writes of this size on about half of the runs.
void HandToSystem(OutputFile& file, const void* bytes, std::size_t size) {
  const char* piece = static_cast<const char*>(bytes);
  for (std::size_t left = size; left != 0;) {
    // With a buffer of 1048576 bytes, a block of 2500000 goes out as 1048576, 1048576 and 402848.
    const std::size_t n = left < OutputBufferSize ? left : OutputBufferSize;
    errno = 0;
    if (std::fwrite(piece, 1, n, file.Stream) != n) {
      FailOutputFile(file, OutputFault::Unwritable, SystemReason(errno));
      return;
    }
    piece += n;
    left -= n;
  }
}

void FlushPending(OutputFile& file) {
  if (file.Pending == 0) return;
  HandToSystem(file, file.Buffer.get(), file.Pending);
  // The buffer is shared between files but Pending belongs to one, so a file has to be flushed
  // before another gathers bytes.
  file.Pending = 0;
}

}  // namespace

void FailOutputFile(OutputFile& file, OutputFault fault, const std::string& reason) {
  if (!file.Error.empty()) return;
  const OutputOutcome failure = OutputFailure(fault, file.FinalName, reason);
  file.Fault = failure.Fault;
  file.Error = failure.Message;
}

bool StillWriting(OutputFile& file) {
  if (file.Error.empty() && Interrupted()) {
    file.Fault = OutputFault::Interrupted;
    file.Error = InterruptedMessage;
  }
  return file.Error.empty();
}

void WriteBytes(OutputFile& file, const void* bytes, std::size_t size) {
  if (file.Stream == nullptr || !file.Error.empty() || size == 0) return;
  if (size > OutputBufferSize - file.Pending) {
    // Pending bytes go out first, even when the new block bypasses the buffer; otherwise the
    // file's order would break.
    FlushPending(file);
    if (!file.Error.empty()) return;
    // A block at least as large as the buffer goes out directly, uncopied.
    if (size >= OutputBufferSize) {
      HandToSystem(file, bytes, size);
      return;
    }
  }
  assert(size <= OutputBufferSize - file.Pending);
  std::memcpy(file.Buffer.get() + file.Pending, bytes, size);
  file.Pending += size;
}

char* BufferRoom(OutputFile& file, std::size_t least, std::size_t& room) {
  assert(least <= OutputBufferSize);
  room = 0;
  if (file.Stream == nullptr || !file.Error.empty()) return nullptr;
  if (OutputBufferSize - file.Pending < least) {
    FlushPending(file);
    if (!file.Error.empty()) return nullptr;
  }
  room = OutputBufferSize - file.Pending;
  return file.Buffer.get() + file.Pending;
}

void AddPlacedBytes(OutputFile& file, std::size_t size) {
  assert(size <= OutputBufferSize - file.Pending);
  // The bytes must already lie where the last BufferRoom pointed, with no other write to the file
  // in between.
  file.Pending += size;
}

bool FlushOutputFile(OutputFile& file) {
  if (file.Stream == nullptr) {
    FailOutputFile(file, OutputFault::Unwritable, "not open");
    return false;
  }
  // An interruption is recorded here as the failure, so the pending bytes stay unwritten and the
  // result is false.
  if (StillWriting(file)) FlushPending(file);
  if (file.Error.empty()) {
    errno = 0;
    if (std::fflush(file.Stream) != 0) FailOutputFile(file, OutputFault::Unwritable, SystemReason(errno));
  }
  return file.Error.empty();
}

OutputOutcome OutcomeOf(const OutputFile& file) {
  if (file.Error.empty()) return {};
  return {file.Fault != OutputFault::None ? file.Fault : OutputFault::NoMemory, file.Error};
}
