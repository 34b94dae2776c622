// A reader of the .vtu files that reh-inspect writes: the piece's counts and
// each array's raw bytes from the appended data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vtu_reader {

struct VtuArray {
  std::string Type;
  int Components = 1;
  std::string Data;  // the raw bytes after the length header
};

struct Vtu {
  std::uint64_t Points = 0;
  std::uint64_t Cells = 0;
  // Keyed by the Name attribute; a later array with the same name replaces the earlier one.
  std::map<std::string, VtuArray> Arrays;
};

// The space before the name keeps a search for "type" from matching the tail of a longer attribute
// name. A missing attribute gives "", which std::stoull rejects by throwing.
inline std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + key.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

inline Vtu ParseVtu(const std::string& text) {
  Vtu vtu;
  const std::size_t piece = text.find("<Piece ");
  const std::string pieceElement = text.substr(piece, text.find('>', piece) - piece);
  vtu.Points = std::stoull(Attribute(pieceElement, "NumberOfPoints"));
  vtu.Cells = std::stoull(Attribute(pieceElement, "NumberOfCells"));
  const std::size_t data = text.find("<AppendedData encoding=\"raw\">");
  // Offsets count from the byte after the underscore.
  const std::size_t base = text.find('_', data) + 1;
  // Stopping at the appended data keeps raw bytes that happen to spell a tag from being read as an
  // element.
  for (std::size_t at = text.find("<DataArray "); at < data; at = text.find("<DataArray ", at + 1)) {
    const std::string element = text.substr(at, text.find("/>", at) - at);
    VtuArray array;
    array.Type = Attribute(element, "type");
    const std::string components = Attribute(element, "NumberOfComponents");
    if (!components.empty()) array.Components = std::stoi(components);
    const std::size_t offset = base + std::stoull(Attribute(element, "offset"));
    std::uint64_t length;
    // Eight bytes of length in host order precede the values: with offset 0 the length is at base
    // and the values start at base + 8.
    std::memcpy(&length, text.data() + offset, 8);
    array.Data = text.substr(offset + 8, length);
    vtu.Arrays[Attribute(element, "Name")] = array;
  }
  EXPECT_NE(text.find("</AppendedData>\n</VTKFile>\n"), std::string::npos);
  return vtu;
}

template <typename T>
std::vector<T> Values(const VtuArray& array) {
  // The division drops a partial last value: 14 bytes read as 4-byte floats give 3 values.
  std::vector<T> values(array.Data.size() / sizeof(T));
  std::memcpy(values.data(), array.Data.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace vtu_reader
