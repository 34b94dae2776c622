// Runs the converter as a user would: standard input from a text, standard
// output and standard error captured, the exit status returned.
#pragma once

#include <string>

struct ProgramResult {
  std::string Out;
  std::string Err;
  int Status = -1;  // exit status 0..255, or -1 when it did not exit normally
};

ProgramResult RunProgram(const std::string& input, const char* program = FGRID2REH_PROGRAM);

// Runs a command line through the shell and returns its exit status.
int RunCommand(const std::string& command);

std::string ReadWholeFile(const std::string& path);

// A fresh empty directory under the system's temporary directory; removed
// with everything in it by RemoveTree.
std::string MakeTemporaryDirectory();
void RemoveTree(const std::string& path);

void WriteTextFile(const std::string& path, const std::string& text);

// Names of the files in a directory, sorted.
std::string ListDirectory(const std::string& path);
