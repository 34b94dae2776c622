#include "commit/new_file.h"

#include <chrono>
#include <cstdint>
#include <random>

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <unistd.h>
#endif

std::string UnguessableWord() {
  // The system's random source, stirred with the clock and the process, so
  // that even a weak source on some host still gives each run its own names.
  static std::mt19937_64 stream = [] {
    std::random_device source;
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const std::uint64_t process = GetCurrentProcessId();
#else
    const std::uint64_t process = static_cast<std::uint64_t>(getpid());
#endif
    std::seed_seq seed{source(), source(), source(), source(), static_cast<unsigned>(now),
                       static_cast<unsigned>(now >> 32), static_cast<unsigned>(process)};
    return std::mt19937_64(seed);
  }();
  constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string word(UnguessableWordLength, ' ');
  for (char& c : word) c = Letters[stream() % (sizeof Letters - 1)];
  return word;
}
