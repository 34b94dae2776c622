// Changes that a test makes to a case file under a run that is stopped
// while it reads it, as solvers and rsync make them. POSIX hosts only.
#pragma once

#include <string>

// Writes text over the start of the file in place, as `rsync --inplace` or a
// solver rewriting its output does: the same file, not cut short. With
// keepTimes the time of last write is set back to what it was, as `rsync -t`
// leaves it. Returns once the file's time of last status change, which no
// one can set back, has moved on from what it was: a change in the same tick
// of the system's clock as the one before it could leave it as it was.
void RewriteInPlace(const std::string& path, const std::string& text, bool keepTimes = false);
