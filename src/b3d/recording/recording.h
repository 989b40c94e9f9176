#pragma once
// Scene recording and replay. While the engine's recording bit is set,
// every drawn frame appends to a gzip stream ("<name>.rec") what changed in
// the enabled scenes, their instances, lights and cameras, the particle
// emitters and every drawing on a texture page. A replay reads such a
// stream back into scenes and objects of its own, frame by frame at the
// pace of the game clock, with the recorded cameras fitted into a rectangle
// of the screen.
//
// Stream (big-endian, four-character tags):
//   "RECO" version(1) creation-time   then per frame: "RFRA" real-clock,
//   then chunks: "RSCE" / "RINS" / "RCAM" / "RPGE" id mask fields...,
//   texture chunks of 16-bit values, and finally "REND".
// A chunk's fields follow in the order of its table below (not bit order);
// a new object carries every field, a gone one none.
//
// Recording and replay exclude each other. Each lives in the engine's one
// record from its start to its end; its bit (which scripts may change)
// only lets its frames and drawings run, so a cleared bit pauses it and a
// bit set without a record does nothing. A write that fails ends the
// recording (the stream is closed) and the native that wrote answers 0; a
// replay ends at "REND", at a short read, and at a chunk it cannot hold
// (negative or huge lengths), releasing everything it made.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/page_source.h"

namespace b3d {

// Mask bits shared by the object chunks.
inline constexpr uint32_t kRecNew = 0x10000000;
inline constexpr uint32_t kRecGone = 0x20000000;
inline constexpr uint32_t kRecLight = 0x40000000;

inline constexpr int32_t kRecVersion = 1;
// The longest name or text a replay accepts.
inline constexpr int32_t kRecMaxText = 65536;

// One field of an object chunk: its mask bit and its number of int32
// values (0: a name, a length then the bytes; -1: a count then that many
// values).
struct RecField {
  uint32_t bit;
  int32_t count;
  const char* name;
};

enum class RecKind : int { Scene, Inst, Camera, Emitter, Count };

// The fields of each object chunk in stream order.
std::span<const RecField> RecFields(RecKind kind);
// "RSCE", "RINS", "RCAM", "RPGE".
const char* RecTag(RecKind kind);
// Every field bit of the kind.
uint32_t RecAllBits(RecKind kind);

// The texture chunks, their tags and value counts (the text chunks' last
// value is the text length; the text follows).
struct RecTexChunk {
  const char* tag;
  int32_t values;
  bool text;
};
std::span<const RecTexChunk> RecTexChunks();

// A 24-bit 0xRRGGBB colour packed to 15 bits, and back (each channel's
// three low bits lost).
int32_t RecPackColour(uint32_t colour);
uint32_t RecUnpackColour(int32_t packed);
// A replayed system scale: value / 65,536 snapped to a power of ten below
// 3,000.
float RecSnapScale(int32_t value);

// Starts a recording into "<name>.rec" (the name cut to 90 characters);
// 1, or 0 when the engine already records or replays or the file cannot be
// made.
int32_t B3D_InitRecording(B3DEngine& engine, const char* name);
// Appends the current frame; false when the stream failed (the recording is
// then ended).
bool B3D_RecordFrame(B3DEngine& engine);
// Writes "REND", closes the stream and frees the record, also while the
// recording is paused; 1, or 0 when there was no recording or the end
// could not be written.
int32_t B3D_ExitRecording(B3DEngine& engine);

// The texture recorder: one drawing on a real page, with the arguments the
// page operations hand their recorder hook (see page_source.h) and, for
// text, the font slot.
void B3D_RecordTexOp(B3DEngine& engine, PageOp op, std::span<const int32_t> args, const char* text,
                     int32_t slot);
// "RTTB", which the page operations never write (a text block is recorded
// line by line); values as for "RTTX".
void B3D_RecordTexTextBlock(B3DEngine& engine, int32_t page, int32_t slot, int32_t x, int32_t y,
                            int32_t right, uint32_t colour, uint32_t style, const char* text);

// Starts replaying "<name>.rec" with the recorded cameras' priorities
// raised by `priorityOffset` and their viewports fitted into the target
// rectangle (16.16 fractions of the screen); 1, or 0 with nothing left
// behind.
int32_t B3D_InitReplay(B3DEngine& engine, const char* name, int32_t priorityOffset, int32_t left,
                       int32_t right, int32_t top, int32_t bottom);
// Applies the next recorded frame when it is due by the game clock.
void B3D_ReplayFrame(B3DEngine& engine);
// Ends the replay, freeing every scene and object it made.
void B3D_ExitReplay(B3DEngine& engine);

// Ends whichever of the two runs (before a saved game is loaded, at exit).
void B3D_EndRecordingOrReplay(B3DEngine& engine);

// The object the replay made for a recorded id (kind Scene: a B3DScene,
// Emitter: a B3DEmitter, else a B3DInst); null when none.
void* B3D_ReplayCreated(const B3DEngine& engine, RecKind kind, int32_t recordedId);
// The ids of the scenes (kind Scene) or of the instances and cameras (Inst,
// Camera) that the running replay made, in ascending order; empty when no
// replay runs. They belong to the replay: a saved game leaves them out,
// since the load that reads it ends any replay and nothing else would
// ever free them.
std::vector<int32_t> B3D_ReplayCopies(const B3DEngine& engine, RecKind kind);

}  // namespace b3d
