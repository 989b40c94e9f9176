#include "platform/owner_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string RegisteredOwner() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  // The full name is the first comma-separated field of the comment.
  std::string name = found->pw_gecos != nullptr ? found->pw_gecos : "";
  name = name.substr(0, name.find(','));
  if (name.empty() && found->pw_name != nullptr) name = found->pw_name;
  return name;
}

}  // namespace platform
