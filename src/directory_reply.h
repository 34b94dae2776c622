// A directory as users paste it: a terminal or a file manager that drops a
// folder onto the console pastes its name in quotes.
#pragma once

#include <string>

// The directory that a reply names. A reply wrapped in one pair of matching
// quotes, single or double, is read without them when the wrapped name is no
// directory and the unwrapped one is; on Windows, where no name can hold a
// double quote, every double quote is dropped. Any other reply is the
// directory as it stands, so every reply that named a directory before names
// the same one.
std::string DirectoryFromReply(const std::string& reply);
