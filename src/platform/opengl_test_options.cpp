// Linked into the test programs that draw with OpenGL. They load the
// system's GL driver, and the leak checker's exit-time scan of every
// thread's memory crashes on that driver's thread-local state now and then
// (on a busy machine), failing a test after it has passed. Leaks are looked
// for in the test programs that run the same code without a driver.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
