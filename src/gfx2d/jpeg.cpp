// JPEG pictures through libjpeg-turbo.
//
// The library reports errors through a callback that must not return; it
// jumps back to the setjmp of the calling function. Between the setjmp and
// the library calls, those functions hold no objects with destructors and
// keep what they allocate in volatile locals, so the jump leaks nothing.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "foundation/memory.h"
#include "gfx2d/picture.h"
#include "gfx2d/picture_detail.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d {

using foundation::MemAlloc;
using foundation::MemFree;

namespace {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Warnings (level -1) mean damaged data: a truncated or corrupt file is
// refused rather than shown half grey. Trace messages are dropped.
void OnJpegMessage(j_common_ptr info, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void InitErrors(JpegErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.emit_message = OnJpegMessage;
}

// Inverted CMYK (as written by most programs) to blue, green, red.
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const unsigned k = cmyk[4 * x + 3];
    bgr[3 * x] = static_cast<uint8_t>(cmyk[4 * x + 2] * k / 255);
    bgr[3 * x + 1] = static_cast<uint8_t>(cmyk[4 * x + 1] * k / 255);
    bgr[3 * x + 2] = static_cast<uint8_t>(cmyk[4 * x] * k / 255);
  }
}

// Decodes into a new 24-bit memory bitmap; null on any failure.
Ebm* DecodeToBitmap(EbmContext& ctx, std::span<const uint8_t> file) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  InitErrors(errors);
  info.err = &errors.manager;
  Ebm* volatile picture = nullptr;
  uint8_t* volatile cmykRow = nullptr;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    MemFree(cmykRow);
    if (picture != nullptr) EbmFree(ctx, picture);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    info.out_color_space = JCS_CMYK;
  } else if (info.num_components == 1 || info.num_components == 3) {
    info.out_color_space = JCS_EXT_BGR;  // grey becomes three equal bytes
  } else {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  picture = detail::NewPictureRecord(kEbmChunky | kEbmNoMask | kEbm24Bit,
                                     static_cast<int>(info.image_width),
                                     static_cast<int>(info.image_height), 0);
  if (picture == nullptr) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_start_decompress(&info);
  if (cmyk) {
    cmykRow = static_cast<uint8_t*>(MemAlloc(size_t(info.output_width) * 4, 0));
    if (cmykRow == nullptr) std::longjmp(errors.jump, 1);
  }
  Ebm* e = picture;
  while (info.output_scanline < info.output_height) {
    uint8_t* row = e->pixels + size_t(info.output_scanline) * size_t(e->pitch);
    JSAMPROW rows[1] = {cmyk ? cmykRow : row};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) std::longjmp(errors.jump, 1);
    if (cmyk) CmykRowToBgr(cmykRow, row, info.output_width);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  MemFree(cmykRow);
  return e;
}

// Codes the 24-bit rows of `source` (locked or in memory) into `out`.
bool EncodeRows(const Ebm& source, std::vector<uint8_t>& out) {
  jpeg_compress_struct info;
  JpegErrors errors;
  InitErrors(errors);
  info.err = &errors.manager;
  // The library allocates and grows the output buffer through &buffer.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(source.width);
  info.image_height = static_cast<JDIMENSION>(source.height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // Chroma at half resolution both ways.
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are `pitch` apart; the padding of rows of widths that are not a
    // multiple of 16 is skipped, not coded.
    JSAMPROW rows[1] = {source.pixels + size_t(info.next_scanline) * size_t(source.pitch)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return true;
}

}  // namespace

Ebm* DecodeJpeg(EbmContext& ctx, uint32_t flags, std::span<const uint8_t> file) {
  if (file.empty()) return nullptr;
  return detail::FinishPicture(ctx, DecodeToBitmap(ctx, file), flags);
}

bool EncodeJpeg(EbmContext& ctx, Ebm* bitmap, std::vector<uint8_t>& out) {
  out.clear();
  if (bitmap == nullptr) return false;
  Ebm* source = bitmap;
  Ebm* copy = nullptr;
  if (bitmap->depth != 24 || (bitmap->flags & kEbmChunky) == 0) {
    copy = EbmNew(ctx, kEbmChunky | kEbmNoMask | kEbm24Bit, bitmap->width, bitmap->height, 0);
    if (copy == nullptr) return false;
    ConvertEbmPixels(ctx, bitmap, ConvertDirection::FromDevice);
    const int converted = ConvertEbmDepth(ctx, copy, bitmap);
    ConvertEbmPixels(ctx, bitmap, ConvertDirection::ToDevice);
    if (converted == 0) {
      EbmFree(ctx, copy);
      return false;
    }
    source = copy;
  }
  bool ok = EbmLock(ctx, source, nullptr) != 2 && source->pixels != nullptr;
  if (ok) ok = EncodeRows(*source, out);
  EbmUnlock(ctx, source, nullptr);
  EbmFree(ctx, copy);
  return ok;
}

}  // namespace gfx2d
