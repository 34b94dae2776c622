#include "rehcheck/byte_stream.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::size_t BufferSize = std::size_t{4} << 20;

// Moves the unread tail to the front and tops the buffer up from the file.
bool Refill(ByteStream& stream) {
  const std::size_t unread = stream.End - stream.Begin;
  if (unread > 0 && stream.Begin > 0) {
    std::memmove(stream.Buffer.data(), stream.Buffer.data() + stream.Begin, unread);
  }
  stream.Begin = 0;
  stream.End = unread;
  stream.File.read(stream.Buffer.data() + unread,
                   static_cast<std::streamsize>(stream.Buffer.size() - unread));
  const std::streamsize got = stream.File.gcount();
  stream.End += static_cast<std::size_t>(got);
  return got > 0;
}

}  // namespace

bool OpenByteStream(ByteStream& stream, const std::string& path, std::string& error) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code) {
    error = code.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    error = "is a directory";
    return false;
  }
  stream.Size = std::filesystem::file_size(path, code);
  if (code) {
    error = code.message();
    return false;
  }
  stream.File.open(path, std::ios::binary);
  if (!stream.File) {
    error = "cannot be opened for reading";
    return false;
  }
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
    stream.Begin += static_cast<std::size_t>(offset - stream.Offset);
    stream.Offset = offset;
    return true;
  }
  stream.File.clear();
  stream.File.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  stream.Begin = stream.End = 0;
  stream.Offset = offset;
  return static_cast<bool>(stream.File);
}

bool ReadBytes(ByteStream& stream, void* out, std::size_t size) {
  char* target = static_cast<char*>(out);
  while (size > 0) {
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
