// The cockpit's text ticker: a strip of the gauge page (65) through which
// queued texts scroll from right to left at 128 page units a second, one
// after another. The task that queued a text goes on once its text has
// left the strip. While nothing scrolls the strip shows the static text.

#include <cstdlib>
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/clock.h"
#include "gfx2d/text.h"

namespace cockpit {
namespace {

constexpr int32_t kTickerPage = 65;
constexpr uint32_t kStripColour = 0x121B20;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kTextStyle = 1;
constexpr int32_t kUnitsPerSecond = 128;

struct Strip {
  int32_t width = 0, height = 0;  // of the page
  int32_t top() const { return height * 5 / 8 - 1; }
  int32_t rows() const { return height / 8 + 1; }
  int32_t textY() const { return height * 5 / 8 + 1; }
};

// The page's size, or false when it has no bitmap.
bool TickerStrip(CockpitManager& m, Strip* strip) {
  if (m.env.b3d == nullptr || !TexturePageExists(m, kTickerPage)) return false;
  strip->width = b3d::B3D_TexGetWidth(*m.env.b3d, kTickerPage);
  strip->height = b3d::B3D_TexGetHeight(*m.env.b3d, kTickerPage);
  return strip->width > 0 && strip->height > 0;
}

void ClearStrip(CockpitManager& m, const Strip& s) {
  b3d::B3D_TexRectFill(*m.env.b3d, kTickerPage, 0, s.top(), s.width, s.rows(), kStripColour);
}

void Release(CockpitManager& m, int32_t engine, int32_t cookie) {
  if (m.env.releaseCaller != nullptr && engine != 0)
    m.env.releaseCaller(m.env.user, engine, cookie, 0);
}

int32_t TextWidth(CockpitManager& m, const char* text) {
  return m.env.b3d != nullptr ? b3d::B3D_TexTextWidth(*m.env.b3d, text, m.hudFont, kTextStyle) : 0;
}

// The head text `offset` units into its pass.
void DrawScrolling(CockpitManager& m, const Strip& s, const std::string& text, int64_t offset) {
  b3d::B3DEngine& e = *m.env.b3d;
  const int32_t right = s.width - 2;
  if (offset < s.width) {
    b3d::B3D_TexDrawText(e, kTickerPage, text.c_str(), m.hudFont,
                         static_cast<int32_t>(s.width - offset), s.textY(), right, kTextColour,
                         kTextStyle);
    return;
  }
  // Whole characters that have left at the left edge are dropped, so the
  // text is never drawn from a negative x. Characters are UTF-8, measured
  // one at a time; where the text cannot be decoded further it ends.
  const int64_t gone = offset - s.width;
  int64_t consumed = 0;
  const char* first = text.c_str();
  const char* const end = first + text.size();
  while (consumed < gone) {
    uint32_t codePoint = 0;
    const char* next = gfx2d::Utf8Decode(first, end, &codePoint);
    if (next == nullptr || codePoint == 0) return;
    consumed += TextWidth(m, std::string(first, next).c_str());
    first = next;
  }
  if (first == end) return;
  b3d::B3D_TexDrawText(e, kTickerPage, first, m.hudFont,
                       static_cast<int32_t>(consumed - gone), s.textY(), right, kTextColour,
                       kTextStyle);
}

}  // namespace

bool QueueText(CockpitManager& manager, Cockpit& c, const char* text, int32_t engine,
               int32_t cookie) {
  Strip strip;
  if (text == nullptr || !TickerStrip(manager, &strip)) return false;
  CockpitTextEntry entry;
  entry.text = text;
  entry.width = TextWidth(manager, text);
  entry.engine = engine;
  entry.cookie = cookie;
  c.textQueue.push_back(std::move(entry));
  return true;
}

void ReleaseTextQueue(CockpitManager& manager, Cockpit& c) {
  // Taken out first: a released task may queue again.
  std::deque<CockpitTextEntry> waiting;
  waiting.swap(c.textQueue);
  c.tickerRunning = 0;
  Strip strip;
  if (TickerStrip(manager, &strip)) ClearStrip(manager, strip);
  for (const CockpitTextEntry& e : waiting) Release(manager, e.engine, e.cookie);
}

void UpdateCockpitTextTicker(CockpitManager& manager, Cockpit& c) {
  const int32_t now = GameTime(manager);
  if (c.tickerRunning == 0 && !c.textQueue.empty()) {
    c.tickerRunning = 1;
    c.tickerWidth = c.textQueue.front().width;
    c.tickerStart = now;
  }
  Strip strip;
  if (c.tickerRunning == 0) {
    if (c.staticTextChanged != 0 && TickerStrip(manager, &strip)) {
      ClearStrip(manager, strip);
      if (c.staticText != nullptr)
        b3d::B3D_TexDrawText(*manager.env.b3d, kTickerPage, c.staticText, manager.hudFont, 0,
                             strip.height * 5 / 8 + 4, strip.width - 2, kTextColour, kTextStyle);
      c.staticTextChanged = 0;
    }
    return;
  }
  if (!TickerStrip(manager, &strip)) return;
  ClearStrip(manager, strip);
  // Measured round the clock's circle: a text started just before the
  // clock wraps still passes in its own time.
  int64_t offset = int64_t{foundation::TimeDiff(now, c.tickerStart)} * kUnitsPerSecond / 1000;
  if (offset > int64_t{c.tickerWidth} + strip.width) {
    const CockpitTextEntry done = c.textQueue.front();
    c.textQueue.pop_front();
    if (!c.textQueue.empty()) {
      c.tickerWidth = c.textQueue.front().width;
      c.tickerStart = now;
      offset = 0;
    } else {
      c.tickerRunning = 0;
      // The static text comes back once the queue is empty.
      c.staticTextChanged = 1;
    }
    // The next text starts at the right edge, where nothing shows yet;
    // the released task may even free this cockpit, so nothing follows.
    Release(manager, done.engine, done.cookie);
    return;
  }
  DrawScrolling(manager, strip, c.textQueue.front().text, offset);
}

void SetStaticText(Cockpit& cockpit, const char* text) {
  std::free(cockpit.staticText);
  cockpit.staticText = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    cockpit.staticText = static_cast<char*>(std::malloc(n));
    if (cockpit.staticText != nullptr) std::memcpy(cockpit.staticText, text, n);
  }
  cockpit.staticTextChanged = 1;
}

}  // namespace cockpit
