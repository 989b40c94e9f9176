/*
 * Opens, clears, flips and closes the one screen a ScreenSystem holds, leaving device work to the
 * callbacks in ScreenDisplay. ScreenSystemInit must come first, as it sets the bitmap context,
 * display list and config that the other steps use. OpenScreen hangs a root display node on the
 * video bitmap and on a back buffer if the screen has one. ScreenFlip then either presents the
 * back buffer or redraws the video bitmap's tree. The last part is a display that lives wholly in
 * memory and presents by copying.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/screen_system.h"

namespace gfx2d {

namespace {

constexpr uint32_t kDevNoPresent = foundation::kDevNoPresent;
constexpr uint32_t kD3DClearViewports = 0x400;  // VideoD3DFlags

void FrameStatsHook(void* user, const Ebm* ebm) {
  UpdateFrameStats(*static_cast<ScreenSystem*>(user), ebm);
}

bool DoubleBuffered(const Screen& s) { return (s.flags & kScreenDoubleBuffered) != 0; }

}  // namespace

void ScreenSystemInit(ScreenSystem& sys, EbmContext& ctx, Blitter& blitter,
                      foundation::GeneralConfig& config, const ScreenDisplay& display) {
  sys.ebm = &ctx;
  sys.blitter = &blitter;
  sys.config = &config;
  sys.display = display;
  const foundation::ProgramDescription* d = config.description;
  // A missing description or a limit of zero leaves the context's own limit in place.
  if (d != nullptr && d->dirtyRectLimit > 0) ctx.dirtyLimit = d->dirtyRectLimit;
  DisplayListInit(sys.list, ctx, blitter, d != nullptr ? d->flags : 0,
                  d != nullptr ? d->pointLimit : 0);
  sys.list.drawn = FrameStatsHook;
  // The list keeps this address for its hook, so the ScreenSystem must stay where it is while the
  // list is in use.
  sys.list.drawnUser = &sys;
}

Screen* OpenScreen(ScreenSystem& sys, uint32_t flags, int width, int height, int depth) {
  // The record outlives a close that is not final, so a reopen uses it again.
  if (sys.screen == nullptr) {
    void* memory = foundation::MemAlloc(sizeof(Screen), foundation::kMemClear);
    if (memory == nullptr) return nullptr;
    // Built in place in MemAlloc memory, so it must be ended by a destructor call and MemFree,
    // never by delete.
    sys.screen = new (memory) Screen();
  }
  Screen& s = *sys.screen;
  sys.ebm->screen = &s;
  if (sys.display.open == nullptr ||
      sys.display.open(sys.display.user, *sys.ebm, s, width, height, depth, flags) == 0) {
    return nullptr;
  }
  // A plain window needs no bitmaps, square table or nodes, so it counts as open here.
  if (s.flags & kScreenPlainWindow) return &s;
  if (s.videoEbm == nullptr) return nullptr;
  // After a failure from here on sys.screen stays set, so CloseScreen can still find what was
  // built.
  if (InitSquareTable(s) == 0) return nullptr;
  Ebm& video = *s.videoEbm;
  // A chunky video bitmap's depth is 8 to 32: the shift fits.
  const int planeShift =
      (video.flags & kEbmChunky) && (video.flags & kEbmPlaneShift) ? 8 - video.depth : 0;
  // With kEbmPlaneShift a chunky 16-bit bitmap gives 8 - 16 = -8 and an 8-bit one gives 0.
  s.planeShift = static_cast<int8_t>(std::clamp(planeShift, -128, 127));
  DisplayNode* root = CreateDisplayNode(sys.list, &video, nullptr, 0, 0, video.width, video.height,
                                        kRootPriority, kNodeRootFlags);
  if (root == nullptr) return nullptr;
  root->name = "VideoDisplayList";
  if (DoubleBuffered(s)) {
    Ebm* back = s.backBufferEbm;
    if (back == nullptr) return nullptr;
    DisplayNode* backRoot = CreateDisplayNode(sys.list, back, nullptr, 0, 0, back->width,
                                              back->height, kRootPriority, kNodeRootFlags);
    if (backRoot == nullptr) return nullptr;
    backRoot->name = "BackBufferDisplayList";
  }
  // Done last because clearing a double-buffered screen flips it, and the flip looks at the back
  // buffer's node.
  if ((s.flags & kScreenWindowed) == 0) ClearScreen(sys);
  return &s;
}

void CloseScreen(ScreenSystem& sys, bool final) {
  Screen* s = sys.screen;
  if (s == nullptr) return;
  // The nodes go before display.close, which may free the bitmaps they are reached through, as
  // MemoryClose does.
  for (Ebm* e : {s->videoEbm, s->backBufferEbm}) {
    if (e != nullptr && (e->flags & kEbmLight) == 0) FreeDisplayNode(e->node);
  }
  foundation::MemFree(s->squareTable);
  // Reset because the record may be kept for a reopen after the table is gone.
  s->squareTable = nullptr;
  if (sys.display.close != nullptr) sys.display.close(sys.display.user, *sys.ebm, *s, final);
  DisplayListFreeScratch(sys.list);
  if (final) {
    s->~Screen();
    foundation::MemFree(s);
    sys.screen = nullptr;
    if (sys.ebm->screen == s) sys.ebm->screen = nullptr;
  }
}

void ClearScreen(ScreenSystem& sys) {
  Screen* s = sys.screen;
  if (s == nullptr || s->videoEbm == nullptr) return;
  Ebm* video = s->videoEbm;
  Ebm* back = s->backBufferEbm;
  if (DoubleBuffered(*s)) {
    if (back == nullptr || back->width < video->width || back->height < video->height) return;
    // Two rounds, so a display that swaps two pages gets both of them filled with colour 0.
    for (int i = 0; i < 2; ++i) {
      FillRect(*sys.blitter, back, 0, 0, back->width, back->height, 0);
      ScreenFlip(sys);
    }
    return;
  }
  FillRect(*sys.blitter, video, 0, 0, video->width, video->height, 0);
  if ((video->flags & kEbmLight) == 0 && video->node != nullptr &&
      video->node->children != nullptr) {
    for (foundation::ListNode* n = video->node->children->head(); !foundation::ListHead::isEnd(n);
         n = n->next) {
      Ebm* e = static_cast<DisplayNode*>(n)->ebm;
      // The fill has wiped the children's pixels, so each direct child is marked for a full
      // redraw.
      if (e != nullptr && (e->flags & kEbmLight) == 0) e->dirtyCount = kDirtyAll;
    }
  }
}

void ScreenFlip(ScreenSystem& sys) {
  Screen* s = sys.screen;
  if (s == nullptr || (s->flags & kScreenPlainWindow)) return;
  if (DoubleBuffered(*s)) {
    // kDevNoPresent skips only the presenting; the parity bit and the statistics still advance.
    if ((sys.config->developerFlags & kDevNoPresent) == 0 && sys.display.present != nullptr) {
      sys.display.present(sys.display.user, *sys.ebm, *s);
    }
    s->flags ^= kScreenParity;
    const Ebm* back = s->backBufferEbm;
    const bool spriteLayer = back != nullptr && (back->flags & kEbmLight) == 0 &&
                             back->node != nullptr && (back->node->flags & kNodeSprite);
    if (spriteLayer &&
        ((s->flags & kScreenRestrictedPalette) ||
         (sys.config->videoD3DFlags & kD3DClearViewports)) &&
        sys.display.clearViewports != nullptr) {
      sys.display.clearViewports(sys.display.user);
    }
    UpdateFrameStats(sys, nullptr);
    return;
  }
  Ebm* video = s->videoEbm;
  if (video == nullptr || (video->flags & kEbmLight) || video->node == nullptr ||
      video->node->children == nullptr) {
    return;
  }
  // Statistics are not updated here, since on this path they come through the list's drawn hook.
  CollectDirtyRects(sys.list, video->node);
  RedrawDisplayTree(sys.list, video->node, video, 0, 0);
}

void UpdateFrameStats(ScreenSystem& sys, const Ebm* ebm) {
  foundation::GeneralConfig& config = *sys.config;
  if ((config.developerFlags & foundation::kDevFrameRateLine) == 0) return;
  const int32_t now =
      sys.now != nullptr ? sys.now(sys.nowUser) : foundation::ClockUpdate(config.clock);
  const uint64_t allocs = foundation::MemAllocCount();
  // The first call only records a starting point, as there is no interval to measure yet.
  if (!sys.statsStarted) {
    sys.statsStarted = true;
    sys.statsTime = now;
    sys.statsAllocs = allocs;
    return;
  }
  const int32_t dt = foundation::TimeAdd(-sys.statsTime, now);
  // Leaves the starting point alone, so the next call measures the whole interval, and avoids
  // dividing by zero.
  if (dt == 0) return;
  char text[160];
  // Ticks count as milliseconds: a dt of 20 gives 50 fps.
  const double fps = 1000.0 / dt;
  const double megabytes = static_cast<double>(foundation::MemAllocBytes()) / 1048576.0;
  if (sys.screen != nullptr && DoubleBuffered(*sys.screen)) {
    std::snprintf(text, sizeof text, "%3.3f fps, %3.3f MB, %d Allocs ,Warp: %08x", fps, megabytes,
                  static_cast<int>(allocs - sys.statsAllocs),
                  static_cast<unsigned>(config.clock.timeWarp));
  } else {
    int rects = 0;
    if (ebm != nullptr && (ebm->flags & kEbmLight) == 0) {
      rects = ebm->node != nullptr && (ebm->node->flags & kNodeSprite) ? ebm->node->oldRectCount
                                                                       : ebm->dirtyCount;
    }
    std::snprintf(text, sizeof text, "%3.3f fps, %04d Rect., %3.3f MB ", fps, rects, megabytes);
  }
  auto& line = config.debugLines[0];
  // The text is appended to what the line already holds and cut to fit. In a 100-byte line with 90
  // used, room is 9, so the terminator lands at index 99 at most.
  const size_t used = strnlen(line.data(), line.size() - 1);
  const size_t room = line.size() - 1 - used;
  const size_t n = std::min(room, std::strlen(text));
  std::memcpy(line.data() + used, text, n);
  line[used + n] = '\0';
  sys.statsTime = now;
  sys.statsAllocs = allocs;
}

Ebm* GetScreenPart(const ScreenSystem& sys, int index) {
  const Screen* s = sys.screen;
  if (s == nullptr) return nullptr;
  switch (index) {
    case 0:
      return s->backBufferEbm;
    case 1:
      return s->videoEbm;
    // Indexes 2 and 3 run against the field names: 2 is buffer4 and 3 is buffer3.
    case 2:
      return s->buffer4;
    case 3:
      return s->buffer3;
    default:
      return nullptr;
  }
}

int GetBufferCount(const ScreenSystem& sys, uint32_t flags) {
  const uint32_t screenFlags = sys.screen != nullptr ? sys.screen->flags : 0;
  const bool pages = (screenFlags & kScreenTwoBuffersPerPage) != 0;
  // Both the screen and the caller's flags must have the double-buffered bit to get 4; with two
  // buffers per page but only one of those bits, the answer is 2.
  if ((screenFlags & kScreenDoubleBuffered) && (flags & kScreenDoubleBuffered))
    return pages ? 4 : 1;
  return pages ? 2 : 1;
}

// --- The memory stand-in -------------------------------------------------

namespace {

Ebm* NewScreenBitmap(EbmContext& ctx, int width, int height, int depth, const char* name) {
  uint32_t flags = kEbmChunky | kEbmNoMask | kEbmDirtyRects;
  if (depth == 8) flags |= kEbmOwnsPalette;
  Ebm* e = EbmNew(ctx, flags, width, height, depth);
  if (e != nullptr) EbmSetName(e, name);
  return e;
}

int MemoryOpen(void* user, EbmContext& ctx, Screen& s, int width, int height, int depth,
               uint32_t flags) {
  auto& state = *static_cast<MemoryDisplay*>(user);
  ++state.opens;
  // Replaces all earlier flags, so a reopen also resets the parity bit; the depth bits are added
  // below.
  s.flags = flags;
  if (flags & kScreenPlainWindow) return 1;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
  if (depth == 16) {
    SetScreenLayout(s, 11, 5, 5, 6, 0, 5);
    s.flags |= kScreenDepth15To23;
  } else if (depth > 16) {
    SetScreenLayout(s, 16, 8, 8, 8, 0, 8);
    s.flags |= kScreenDepth24Up;
  }
  // In 16.16 form this is 1.0, and the aspect below is 49152 / 65536 = 0.75.
  s.spanFactor = 0x10000;
  s.aspect = 0xC000;
  s.videoEbm = NewScreenBitmap(ctx, width, height, depth, "VideoEBM");
  if (s.videoEbm == nullptr) return 0;
  if (flags & kScreenDoubleBuffered) {
    s.backBufferEbm = NewScreenBitmap(ctx, width, height, depth, "BackBufferEBM");
    // The video bitmap stays in the screen on this failure, for MemoryClose to free.
    if (s.backBufferEbm == nullptr) return 0;
  }
  return 1;
}

void MemoryClose(void*, EbmContext& ctx, Screen& s, bool) {
  EbmFree(ctx, s.backBufferEbm);
  EbmFree(ctx, s.videoEbm);
  // Cleared so that a second close or a reopen does not meet freed bitmaps.
  s.backBufferEbm = s.videoEbm = nullptr;
}

void MemoryPresent(void* user, EbmContext&, Screen& s) {
  ++static_cast<MemoryDisplay*>(user)->presents;
  const Ebm* back = s.backBufferEbm;
  Ebm* video = s.videoEbm;
  // One memcpy moves whole rows with their padding, so pitch and height must match or it would run
  // past a buffer.
  if (back == nullptr || video == nullptr || back->pixels == nullptr || video->pixels == nullptr ||
      back->pitch != video->pitch || back->height != video->height) {
    return;
  }
  std::memcpy(video->pixels, back->pixels, static_cast<size_t>(video->pitch) * video->height);
}

}  // namespace

ScreenDisplay MemoryScreenDisplay(MemoryDisplay& state) {
  // The display keeps a pointer to state, which must outlive it. The null entry is clearViewports,
  // which ScreenFlip tests before calling.
  return {MemoryOpen, MemoryClose, MemoryPresent, nullptr, &state};
}

}  // namespace gfx2d
