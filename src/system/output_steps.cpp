// The program's own passage through the output steps: no pause. Alone in
// this file, so that the tests' build of the program can put its stops here.
#include "system/output_steps.h"

void ReachedOutputStep(OutputStep, const char*) {}
