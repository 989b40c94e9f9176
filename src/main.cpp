// Process entry. Start-up, the launcher and the run loop come with the game
// shell; until then the program only reports that it has nothing to run.
#include <cstdio>

int main() {
  std::fprintf(stderr, "q7: the game shell is not built yet; nothing to run.\n");
  return 0;
}
