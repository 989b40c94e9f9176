#pragma once
// Message boxes for warnings and fatal messages. On a headless run, or
// when no box can be shown, the caption and text go to stderr instead, so
// that nothing ever waits for a click nobody can give.

namespace platform {

inline constexpr int kMessageBoxOk = 1;  // the box was shown and closed
inline constexpr int kMessageBoxFailed = 0;

// A warning box without an owner window, kept above every other window.
// kMessageBoxOk when shown, kMessageBoxFailed when it went to stderr.
int ShowWarningBox(const char* caption, const char* text);

}  // namespace platform
