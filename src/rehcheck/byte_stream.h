// Reading an output file front to back through one large buffer, with 64-bit
// offsets: volume files run to gigabytes, and their records are small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct ByteStream {
  std::ifstream File;
  std::vector<char> Buffer;
  std::size_t Begin = 0;      // unread bytes are Buffer[Begin, End)
  std::size_t End = 0;
  std::uint64_t Offset = 0;   // file offset of Buffer[Begin]
  std::uint64_t Size = 0;     // length of the file when it was opened
};

// Opens a regular file for reading and takes its length. Returns false with
// the system's reason in error.
bool OpenByteStream(ByteStream& stream, const std::string& path, std::string& error);

// Continues reading at offset, which may be at most Size.
bool SeekByteStream(ByteStream& stream, std::uint64_t offset);

// Copies the next size bytes to out. False when the file ends first or a read
// fails; the checks compare every length with Size before they read, so false
// means the file changed or could not be read.
bool ReadBytes(ByteStream& stream, void* out, std::size_t size);
