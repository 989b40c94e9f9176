/*
 * Hands out bodies by number: a request takes the registered body or reads it, binary form first,
 * then text, and stamps it afresh, while the ageing pass lowers the stamps and frees what has run
 * down. The readers fill the engine's name tables while recording is on; a table is written out
 * here as a list, and a list is turned back into requests. The last two functions let go of what
 * scenes and bodies hold elsewhere: sound channels and texture registry records.
 */
#include "b3d/bodies/body_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/text_body.h"
#include "b3d/textures/materials.h"
#include "b3d/records.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/memory.h"

namespace b3d {
namespace {

constexpr uint32_t kD3D2KeepBuffers = 0x10;  // VideoD3DFlags2

// A copy of the list, so that B3D_FreeBody can unlink and free a body while the caller goes on to
// the next. The cast needs the list node to come first in a B3DBody.
std::vector<B3DBody*> Bodies(B3DEngine& engine) {
  std::vector<B3DBody*> out;
  using foundation::ListHead;
  for (foundation::ListNode* n = engine.bodies.head(); !ListHead::isEnd(n); n = n->next)
    out.push_back(reinterpret_cast<B3DBody*>(n));
  return out;
}

// Gathered before any key is removed, since the walk finds the next key from the previous one. 0
// both starts and ends the walk, so it cannot serve as a key.
std::vector<int32_t> Keys(const foundation::HashTable* table) {
  std::vector<int32_t> keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  return keys;
}

}  // namespace

B3DBody* B3D_GetBody(B3DEngine& engine, int32_t id) {
  B3DBody* body = B3D_FindBody(engine, id);
  if (body == nullptr) {
    // A body that cannot be read now is looked for again at the next
    // request: a script may write its file meanwhile.
    body = B3D_LoadBodyBinary(engine, id);
    if (body == nullptr) body = B3D_LoadBodyText(engine, id);
    if (body == nullptr) return nullptr;
    // Long loads must not starve the movies that are playing.
    if (engine.host.afterBodyLoad != nullptr) engine.host.afterBodyLoad(engine.host.user);
  }
  // Hits are stamped as well as loads, so a request undoes the ageing since the last one: a body
  // aged from 3 to 1 is back at 3.
  const int32_t value = IdTableLookup(engine.cacheValues, id, kIdNoValue);
  body->cacheValue = value == kIdNoValue ? kDefaultCacheValue : value;
  const foundation::GeneralConfig* config = foundation::Config();
  if (config != nullptr && (config->videoD3DFlags2 & kD3D2KeepBuffers) != 0)
    body->flags |= kBodyKeepBuffers;
  return body;
}

// *names points at the body's own table, so it holds only until that body is freed; on a return of
// 0 it is left as it was.
int32_t B3D_BodyMemberNames(B3DEngine& engine, int32_t id, const char* const** names) {
  const B3DBody* body = B3D_GetBody(engine, id);
  if (body == nullptr || body->meshCount <= 0 || body->meshes == nullptr) return 0;
  const BodyMesh* mesh = body->meshes[0];
  if (mesh == nullptr || mesh->boneCount <= 0 || mesh->boneNames == nullptr) return 0;
  *names = mesh->boneNames;
  return mesh->boneCount;
}

void B3D_AgeBodyCache(B3DEngine& engine) {
  for (B3DBody* body : Bodies(engine)) {
    // A cut's own body cannot be read again from the body folder.
    if (engine.cutOwnsBody != nullptr && engine.cutOwnsBody(engine, body->id)) continue;
    // A stamp of 3 goes to 2, then 1, and the third pass frees the body unless a request comes
    // between.
    if (body->cacheValue < 2) {
      B3D_FreeBody(engine, body);
    } else if (body->cacheValue < kNeverAged) {
      --body->cacheValue;
    }
  }
}

void B3D_FreeBodies(B3DEngine& engine) {
  for (B3DBody* body : Bodies(engine)) B3D_FreeBody(engine, body);
}

void B3D_ClearNameTable(foundation::HashTable* table) {
  if (table == nullptr) return;
  for (int32_t key : Keys(table)) foundation::MemFree(foundation::HashRemove(table, key));
}

void B3D_SetFileRecording(B3DEngine& engine, bool on) {
  if (!on) {
    engine.flags &= ~kEngineRecordFiles;
    return;
  }
  // Turned on while already on, the names gathered so far stay. Turning it off leaves them too,
  // ready to be written out.
  if ((engine.flags & kEngineRecordFiles) != 0) return;
  for (foundation::HashTable* table : engine.loadedFiles) B3D_ClearNameTable(table);
  engine.flags |= kEngineRecordFiles;
}

int B3D_WriteNameTable(std::string_view path, foundation::HashTable* table) {
  foundation::FileHandle* f = foundation::FileOpen(path, "w");
  if (f == nullptr) return 0;
  if (table != nullptr) {
    for (int32_t key : Keys(table)) {
      const auto* name = static_cast<const char*>(foundation::HashGet(table, key));
      if (name == nullptr) continue;
      foundation::FileWrite(f, name, 1, std::strlen(name));
      foundation::FilePutc(f, '\n');
    }
  }
  foundation::FileClose(f);
  return 1;
}

std::vector<int32_t> ParsePreloadList(std::span<const uint8_t> text) {
  std::vector<int32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    // Only what lies inside the list is read; a line is at most a path.
    const std::string line(reinterpret_cast<const char*>(text.data()) + i, j - i);
    int32_t number = 0;
    char rest = 0;
    // One conversion is enough: "V\42" gives 1 and "V\00042.bob" gives 2 with '.' in rest, and
    // both yield 42.
    if (!line.empty() && std::sscanf(line.c_str(), "V\\%d%c", &number, &rest) >= 1)
      out.push_back(number);
    // Steps over one line end; the LF of a CR LF pair then makes an empty line, which is skipped.
    i = j + 1;
  }
  return out;
}

int B3D_PreloadBodies(B3DEngine& engine, std::string_view path) {
  void* file = foundation::LoadFile(path, 0);
  if (file == nullptr) return 0;
  // The size call names no file, so it is asked before B3D_GetBody loads others.
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  const std::vector<int32_t> numbers =
      ParsePreloadList(std::span<const uint8_t>(static_cast<const uint8_t*>(file), size));
  foundation::MemFree(file);
  for (int32_t id : numbers) B3D_GetBody(engine, id);
  return 1;
}

void B3D_StopSceneSounds(B3DEngine& engine) {
  using foundation::ListHead;
  for (foundation::ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    auto* scene = reinterpret_cast<B3DScene*>(s);
    // Every enabled scene, wherever it stands in the list.
    if ((scene->flags & kSceneEnabled) == 0) continue;
    bool listening = false;
    for (foundation::ListNode* c = scene->cameras.head(); !ListHead::isEnd(c); c = c->next) {
      const auto* camera = reinterpret_cast<const B3DCamera*>(c);
      // Both bits must be on the same camera.
      if ((camera->cameraFlags & (kCameraActive | kCameraListening)) ==
          (kCameraActive | kCameraListening))
        listening = true;
    }
    if (!listening) continue;
    for (foundation::ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next) {
      auto* inst = reinterpret_cast<B3DInst*>(n);
      if ((inst->flags3 & kSoundLooping) != 0 && inst->soundId >= 0 && inst->soundChannel >= 0 &&
          engine.host.stopChannel != nullptr) {
        engine.host.stopChannel(engine.host.user, inst->soundChannel, inst->soundId);
      }
      // Done for silent instances too, so no old channel number stays behind.
      inst->soundChannel = -1;
      inst->flags3 &= ~kSoundLooping;
    }
  }
}

void B3D_ReleaseBodyMaterials(B3DEngine* engine) {
  TextureRegistry& reg = TextureRegistryInstance();
  if (engine != nullptr) {
    for (B3DBody* body : Bodies(*engine)) {
      for (int32_t i = 0; i < body->materialCount; ++i) {
        int16_t& registry = body->materials[i].v[kBmRegistry];
        // Negative means no record is held, which also keeps a second call from releasing it
        // twice.
        if (registry < 0) continue;
        ReleaseMaterial(reg, registry);
        registry = -1;
      }
    }
  }
  FreeTextureTable(reg);
}

}  // namespace b3d
