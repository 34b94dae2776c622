// The program's entry: the standard streams made sure of, interruptions
// caught, then the conversion run.
#include <csignal>

#include "run.h"
#include "system/interruption.h"
#include "system/standard_streams.h"

int main() {
  OpenClosedStandardStreams();
#ifdef SIGXFSZ
  // A file-size limit must end in a clear message about the file, not a signal.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  CatchInterruptions();
  return RunConversion();
}
