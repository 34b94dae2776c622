// Keeps one Wine session for a run of the Windows tests under Wine: it only
// waits, and ends with the session when the run closes it. Half an hour at
// most, so that an interrupted run does not leave it behind for long. Given
// any argument it ends at once, which shows that the session is up.
#include <chrono>
#include <thread>

int main(int argc, char**) {
  if (argc == 1) std::this_thread::sleep_for(std::chrono::minutes(30));
}
