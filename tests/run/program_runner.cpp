/*
 * Runs a program as a child process whose standard streams are files in a scratch directory, and
 * reads its output back once it has ended. Using files rather than pipes means that the child
 * cannot block on a full pipe while the parent waits. The other helpers make, fill, list and
 * remove the directories that tests work in.
 */
#include "program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  // Anything but a normal exit, such as death by a signal, becomes -1, which no exit status can
  // equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult RunProgram(const std::string& input, const char* program) {
  const std::string scratch = MakeTemporaryDirectory();
  const std::string inPath = scratch + "/stdin", outPath = scratch + "/stdout",
                    errPath = scratch + "/stderr";
  WriteTextFile(inPath, input);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (!std::freopen(inPath.c_str(), "rb", stdin) || !std::freopen(outPath.c_str(), "wb", stdout) ||
        !std::freopen(errPath.c_str(), "wb", stderr))
      _exit(127);
    execl(program, program, static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit ends the child without running the parent's exit handlers
    // or flushing its copied buffers.
    _exit(127);
  }
  int status = 0;
  // The output files are complete only after the child ends, so this wait must precede reading
  // them.
  waitpid(child, &status, 0);
  ProgramResult result;
  result.Out = ReadWholeFile(outPath);
  result.Err = ReadWholeFile(errPath);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  RemoveTree(scratch);
  return result;
}

std::string MakeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fgrid2reh-run-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& name : names) list += name + "\n";
  return list;
}
