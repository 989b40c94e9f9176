#pragma once
// Tables of OpenGL entry points fetched through SDL once a context is
// current. Include after <SDL_opengl.h> with GL_GLEXT_PROTOTYPES, so that
// every name has its prototype to take the type from.

#include <SDL.h>

#define Q7_GL_TABLE_MEMBER(name) decltype(&::name) name = nullptr;
#define Q7_GL_TABLE_LOAD(name)                                              \
  name = reinterpret_cast<decltype(&::name)>(SDL_GL_GetProcAddress(#name)); \
  ok = ok && name != nullptr;

// Declares `Type`, one member per function of the X-macro `LIST`, and its
// load(), false when any of them is missing.
#define Q7_GL_FUNCTION_TABLE(Type, LIST) \
  struct Type {                          \
    LIST(Q7_GL_TABLE_MEMBER)             \
    bool load() {                        \
      bool ok = true;                    \
      LIST(Q7_GL_TABLE_LOAD)             \
      return ok;                         \
    }                                    \
  };
