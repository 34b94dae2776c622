/*
 * Serves small reads by copying from a buffer that is refilled once it is used up. Begin, End and
 * Offset move together, so Offset plus the unread bytes is where the FILE itself stands, and seeks
 * rely on that. A stream must be opened before the other calls.
 */
#include "rehcheck/byte_stream.h"

#include <cstring>

namespace {

constexpr std::size_t BufferSize = std::size_t{4} << 20;

// Moves the unread tail to the front and tops the buffer up from the file.
bool Refill(ByteStream& stream) {
  const std::size_t unread = stream.End - stream.Begin;
  if (unread > 0 && stream.Begin > 0) {
    std::memmove(stream.Buffer.data(), stream.Buffer.data() + stream.Begin, unread);
  }
  // Offset stays as it is: the byte it describes has only moved to the front.
  stream.Begin = 0;
  stream.End = unread;
  const std::size_t got = std::fread(stream.Buffer.data() + unread, 1, stream.Buffer.size() - unread, stream.File);
  stream.End += got;
  return got > 0;
}

bool SeekFile(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

ByteStream::~ByteStream() {
  if (File != nullptr) std::fclose(File);
}

bool OpenByteStream(ByteStream& stream, const std::string& path, std::string& error) {
  stream.File = OpenRegularFile(path, stream.Version, error);
  if (stream.File == nullptr) return false;
  stream.Size = stream.Version.Size;
  // Small files need no more than their own length.
  stream.Buffer.resize(stream.Size < BufferSize ? static_cast<std::size_t>(stream.Size) + 64 : BufferSize);
  stream.Begin = stream.End = 0;
  stream.Offset = 0;
  return true;
}

bool SeekByteStream(ByteStream& stream, std::uint64_t offset) {
  if (offset > stream.Size) return false;
  // A seek inside the bytes already buffered costs nothing.
  if (offset >= stream.Offset && offset - stream.Offset <= stream.End - stream.Begin) {
    // With Offset 100 and 50 unread bytes, a seek to 130 leaves 20 unread; a seek to 150 empties
    // the buffer, and the file already stands there.
    stream.Begin += static_cast<std::size_t>(offset - stream.Offset);
    stream.Offset = offset;
    return true;
  }
  // Buffered bytes belong to the old position, so they are dropped and the next read refills.
  stream.Begin = stream.End = 0;
  stream.Offset = offset;
  return SeekFile(stream.File, offset);
}

bool ReadBytes(ByteStream& stream, void* out, std::size_t size) {
  char* target = static_cast<char*>(out);
  while (size > 0) {
    // End of file and a read error both end here, with the bytes copied so far left in out.
    if (stream.Begin == stream.End && !Refill(stream)) return false;
    std::size_t take = stream.End - stream.Begin;
    if (take > size) take = size;
    std::memcpy(target, stream.Buffer.data() + stream.Begin, take);
    stream.Begin += take;
    stream.Offset += take;
    target += take;
    size -= take;
  }
  return true;
}

bool ByteStreamUnchanged(const ByteStream& stream) {
  FileVersion now;
  return VersionNow(stream.File, now) && now == stream.Version;
}
