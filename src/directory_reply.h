// A directory as users type and paste it: a terminal or a file manager that
// drops a folder onto the console pastes its name in quotes, and users of a
// shell write their home directory as "~".
#pragma once

#include <string>

// The directory that a reply names. A reply wrapped in one pair of matching
// quotes, single or double, is read without them when the wrapped name is no
// directory and the unwrapped one is; on Windows, where no name can hold a
// double quote, every double quote is dropped. A reply that is "~" or begins
// with "~/" (on Windows also "~\") names the home directory ($HOME, on
// Windows %USERPROFILE%) in place of the "~" when the name as typed is no
// directory; in quotes, when that names a directory. Any other reply is the
// directory as it stands, so every reply that named a directory before names
// the same one.
std::string DirectoryFromReply(const std::string& reply);
