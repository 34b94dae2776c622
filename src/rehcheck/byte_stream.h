// Reading an output file front to back through one large buffer, with 64-bit
// offsets: volume files run to gigabytes, and their records are small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rehcheck/regular_file.h"

struct ByteStream {
  std::FILE* File = nullptr;
  std::vector<char> Buffer;
  std::size_t Begin = 0;      // unread bytes are Buffer[Begin, End)
  std::size_t End = 0;
  std::uint64_t Offset = 0;   // file offset of Buffer[Begin]
  std::uint64_t Size = 0;     // length of the file when it was opened
  FileVersion Version;      // the file as it was opened

  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();
};

// Opens a regular file for reading and takes its length. Returns false with
// the reason in error: the system's, "is a directory", or "not a regular
// file" (a FIFO, a device), which is refused without waiting on it.
bool OpenByteStream(ByteStream& stream, const std::string& path, std::string& error);

// Continues reading at offset, which may be at most Size.
bool SeekByteStream(ByteStream& stream, std::uint64_t offset);

// Copies the next size bytes to out. False when the file ends first or a read
// fails; the checks compare every length with Size before they read, so false
// means the file changed or could not be read.
bool ReadBytes(ByteStream& stream, void* out, std::size_t size);

// Whether the file is still the one opened, unchanged: the same file, length
// and time of last change. A file rewritten while it was read may have given
// bytes of two versions.
bool ByteStreamUnchanged(const ByteStream& stream);
