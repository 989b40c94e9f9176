#pragma once
// The name of the machine's registered owner, as the settings defaults
// show it: the account's full name, else its login name.

#include <string>

namespace platform {

// Empty when neither is known.
std::string RegisteredOwner();

}  // namespace platform
