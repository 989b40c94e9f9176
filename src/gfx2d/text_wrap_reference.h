#pragma once
// WrapTextWords as its first form wrote it: every candidate line measured
// anew with TextWidth from the line's start, and a word too wide alone
// shortened a character at a time with a new measure each time, so that a
// long word takes time in the square of its length. The tests hold the
// wrap to it, the benchmark times the wrap against it.

#include <algorithm>
#include <string_view>

#include "gfx2d/text.h"

namespace gfx2d {

inline int WrapTextWordsByRemeasuring(FontContext& ctx, const Font* font, char* text,
                                      char** lineStarts, int maxLines, int maxWidth, int* widest,
                                      int* height, uint32_t style) {
  int lines = 0;
  int wide = 0;
  auto isSeparator = [](char c) { return c == ' ' || c == '\n' || c == '#'; };
  auto width = [&](const char* from, const char* to) {
    return TextWidth(ctx, font, std::string_view(from, static_cast<size_t>(to - from)), style);
  };
  char* p = text;
  while (font != nullptr && p != nullptr && *p != 0 && lines < maxLines) {
    char* lineStart = p;
    char* fitEnd = nullptr;
    int fitWidth = 0;
    char* next = nullptr;
    for (char* q = lineStart;;) {
      char* e = q;
      while (*e != 0 && !isSeparator(*e)) ++e;
      int w = width(lineStart, e);
      if (w > maxWidth) {
        if (fitEnd == nullptr) {
          char* cut = e;
          while (w > maxWidth && cut > lineStart + 1) {
            do {
              --cut;
            } while (cut > lineStart + 1 && (static_cast<uint8_t>(*cut) & 0xC0) == 0x80);
            w = width(lineStart, cut);
          }
          fitEnd = cut;
          fitWidth = w;
          next = *e != 0 ? e + 1 : e;
        } else {
          next = fitEnd + 1;
        }
        break;
      }
      fitEnd = e;
      fitWidth = w;
      if (*e == 0) {
        next = e;
        break;
      }
      if (*e == '\n' || *e == '#') {
        next = e + 1;
        break;
      }
      q = e + 1;
    }
    lineStarts[lines++] = lineStart;
    wide = std::max(wide, fitWidth);
    *fitEnd = 0;
    p = next;
  }
  if (widest != nullptr) *widest = wide;
  if (height != nullptr) *height = lines * TextHeight(ctx, font, style) + 1;
  return lines;
}

}  // namespace gfx2d
