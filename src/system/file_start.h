// A look at the first bytes of a file that may be anybody's.
#pragma once

#include <cstddef>
#include <string>

// Whether name is a regular file (not a link, a FIFO, a device or a
// directory) whose first size bytes are bytes. A link is never followed and a
// FIFO never waited on.
bool RegularFileStartsWith(const std::string& name, const char* bytes, std::size_t size);
