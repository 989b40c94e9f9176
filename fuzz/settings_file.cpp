// The settings-file reader over arbitrary bytes: whatever it accepts must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  foundation::SettingsFile file;
  foundation::SettingsParseError error;
  if (!foundation::ParseSettingsText(text, file, error)) return 0;
  const std::string again = foundation::FormatSettingsText(file);
  foundation::SettingsFile back;
  if (!foundation::ParseSettingsText(again, back, error)) std::abort();
  if (foundation::FormatSettingsText(back) != again) std::abort();
  return 0;
}
