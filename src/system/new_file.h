// Files that a run creates for itself: always new, under a name that no other
// run can guess, never opened through a link or onto anything already there.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// UnguessableWordLength random letters and digits, different in every call
// and every run.
inline constexpr std::size_t UnguessableWordLength = 12;
std::string UnguessableWord();

// Creates name as a new file for binary writing: it fails with EEXIST when
// anything stands at the name (a file, a link, a FIFO, a directory), and a
// link there is never followed. Returns null with error set on failure.
std::FILE* CreateNewFile(const std::string& name, int& error);
