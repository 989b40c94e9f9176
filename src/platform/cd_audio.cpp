/*
 * Supplies a back end with no devices behind it: opens, queries and commands report failure or
 * zero.
 */
#include "platform/cd_audio.h"

namespace platform {

namespace {

uint32_t NoDrives(void*) { return 0; }
uint32_t NoDriveType(void*, const char*) { return 0; }
uint32_t NoOpen(void*, const char*, const char*) { return 0; }
bool NoSetTimeFormat(void*, uint32_t, uint32_t) { return false; }
// Clears the result before failing, so a caller that reads it anyway gets 0.
bool NoStatus(void*, uint32_t, uint32_t, uint32_t, uint32_t* result) {
  if (result) *result = 0;
  return false;
}
bool NoPlay(void*, uint32_t, const CdPlayRequest&) { return false; }
bool NoStop(void*, uint32_t) { return false; }
void NoClose(void*, uint32_t) {}
uint32_t NoCount(void*) { return 0; }
bool NoSetVolume(void*, uint32_t, uint32_t) { return false; }

}  // namespace

MediaCommandBackend NoMediaCommandDevices() {
  // Order must match the struct; the mixer and synthesiser pairs share the same two functions.
  return MediaCommandBackend{NoDrives, NoDriveType, NoOpen,  NoSetTimeFormat, NoStatus,
                             NoPlay,   NoStop,      NoClose, NoCount,         NoSetVolume,
                             NoCount,  NoSetVolume, nullptr};
}

}  // namespace platform
