/*
 * Turns a device result code into its symbol by searching a constant table; no state is kept
 * between calls.
 */
#include "platform/input_device.h"

namespace platform {

// Scans the table from the top and returns the first exact match. Success codes are looked up like
// errors, so 0 gives "DI_OK" and 8 gives "DI_TRUNCATED".
const char* DiErrorName(DiResult code) {
  // Where several symbols share a value, the name given is the one callers
  // have always been shown for it.
  struct Name {
    DiResult code;
    const char* text;
  };
  // A shared value needs one row only, because a second row with the same code would never be
  // reached. The value 1 is both kSFalse and kDiNotAttached, so a joystick that is not attached
  // reads "S_FALSE".
  static constexpr Name kNames[] = {
      {kDiOk, "DI_OK"},
      {kSFalse, "S_FALSE"},
      {kDiPolledDevice, "DI_POLLEDDEVICE"},
      {kDiDownloadSkipped, "DI_DOWNLOADSKIPPED"},
      {kDiEffectRestarted, "DI_EFFECTRESTARTED"},
      {kDiTruncated, "DI_TRUNCATED"},
      {kDiTruncatedAndRestarted, "DI_TRUNCATEDANDRESTARTED"},
      {kDiErrOldDirectInputVersion, "DIERR_OLDDIRECTINPUTVERSION"},
      {kDiErrBetaDirectInputVersion, "DIERR_BETADIRECTINPUTVERSION"},
      {kDiErrBadDriverVer, "DIERR_BADDRIVERVER"},
      {kDiErrDeviceNotReg, "DIERR_DEVICENOTREG"},
      {kDiErrNotFound, "DIERR_NOTFOUND"},
      {kDiErrInvalidParam, "DIERR_INVALIDPARAM"},
      {kDiErrNoInterface, "DIERR_NOINTERFACE"},
      {kDiErrGeneric, "DIERR_GENERIC"},
      {kDiErrOutOfMemory, "DIERR_OUTOFMEMORY"},
      {kDiErrUnsupported, "DIERR_UNSUPPORTED"},
      {kDiErrNotInitialized, "DIERR_NOTINITIALIZED"},
      {kDiErrAlreadyInitialized, "DIERR_ALREADYINITIALIZED"},
      {kDiErrNoAggregation, "DIERR_NOAGGREGATION"},
      {kEAccessDenied, "E_ACCESSDENIED"},
      {kDiErrInputLost, "DIERR_INPUTLOST"},
      {kDiErrAcquired, "DIERR_ACQUIRED"},
      {kDiErrNotAcquired, "DIERR_NOTACQUIRED"},
      {kEPending, "E_PENDING"},
      {kDiErrDeviceFull, "DIERR_DEVICEFULL"},
      {kDiErrMoreData, "DIERR_MOREDATA"},
      {kDiErrNotDownloaded, "DIERR_NOTDOWNLOADED"},
      {kDiErrHasEffects, "DIERR_HASEFFECTS"},
      {kDiErrNotExclusiveAcquired, "DIERR_NOTEXCLUSIVEACQUIRED"},
      {kDiErrIncompleteEffect, "DIERR_INCOMPLETEEFFECT"},
      {kDiErrNotBuffered, "DIERR_NOTBUFFERED"},
      {kDiErrEffectPlaying, "DIERR_EFFECTPLAYING"},
  };
  for (const Name& n : kNames) {
    if (n.code == code) return n.text;
  }
  // Callers get printable text even for an unlisted code, and never a null pointer.
  return "Unknown DI Error!";
}

}  // namespace platform
