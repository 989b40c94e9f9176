/*
 * Finds ways through the gate graph with a search that starts at the destination, and packs each
 * answer into a 16-bit cache entry. Natives enter through GS_Dispatch; both route questions pass
 * RouteEntry, which checks the grid, then the cache, and runs SearchRoute last. The search keeps
 * its scratch in the sectors, so even a question writes to the galaxy. Adding and loading store
 * checked gates alone, which lets the search index sectors unchecked, and each change of a gate
 * ends in ForgetRoutes. GS_InitGalaxy has to run before the first question: a zeroed cache would
 * read as "same sector" for each pair.
 */
#include "space/galaxy/galaxy.h"

#include <algorithm>

namespace space {
namespace {

constexpr GalaxyGate kNoGate{};

bool ValidGateNumber(int32_t gate) { return gate >= 0 && gate < kGatesPerSector; }

// A stored record is either no gate or a gate into a gate of the grid, so
// the search never steps off its 300 sectors.
bool ValidRecord(const GalaxyGate& g) {
  // Empty means -1 in all three words; a mix such as 5, 5, -1 fails the gate number check below.
  if (g.destX == -1 && g.destY == -1 && g.destGate == -1) return true;
  return ValidGateNumber(g.destGate) && InGalaxy(g.destX, g.destY);
}

void ForgetRoutes(Galaxy& galaxy) { galaxy.routeCache.fill(kRouteNotComputed); }

// The way there and the way back are separate entries: sector 1 to 0 is entry 300, sector 0 to 1
// is entry 1.
uint16_t& CacheEntry(Galaxy& galaxy, int from, int to) {
  return galaxy.routeCache[static_cast<size_t>(from) * kSectorCount + static_cast<size_t>(to)];
}

// Walks the links backwards from the destination: a gate of sector i into
// sector n makes n one jump farther than i, through n's gate that the link
// names. Distances improve only when strictly smaller, so among equally
// short ways the first one found in pass, sector and gate order wins.
uint16_t SearchRoute(Galaxy& galaxy, int from, int to) {
  // 999 can stand for infinity because a way through 300 sectors takes at most 299 jumps.
  for (GalaxySector& s : galaxy.sectors) s.searchDistance = kUnreached;
  galaxy.sectors[static_cast<size_t>(to)].searchDistance = 0;
  int32_t best = 0;
  do {
    // The smallest distance improved in this pass. Further passes build on such distances, so once
    // it is no smaller than the from-sector's, nothing shorter can follow. A pass without
    // improvement leaves 999 and ends the loop too, which covers unreachable sectors.
    best = kUnreached;
    for (GalaxySector& s : galaxy.sectors) {
      const int32_t d = s.searchDistance;
      if (d == kUnreached) continue;
      for (const GalaxyGate& g : s.gates) {
        if (g.destGate < 0) continue;
        GalaxySector& n = galaxy.sectors[static_cast<size_t>(SectorIndex(g.destX, g.destY))];
        if (d + 1 < n.searchDistance) {
          n.searchDistance = d + 1;
          // The hop comes from the record in s; n's own gate is not looked at and may be empty.
          n.firstHop = g.destGate;
          best = std::min(best, d + 1);
        }
      }
    }
  } while (best < galaxy.sectors[static_cast<size_t>(from)].searchDistance);
  const GalaxySector& f = galaxy.sectors[static_cast<size_t>(from)];
  if (f.searchDistance == kUnreached) return kRouteNone;
  // Gate 5 with one jump packs to 0x5001. Gates up to 5 and at most 299 jumps keep clear of 0x0FFF
  // and 0xFFFF.
  return static_cast<uint16_t>(f.firstHop << 12 | (f.searchDistance & 0x0FFF));
}

// The cache entry of the pair, searched when not computed; "no route" for
// sectors off the grid.
uint16_t RouteEntry(Galaxy& galaxy, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
  // Must come before the index is formed: (0,15) would give 15, which is sector (1,0).
  if (!InGalaxy(fromX, fromY) || !InGalaxy(toX, toY)) return kRouteNone;
  const int from = SectorIndex(fromX, fromY);
  const int to = SectorIndex(toX, toY);
  uint16_t& entry = CacheEntry(galaxy, from, to);
  // Equal sectors bypass the search, which would report distance 0 with a firstHop left from an
  // earlier search. "No route" is cached as well, so asking again costs no search.
  if (entry == kRouteNotComputed) entry = from == to ? kRouteSameSector : SearchRoute(galaxy, from, to);
  return entry;
}

}  // namespace

const char* const* GS_GetNameList() { return kGSNames.data(); }

int32_t GalaxyRoute(Galaxy& galaxy, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
  const uint16_t entry = RouteEntry(galaxy, fromX, fromY, toX, toY);
  // Both special values would shift down to 0 and pass for gate 0, so they are sorted out first.
  if (entry == kRouteSameSector) return -1;
  if (entry == kRouteNone) return -2;
  return entry >> 12;
}

int32_t GalaxyRouteLen(Galaxy& galaxy, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
  const uint16_t entry = RouteEntry(galaxy, fromX, fromY, toX, toY);
  if (entry == kRouteNone) return -2;
  if (entry == kRouteNotComputed) return -4;
  // "Same sector" is stored as 0 and so yields 0 jumps without a case of its own.
  return entry & 0x0FFF;
}

void GalaxyAddGate(Galaxy& galaxy, int32_t x, int32_t y, int32_t gate, int32_t destX,
                   int32_t destY, int32_t destGate) {
  if (!ValidGateNumber(gate) || !ValidGateNumber(destGate) || !InGalaxy(x, y) ||
      !InGalaxy(destX, destY))
    return;
  // Replaces whatever the gate held and writes one direction; the way back needs a second call.
  galaxy.sectors[static_cast<size_t>(SectorIndex(x, y))].gates[static_cast<size_t>(gate)] = {
      destX, destY, destGate};
  // A way between any two sectors may run through this gate, so the whole cache goes.
  ForgetRoutes(galaxy);
}

void GalaxyRemoveGate(Galaxy& galaxy, int32_t x, int32_t y, int32_t gate) {
  if (!ValidGateNumber(gate) || !InGalaxy(x, y)) return;
  // The gate at the other end keeps its record.
  galaxy.sectors[static_cast<size_t>(SectorIndex(x, y))].gates[static_cast<size_t>(gate)] = kNoGate;
  ForgetRoutes(galaxy);
}

int GS_Dispatch(Galaxy& galaxy, int index, shell::NativeCall& call) {
  // Arguments are read inside the chosen case, so an unknown index touches none.
  auto arg = [&](int k) { return call.integer(k); };
  int32_t answer = 0;
  switch (index) {
    case kGSRoute:
      answer = GalaxyRoute(galaxy, arg(0), arg(1), arg(2), arg(3));
      break;
    case kGSRouteLen:
      answer = GalaxyRouteLen(galaxy, arg(0), arg(1), arg(2), arg(3));
      break;
    // Answers 0 whether the gate was stored or refused.
    case kGSAddGate:
      GalaxyAddGate(galaxy, arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
      break;
    case kGSRemoveGate:
      GalaxyRemoveGate(galaxy, arg(0), arg(1), arg(2));
      break;
    default:
      break;
  }
  call.returnInt(answer);
  return 1;
}

Galaxy* GS_InitGalaxy(Galaxy& storage) {
  storage.engineIndex = kGSEngineRow;
  GS_ResetGalaxy(storage);
  return &storage;
}

void GS_ResetGalaxy(Galaxy& galaxy) {
  for (GalaxySector& sector : galaxy.sectors) {
    sector.gates.fill(kNoGate);
    sector.searchDistance = 0;
    sector.firstHop = 0;
  }
  ForgetRoutes(galaxy);
}

int GS_GetGate(const Galaxy& galaxy, int32_t x, int32_t y, int32_t gate, int32_t* destX,
               int32_t* destY, int32_t* destGate) {
  if (!ValidGateNumber(gate) || !InGalaxy(x, y)) return 0;
  const GalaxyGate& g =
      galaxy.sectors[static_cast<size_t>(SectorIndex(x, y))].gates[static_cast<size_t>(gate)];
  // Each output may be null. An empty gate still writes -1 to them before 0 is returned.
  if (destX != nullptr) *destX = g.destX;
  if (destY != nullptr) *destY = g.destY;
  if (destGate != nullptr) *destGate = g.destGate;
  return g.destGate >= 0 ? 1 : 0;
}

int GS_SaveChunk(const Galaxy& galaxy, foundation::ByteWriter& out) {
  out.tag("GALA");
  for (const GalaxySector& s : galaxy.sectors) {
    for (const GalaxyGate& g : s.gates) {
      out.be32(static_cast<uint32_t>(g.destX));
      out.be32(static_cast<uint32_t>(g.destY));
      out.be32(static_cast<uint32_t>(g.destGate));
    }
  }
  out.tag("/GAL");
  return 1;
}

int GS_LoadChunk(Galaxy& galaxy, foundation::ByteReader& in) {
  if (!in.tag("GALA")) return 0;
  // Records collect here first, so a failure among them leaves the galaxy as it was.
  std::array<std::array<GalaxyGate, kGatesPerSector>, kSectorCount> gates;
  for (auto& sector : gates) {
    for (GalaxyGate& g : sector) {
      g.destX = in.beI32("gate destination x");
      g.destY = in.beI32("gate destination y");
      g.destGate = in.beI32("gate destination gate");
      // Checked before the values are judged, so a short chunk is not reported as a bad gate.
      if (!in.ok()) return 0;
      if (!ValidRecord(g)) {
        in.fail("gate leading off the grid");
        return 0;
      }
    }
  }
  for (size_t i = 0; i < gates.size(); ++i) {
    galaxy.sectors[i].gates = gates[i];
    galaxy.sectors[i].searchDistance = 0;
    galaxy.sectors[i].firstHop = 0;
  }
  // The routes belong to the gates just replaced, whatever the end tag.
  ForgetRoutes(galaxy);
  return in.tag("/GAL") ? 1 : 0;
}

}  // namespace space
