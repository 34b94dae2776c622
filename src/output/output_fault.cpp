/*
 * Turns a fault, a file name and a reason into an outcome with a uniform message.
 */
#include "output/output_fault.h"

#include <cerrno>
#include <cstring>

namespace {

const char* Unable(OutputFault fault) {
  switch (fault) {
    case OutputFault::Unwritable:
      return "Unable to write";
    case OutputFault::Unremovable:
      return "Unable to remove";
    case OutputFault::JournalRefused:
      return "Unable to read";
    // A kind without a case of its own gets this wording, so a new kind that needs another verb
    // needs a case.
    default:
      return "Unable to create";
  }
}

}  // namespace

OutputOutcome OutputFailure(OutputFault fault, const std::string& name, const std::string& reason) {
  return {fault, std::string(Unable(fault)) + " \"" + name + "\": " + reason};
}

std::string SystemReason(int error) { return std::strerror(error != 0 ? error : EIO); }
