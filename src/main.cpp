// Process entry: the foundation splits the command line and hands it to
// the game main (src/game/).
#include <string>
#include <vector>

#include "foundation/process_entry.h"
#include "game/startup.h"

// The system's OpenGL and desktop-bus libraries keep a few allocations for
// the life of the process; the sanitizer build should not call them leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus\nleak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\n"
         "leak:libglapi\n";
}

namespace {

int Main(std::vector<std::string>& args) { game::GameMain(args); }

}  // namespace

int main(int argc, char** argv) { return foundation::ProcessEntry(argc, argv, Main); }
