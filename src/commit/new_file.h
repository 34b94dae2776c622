// Names of files that a run creates for itself (CreateNewFileIn,
// held_directory.h): names that no other run can guess.
#pragma once

#include <cstddef>
#include <string>

// UnguessableWordLength random letters and digits, different in every call
// and every run.
inline constexpr std::size_t UnguessableWordLength = 12;
std::string UnguessableWord();
