/*
 * Plays movies and voice recordings for scripts. A native call enters through MOV_Dispatch, which
 * finds or opens a node for the movie id, positions its stream, starts it and remembers the
 * calling task in the node. MOV_Update then runs the playing nodes, sends their frames to the
 * screen or a texture and tells the waiting task when playback is over. Voice tables read from XML
 * turn an index, key and piece into a stretch of a stream. All of this hangs on one MovieState,
 * made by MOV_Register and released by MOV_FreeAll.
 */
#include "shell/movie_engine.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/text_helpers.h"
#include "foundation/xml.h"
#include "script/task.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "shell/movie_engine_chunk.h"

namespace shell {

// The position in this list is the index MOV_Dispatch switches on, so an entry can only be moved
// or inserted together with its case.
const std::array<const char*, kMovieNativeCount> kMovieNames = {
    "MOV_LoadMovie",
    "MOV_PlayMovie",
    "MOV_FreeMovie",
    "MOV_StopMovie",
    "MOV_ConnectMovieToTexture",
    "MOV_PlayMovieFrom",
    "MOV_PlayMovieVoice",
    "MOV_SetRateMovie",
    "MOV_SetVolumeMovie",
    "MOV_LoadVoiceInfo",
    "MOV_FreeVoiceInfo",
    "MOV_GetVoiceStart",
    "MOV_GetVoiceLength",
    "MOV_GetVoiceStream",
};

// Ids 1 to 3 are silent pictures with a texture; 101 to 999 are sound only at the voice volume.
// Any other id, including 0, 100 and negative ones, is sound only at the music volume.
MovieDefaults MovieDefaultsById(int32_t id) {
  if (id == 1 || id == 3) return {kMovieNoAudio, 66};
  if (id == 2) return {kMovieNoAudio, 61};
  if (id >= 101 && id <= 999) return {kMovieNoVideo | kMovieVoiceVolume, 0};
  return {kMovieNoVideo | kMovieMusicVolume, 0};
}

namespace {

// Stream rates come from scripts in hundred-thousandths of normal speed.
constexpr double kRateUnit = 0.00001;

using foundation::ListHead;
using foundation::ListNode;

// The cast holds only while the list link is the first member of MovieNode.
MovieNode* NodeOf(ListNode* n) { return reinterpret_cast<MovieNode*>(n); }

// A zero engine or task means that nobody waits. A reporter supplied by the host takes precedence
// over the script VM.
void Report(MovieState& s, int32_t engine, int32_t task, int32_t n) {
  if (engine == 0 || task == 0) return;
  if (s.reporter.intResult) {
    s.reporter.intResult(s.reporter.context, engine, task, n);
  } else if (s.vm) {
    script::CallEngineResultInt(s.vm, engine, task, n);
  }
}

// Tells the node's waiting task `n`; nobody waits afterwards.
void ReportNode(MovieState& s, MovieNode& node, int32_t n) {
  // The waiter is copied and cleared before it is told. A callback that comes back into this
  // engine then finds no waiter to tell twice, and the node is not touched after the report.
  const int32_t engine = node.engine, task = node.task;
  node.engine = node.task = 0;
  Report(s, engine, task, n);
}

// The host's callback, when there is one, overrides the configured language, and it is asked anew
// each time.
int32_t Language(const MovieState& s) {
  return s.language ? s.language(s.languageContext) : s.config->language;
}

// Minutes, seconds and milliseconds in ms, saturated to 32 bits.
int32_t Milliseconds(int32_t minutes, int32_t seconds, int32_t ms) {
  // The sum is made in 64 bits because the minutes alone can overflow 32. For example 1, 2, 3
  // gives 62003, and -1, -1, -1 gives -61001, which callers read as no stop time.
  int64_t total = int64_t{minutes} * 60000 + int64_t{seconds} * 1000 + ms;
  if (total > INT32_MAX) return INT32_MAX;
  if (total < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(total);
}

// Volumes are 0..255; a negative one from a script is silence, not the
// loudest volume its unsigned bit pattern would be.
uint32_t VolumeOf(int32_t volume) { return volume < 0 ? 0u : static_cast<uint32_t>(volume); }

// Index 0 is refused too, so the first slot of the voice tables stays empty.
bool VoiceIndexValid(int32_t index) { return index >= 1 && index < kVoiceIndexLimit; }

// Pieces are keyed by id + 1, wrapped: piece 0 is key 1; piece -1 has no key.
int32_t PieceKey(int32_t piece) { return static_cast<int32_t>(static_cast<uint32_t>(piece) + 1u); }

// Key 0 is turned away before the lookup because the hash tables use it to mark the end of a key
// walk.
const VoiceStream* FindVoiceStream(const MovieState& s, int32_t index, int32_t key) {
  if (!VoiceIndexValid(index) || key == 0) return nullptr;
  const foundation::HashTable* table = s.voiceTables[static_cast<size_t>(index)];
  return table ? static_cast<const VoiceStream*>(foundation::HashGet(table, key)) : nullptr;
}

// Goes from index to key to piece and gives null as soon as one level is missing. The pointer
// belongs to the voice tables and is dead after MOV_FreeVoiceInfo.
const VoicePiece* FindPiece(const MovieState& s, int32_t index, int32_t key, int32_t piece) {
  const VoiceStream* voice = FindVoiceStream(s, index, key);
  const int32_t pieceKey = PieceKey(piece);
  if (!voice || !voice->pieces || pieceKey == 0) return nullptr;
  return static_cast<const VoicePiece*>(foundation::HashGet(voice->pieces, pieceKey));
}

// Frees a table's values with `freeValue`, then the table.
template <class FreeValue>
void FreeTable(foundation::HashTable* table, FreeValue freeValue) {
  if (!table) return;
  // Asking for the key after 0 yields the first one, and an answer of 0 ends the walk. The table
  // itself must go last, since the walk still reads its keys.
  for (int32_t key = foundation::HashNextKey(table, 0); key != 0;
       key = foundation::HashNextKey(table, key)) {
    freeValue(foundation::HashGet(table, key));
  }
  foundation::HashFree(table);
}

// The pieces go first, because the voice holds the only pointer to their table.
void FreeVoiceStream(void* value) {
  auto* voice = static_cast<VoiceStream*>(value);
  if (!voice) return;
  FreeTable(voice->pieces, [](void* piece) { foundation::MemFree(piece); });
  foundation::MemFree(voice);
}

// The existing node of `id`, else one opened with the id's own flags.
MovieNode* FindOrOpen(MovieState& s, int32_t id) {
  MovieNode* node = MOV_FindNode(s, id);
  if (!node) node = MOV_OpenMovie(s, 0, id);
  return node;
}

// Steps 3 and 4 of a start: the stream was positioned (`positioned`) and
// is started here.
void FinishStart(MovieState& s, MovieNode* node, int32_t engine, int32_t task, bool positioned,
                 int32_t stopMs) {
  // On success a task still waiting from an earlier start is told 1 before the new one takes its
  // place. The new task gets no answer yet; it hears when the movie ends, is stopped or is freed.
  // On failure the node is freed, which tells the earlier waiter 1, and the new task is told 0.
  if (positioned && s.streams.start(node->stream) != 0) {
    node->flags |= kMoviePlaying;
    node->stopTimeMs = stopMs;
    ReportNode(s, *node, 1);
    node->engine = engine;
    node->task = task;
    return;
  }
  MOV_FreeNode(s, node);
  Report(s, engine, task, 0);
}

// The bitmap a node's frames go to this frame. A movie connected to a
// texture draws there or nowhere: while the texture is not loaded (textures
// off, or not drawn yet) its frames must not cover the screen.
gfx2d::Ebm* TargetOf(MovieState& s, const MovieNode& node) {
  const MovieTargets& t = s.targets;
  if (node.flags & kMovieConnected) {
    if (!t.texture || node.textureIndex < 0 || node.textureIndex >= t.textureCount) return nullptr;
    return t.texture(t.context, node.textureIndex);
  }
  return t.screen ? t.screen(t.context) : nullptr;
}

// Reads one voice info tree into the tables.
void ReadVoiceTree(MovieState& s, const foundation::XmlNode* root) {
  using foundation::XmlNode;
  auto number = [](const XmlNode* element, const char* name) {
    const char* text = foundation::XmlAttributeValue(element, name);
    return foundation::ParseDecimal(text);  // as atoi reads it; absent is 0
  };
  auto elements = [](const XmlNode* parent, auto&& visit) {
    // Nodes of other kinds, such as text between the elements, are skipped.
    for (const XmlNode* n = foundation::XmlFirstChild(parent); n; n = foundation::XmlNextSibling(n))
      if (n->kind == foundation::kXmlElement) visit(n);
  };
  // The three nested levels are index, key and piece. Elements are recognised by depth and their
  // id attribute alone; their names are not looked at.
  elements(root, [&](const XmlNode* indexNode) {
    const int32_t index = number(indexNode, "id");
    if (!VoiceIndexValid(index)) return;
    // Taken by reference, so that a table created here lands in the state.
    foundation::HashTable*& table = s.voiceTables[static_cast<size_t>(index)];
    if (!table) table = foundation::HashCreate();
    if (!table) return;
    elements(indexNode, [&](const XmlNode* keyNode) {
      const int32_t key = number(keyNode, "id");
      if (key == 0) return;  // no table can hold it, so no lookup could find it
      auto* voice = static_cast<VoiceStream*>(foundation::HashGet(table, key));
      // A key that is already there keeps its stream number and only gains the pieces it lacks.
      // Reading several files therefore merges them, and the first file to name a piece wins.
      if (!voice) {
        voice = static_cast<VoiceStream*>(
            foundation::MemAlloc(sizeof(VoiceStream), foundation::kMemClear));
        if (!voice) return;
        voice->streamNumber = number(keyNode, "stream");
        voice->pieces = foundation::HashCreate();
        foundation::HashSet(table, key, voice);
      }
      if (!voice->pieces) return;
      elements(keyNode, [&](const XmlNode* pieceNode) {
        const int32_t pieceKey = PieceKey(number(pieceNode, "id"));
        if (pieceKey == 0 || foundation::HashContains(voice->pieces, pieceKey)) return;
        auto* piece = static_cast<VoicePiece*>(
            foundation::MemAlloc(sizeof(VoicePiece), foundation::kMemClear));
        if (!piece) return;
        piece->startMs = number(pieceNode, "s");
        piece->lengthMs = number(pieceNode, "l");
        foundation::HashSet(voice->pieces, pieceKey, piece);
      });
    });
  });
}

}  // namespace

// The engine makes its stream calls through this table, so a host can put another set of functions
// in place of the device streams.
MovieStreamOps DeviceMovieStreams() {
  MovieStreamOps ops{};
  ops.open = devices::StreamOpen;
  ops.close = devices::StreamClose;
  ops.start = devices::StreamStart;
  ops.stop = devices::StreamStop;
  ops.playFrom = devices::StreamPlayFrom;
  ops.setEndPosition = devices::StreamSetEndPosition;
  ops.setRate = devices::StreamSetRate;
  ops.setVolume = devices::StreamSetVolume;
  ops.update = devices::StreamUpdate;
  ops.flags = devices::StreamGetFlags;
  return ops;
}

const char* const* MOV_GetNames() { return TerminatedNames<kMovieNames>(); }

// The state lives in memory handed out by the devices layer, hence the placement new here and the
// explicit destructor call before MovieStateFree. Null comes back without a config, without
// memory, or when the engine gets no valid index.
MovieState* MOV_Register(const MovieSetup& setup) {
  if (!setup.config) return nullptr;
  void* mem = devices::MovieStateCreate(sizeof(MovieState));
  if (!mem) return nullptr;
  auto* s = new (mem) MovieState{};
  foundation::ListInit(&s->nodes);
  s->loadedVoiceInfo = foundation::HashCreate();
  s->config = setup.config;
  s->vm = setup.vm;
  s->host = setup.host;
  s->streams = setup.streams;
  s->targets = setup.targets;
  s->reporter = setup.reporter;
  s->language = setup.language;
  s->languageContext = setup.languageContext;
  s->engineIndex = setup.engineIndex;
  // With a VM the index comes from the registration; without one the setup's own index stands and
  // must not be negative.
  if (setup.vm) s->engineIndex = script::RegisterEngine(setup.vm, MOV_EngineEntry(s));
  if (!s->loadedVoiceInfo || s->engineIndex < 0) {
    foundation::HashFree(s->loadedVoiceInfo);
    s->~MovieState();
    devices::MovieStateFree();
    return nullptr;
  }
  return s;
}

void MOV_FreeAll(MovieState* state) {
  if (!state) return;
  // Nodes are freed while the state is still whole, because freeing one reports to its task and
  // closes its stream through the state's tables.
  MOV_FreeAllNodes(*state);
  MOV_FreeVoiceInfo(*state);
  foundation::HashFree(state->loadedVoiceInfo);
  state->~MovieState();
  devices::MovieStateFree();
}

// The first match is the only one as long as callers look an id up before opening it, since
// MOV_OpenMovie does not check for duplicates.
MovieNode* MOV_FindNode(const MovieState& s, int32_t id) {
  for (ListNode* n = s.nodes.head(); !ListHead::isEnd(n); n = n->next) {
    if (NodeOf(n)->movieId == id) return NodeOf(n);
  }
  return nullptr;
}

// Opens a stream and puts its node at the end of the list, which owns it from then on. Null means
// that nothing was added. Flags of 0 ask for the defaults of the id.
MovieNode* MOV_OpenMovie(MovieState& s, uint32_t playerFlags, int32_t id) {
  auto* node =
      static_cast<MovieNode*>(foundation::MemAlloc(sizeof(MovieNode), foundation::kMemClear));
  if (!node) return nullptr;
  if (playerFlags == 0) {
    // The texture the id stands for is kept, but the flag word below is the
    // stream's, so the movie draws into it only once connected.
    const MovieDefaults d = MovieDefaultsById(id);
    playerFlags = d.playerFlags;
    node->textureIndex = d.textureIndex;
  }
  node->stream = s.streams.open(s.host, playerFlags, id);
  if (!node->stream) {
    foundation::MemFree(node);
    return nullptr;
  }
  // From here on the node carries the flags the stream reports, not the ones that were asked for.
  // The volume choice below depends on them.
  node->flags = s.streams.flags(node->stream);
  foundation::ListAddTail(&s.nodes, &node->link);
  if (node->flags & kMovieVoiceVolume)
    s.streams.setVolume(node->stream, VolumeOf(s.config->audioVoiceVolume));
  if (node->flags & kMovieMusicVolume)
    s.streams.setVolume(node->stream, VolumeOf(s.config->audioModVolume));
  // An opened movie is idle. Only FinishStart sets this flag, once the stream has really started,
  // and MOV_Update skips nodes without it.
  node->flags &= ~kMoviePlaying;
  node->movieId = id;
  return node;
}

// Plays `id` from the start time up to the stop time, opening it if needed. The stream is
// positioned first, then given its end, then started by FinishStart, which also handles a failure
// of the earlier steps.
void MOV_StartMovie(MovieState& s, int32_t engine, int32_t task, int32_t id, int32_t startMin,
                    int32_t startSec, int32_t startMs, int32_t stopMin, int32_t stopSec,
                    int32_t stopMs) {
  MovieNode* node = FindOrOpen(s, id);
  if (!node) {
    Report(s, engine, task, 0);
    return;
  }
  const int32_t start = Milliseconds(startMin, startSec, startMs);
  const int32_t stop = Milliseconds(stopMin, stopSec, stopMs);
  bool positioned = s.streams.playFrom(node->stream, start) != 0;
  // A stop time of 0 or less sets no end position. MOV_PlayMovie uses this by passing -1 three
  // times.
  if (positioned && stop > 0) positioned = s.streams.setEndPosition(node->stream, stop) != 0;
  FinishStart(s, node, engine, task, positioned, stop);
}

void MOV_PlayMovieVoice(MovieState& s, int32_t engine, int32_t task, int32_t id,
                        int32_t voiceIndex, int32_t voiceKey, int32_t piece) {
  // The piece is looked up before any node, so an unknown one opens no stream and the task is told
  // 0 at once.
  const VoicePiece* found = FindPiece(s, voiceIndex, voiceKey, piece);
  MovieNode* node = found ? FindOrOpen(s, id) : nullptr;
  if (!node) {
    Report(s, engine, task, 0);
    return;
  }
  node->voiceIndex = voiceIndex;
  node->voiceKey = voiceKey;
  node->voiceEntry = piece;
  // A piece that starts at 2000 and lasts 1500 ends at 3500. The sum is made in 64 bits and
  // capped, as both numbers come from a file.
  const int64_t endWide = int64_t{found->startMs} + found->lengthMs;
  const int32_t end = endWide > INT32_MAX ? INT32_MAX : static_cast<int32_t>(endWide);
  bool positioned = s.streams.playFrom(node->stream, found->startMs) != 0;
  if (positioned && end > 0) positioned = s.streams.setEndPosition(node->stream, end) != 0;
  FinishStart(s, node, engine, task, positioned, end);
}

// Stops playback but keeps the node and its stream open, so the movie can be started again. Its
// waiting task is told 1, just as at a normal end.
void MOV_StopNode(MovieState& s, MovieNode& node) {
  node.flags &= ~kMoviePlaying;
  s.streams.stop(node.stream);
  ReportNode(s, node, 1);
}

// The waiting task is told 1 even when the movie was cut short. Callers must drop their pointer
// afterwards; null is accepted.
void MOV_FreeNode(MovieState& s, MovieNode* node) {
  if (!node) return;
  ReportNode(s, *node, 1);
  s.streams.close(node->stream);
  foundation::ListRemove(&node->link);
  foundation::MemFree(node);
}

// The head is read afresh each round instead of keeping a successor, because reporting may change
// the list.
void MOV_FreeAllNodes(MovieState& s) {
  while (!ListHead::isEnd(s.nodes.head())) MOV_FreeNode(s, NodeOf(s.nodes.head()));
}

// Meant to be called once per frame. Each playing stream gets the chance to deliver a picture, and
// its result decides whether the node plays on, turns idle or is freed.
void MOV_Update(MovieState& s) {
  for (ListNode* n = s.nodes.head(); !ListHead::isEnd(n);) {
    // The visit may free the node, so its successor is taken first.
    ListNode* next = n->next;
    MovieNode* node = NodeOf(n);
    n = next;
    if (!(node->flags & kMoviePlaying)) continue;
    // Looked up anew on each pass, as the texture's bitmap may appear or go away between frames.
    node->target = TargetOf(s, *node);
    // The frame target keeps a pointer to this local, so it is valid only during the update call
    // below.
    EbmFrameTarget frame{s.targets.ebm, node->target};
    const int result = s.streams.update(node->stream, MakeEbmFrameTarget(frame));
    if (result == devices::kStreamPlaying) continue;
    if (result == devices::kStreamEnded) {
      // A loop rewinds to 0 and starts again without a report, so its task goes on waiting.
      if (node->flags & kMovieLoop) {
        if (s.streams.playFrom(node->stream, 0) != 0 && s.streams.start(node->stream) != 0) continue;
        // A loop that cannot start again ends like any other movie.
        node->flags &= ~kMoviePlaying;
        ReportNode(s, *node, 1);
      } else if (node->movieId != 0) {
        node->flags &= ~kMoviePlaying;
        ReportNode(s, *node, 1);
      }
      continue;
    }
    if (node->movieId != 0) {
      node->flags &= ~kMoviePlaying;
      ReportNode(s, *node, 1);
    }
    // Neither playing nor ended: the stream is given up. MOV_FreeNode reports as well, but for a
    // nonzero id the waiter was already cleared above, so the task hears only once.
    MOV_FreeNode(s, node);
  }
}

// Stops what is playing and tells the waiting tasks 1. Idle nodes are left alone and the stopped
// ones stay open.
void MOV_InterruptAll(MovieState& s) {
  for (ListNode* n = s.nodes.head(); !ListHead::isEnd(n);) {
    // Telling a task may reach a native engine's callback that frees the
    // node, so its successor is taken first.
    MovieNode* node = NodeOf(n);
    n = n->next;
    if (node->flags & kMoviePlaying) MOV_StopNode(s, *node);
  }
}

// One shared bit with `mask` is enough. Only nodes open now are changed; later ones take their
// volume from the config in MOV_OpenMovie.
void MOV_SetVolumeByFlags(MovieState& s, uint32_t mask, int32_t volume) {
  for (ListNode* n = s.nodes.head(); !ListHead::isEnd(n); n = n->next) {
    MovieNode* node = NodeOf(n);
    if (node->flags & mask) s.streams.setVolume(node->stream, VolumeOf(volume));
  }
}

// Adds the voices in `text` to the tables. The result is 0 only when the text cannot be parsed; a
// tree without usable entries still gives 1.
int MOV_ReadVoiceInfo(MovieState& s, const char* text, size_t length) {
  foundation::XmlNode* root = foundation::XmlParse(length, text);
  if (!root) return 0;
  // A file wrapped in its own "ROOT" element is read below it; the
  // parser's root holds the top-level elements otherwise.
  const foundation::XmlNode* top = foundation::XmlFirstChild(root);
  while (top && top->kind != foundation::kXmlElement) top = foundation::XmlNextSibling(top);
  ReadVoiceTree(s, top && std::strcmp(top->text, "ROOT") == 0 ? top : root);
  foundation::XmlFreeNode(root);
  return 1;
}

// Number 7 becomes the leaf 00007.xml, which is then set into the host's movie path pattern.
int MOV_LoadVoiceInfo(MovieState& s, int32_t number) {
  char leaf[32];
  std::snprintf(leaf, sizeof leaf, "%05d.xml", number);
  std::string name(512, '\0');
  const int n = std::snprintf(name.data(), name.size(), s.host.moviePattern.c_str(), leaf);
  // A result that fills the buffer was cut off and could name a different file, so it is refused.
  if (n < 0 || static_cast<size_t>(n) >= name.size()) return 0;
  name.resize(static_cast<size_t>(n));
  void* text = foundation::LoadFile(name, 0);
  if (!text) return 0;
  // The size is asked for without naming a file, so it has to be read before anything else is
  // loaded.
  const int read = MOV_ReadVoiceInfo(s, static_cast<const char*>(text),
                                     static_cast<size_t>(foundation::LoadFileSize()));
  foundation::MemFree(text);
  if (read == 0) return 0;
  // 0 cannot be a key of the table: that number is loaded but not listed.
  if (number != 0) foundation::HashSet(s.loadedVoiceInfo, number, nullptr);
  return 1;
}

// The slots are set back to null so that a later load creates fresh tables instead of using freed
// ones.
void MOV_FreeVoiceInfo(MovieState& s) {
  for (foundation::HashTable*& table : s.voiceTables) {
    FreeTable(table, FreeVoiceStream);
    table = nullptr;
  }
}

// Unknown pieces give -1, because 0 is a valid start.
int32_t MOV_GetVoiceStart(const MovieState& s, int32_t voiceIndex, int32_t voiceKey,
                          int32_t piece) {
  const VoicePiece* p = FindPiece(s, voiceIndex, voiceKey, piece);
  return p ? p->startMs : -1;
}

int32_t MOV_GetVoiceLength(const MovieState& s, int32_t voiceIndex, int32_t voiceKey,
                           int32_t piece) {
  const VoicePiece* p = FindPiece(s, voiceIndex, voiceKey, piece);
  return p ? p->lengthMs : -1;
}

int32_t MOV_GetVoiceStream(const MovieState& s, int32_t voiceIndex, int32_t voiceKey) {
  const VoiceStream* v = FindVoiceStream(s, voiceIndex, voiceKey);
  return v ? v->streamNumber : -1;
}

// Writes every open node, playing or not, and the numbers of the voice files that were loaded. The
// playing position is not part of the chunk.
int MOV_SaveChunk(MovieState& s, foundation::ByteWriter& out) {
  MovieChunk chunk;
  for (ListNode* n = s.nodes.head(); !ListHead::isEnd(n); n = n->next) {
    const MovieNode& m = *NodeOf(n);
    chunk.nodes.push_back({m.movieId, m.task, m.engine, m.stopTimeMs, static_cast<int32_t>(m.flags),
                           m.textureIndex, m.voiceIndex, m.voiceKey, m.voiceEntry});
  }
  for (int32_t key = foundation::HashNextKey(s.loadedVoiceInfo, 0); key != 0;
       key = foundation::HashNextKey(s.loadedVoiceInfo, key)) {
    chunk.voiceInfoNumbers.push_back(key);
  }
  WriteMovieChunk(out, chunk);
  return 1;
}

// Brings back open movies and their textures, not playback: nodes return idle, and the saved task,
// engine and stop time are not restored. A movie that is already open is reused. Only an
// unreadable chunk gives 0; a movie that cannot be opened is passed over.
int MOV_LoadChunk(MovieState& s, foundation::ByteReader& in) {
  MovieChunk chunk;
  if (!ReadMovieChunk(in, chunk)) return 0;
  const int32_t language = Language(s);
  for (const MovieChunkNode& saved : chunk.nodes) {
    int32_t id = saved.movieId;
    // With language 5, for example, a saved 101 becomes 105.
    if (id >= 101 && id <= 199) id = 100 + language;  // the voice in today's language
    MovieNode* node = MOV_FindNode(s, id);
    if (!node) {
      // The playing bit is masked out because nothing has been started yet. If no other flag
      // remains, the call falls back on the defaults of the id.
      node = MOV_OpenMovie(s, static_cast<uint32_t>(saved.flags) & ~kMoviePlaying, id);
      if (!node) continue;
    }
    if (saved.textureIndex > 0 && saved.textureIndex < s.targets.textureCount) {
      node->textureIndex = saved.textureIndex;
      node->flags |= kMovieConnected;
    }
  }
  // The saved numbers only show that voice info was in use. What gets loaded is the file of the
  // current language, or the fallback file if that one fails.
  if (!chunk.voiceInfoNumbers.empty() && MOV_LoadVoiceInfo(s, language) == 0 &&
      language != kFallbackVoiceLanguage) {
    MOV_LoadVoiceInfo(s, kFallbackVoiceLanguage);
  }
  return 1;
}

// Runs one native call for a script. Some calls answer through the waiting task's result and
// return nothing, others return an integer directly; a script relies on which of the two it gets,
// so the kinds must not be swapped.
int MOV_Dispatch(MovieState& s, int index, NativeCall& call, int32_t task) {
  const int32_t engine = call.callerEngine();
  auto a = [&](int k) { return call.integer(k); };
  auto report = [&](int32_t n) {
    Report(s, engine, task, n);
    call.returnNothing();
  };
  // Only calls 0 to 8 take a movie id as their first argument; for the others it has another
  // meaning.
  MovieNode* node = index >= 0 && index <= 8 ? MOV_FindNode(s, a(0)) : nullptr;

  switch (index) {
    case 0: {  // MOV_LoadMovie
      // A movie that is already open is kept as it is, and the flags of this call are then
      // ignored.
      if (!node) node = MOV_OpenMovie(s, static_cast<uint32_t>(a(1)), a(0));
      report(node ? 1 : 0);
      break;
    }
    case 1:  // MOV_PlayMovie
      MOV_StartMovie(s, engine, task, a(0), 0, 0, 0, -1, -1, -1);
      call.returnNothing();
      break;
    case 2: {  // MOV_FreeMovie
      // Noted beforehand, because the node no longer exists when the answer is given.
      const bool found = node != nullptr;
      MOV_FreeNode(s, node);
      report(found ? 1 : 0);
      break;
    }
    case 3:  // MOV_StopMovie
      // Two reports may follow: the task waiting for the movie gets 1 from the stop, and the
      // calling task gets the answer to this call.
      if (node) MOV_StopNode(s, *node);
      report(node ? 1 : 0);
      break;
    case 4: {  // MOV_ConnectMovieToTexture
      const int32_t texture = a(1);
      // The index is checked here and again in TargetOf. The connection takes effect with the next
      // frame, even while the movie plays.
      const bool ok = node && texture >= 0 && texture < s.targets.textureCount;
      if (ok) {
        node->textureIndex = texture;
        node->flags |= kMovieConnected;
      }
      call.returnInt(ok ? 1 : 0);
      break;
    }
    case 5:  // MOV_PlayMovieFrom
      MOV_StartMovie(s, engine, task, a(0), a(1), a(2), a(3), a(4), a(5), a(6));
      call.returnNothing();
      break;
    case 6:  // MOV_PlayMovieVoice
      MOV_PlayMovieVoice(s, engine, task, a(0), a(1), a(2), a(3));
      call.returnNothing();
      break;
    case 7:  // MOV_SetRateMovie
      // A script value of 150000 becomes a rate of 1.5. Streams that keep their own time are
      // refused.
      call.returnInt(node && !(node->flags & devices::kStreamOwnTime) &&
                             s.streams.setRate(node->stream, a(1) * kRateUnit) != 0
                         ? 1
                         : 0);
      break;
    case 8:  // MOV_SetVolumeMovie
      call.returnInt(node ? s.streams.setVolume(node->stream, VolumeOf(a(1))) : 0);
      break;
    case 9:  // MOV_LoadVoiceInfo
      call.returnInt(MOV_LoadVoiceInfo(s, a(0)));
      break;
    case 10:  // MOV_FreeVoiceInfo
      MOV_FreeVoiceInfo(s);
      call.returnInt(0);
      break;
    case 11:  // MOV_GetVoiceStart
      call.returnInt(MOV_GetVoiceStart(s, a(0), a(1), a(2)));
      break;
    case 12:  // MOV_GetVoiceLength
      call.returnInt(MOV_GetVoiceLength(s, a(0), a(1), a(2)));
      break;
    case 13:  // MOV_GetVoiceStream
      call.returnInt(MOV_GetVoiceStream(s, a(0), a(1)));
      break;
    default:
      call.returnInt(0);
      break;
  }
  return 1;
}

// Ties the state, the dispatcher and the name list together for registration; the names must stay
// in the dispatcher's order.
script::EngineEntry MOV_EngineEntry(MovieState* state) {
  return StateEngineEntry<MovieState, MOV_Dispatch>(state, MOV_GetNames());
}

// The result points at `target` without copying it, so the caller must keep that object alive as
// long as the result is in use.
devices::FrameTarget MakeEbmFrameTarget(EbmFrameTarget& target) {
  devices::FrameTarget t;
  t.context = &target;
  t.lock = [](void* context, devices::TextureLock* out) {
    auto* self = static_cast<EbmFrameTarget*>(context);
    gfx2d::Ebm* ebm = self->ebm;
    // Frames are written straight into the pixels, so only chunky bitmaps with 32 bits in 4 bytes
    // are accepted.
    if (!ebm || !self->context || !(ebm->flags & gfx2d::kEbmChunky) || ebm->depth != 32 ||
        ebm->bytesPerPixel != 4) {
      return false;
    }
    if (gfx2d::EbmLock(*self->context, ebm, nullptr) == 2) return false;
    // The lock was taken but there is nothing to draw on. It is released here, so that a false
    // result never leaves the bitmap locked.
    if (!ebm->pixels) {
      gfx2d::EbmUnlock(*self->context, ebm, nullptr);
      return false;
    }
    *out = {ebm->pixels, ebm->width, ebm->height, ebm->pitch, 32};
    return true;
  };
  // Valid only after a successful lock, which has checked the context and the bitmap used here.
  t.unlock = [](void* context) {
    auto* self = static_cast<EbmFrameTarget*>(context);
    gfx2d::EbmUnlock(*self->context, self->ebm, nullptr);
  };
  return t;
}

}  // namespace shell
