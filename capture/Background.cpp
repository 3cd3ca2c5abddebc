// The overlay's platform-neutral steps: the edge rule of the drag and the two
// picture encoders. The window itself is in Background.win32.cpp.
#include "Background.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/TamselUtils.h"

// Works one axis at a time: a move up first tries to push the far edge out, a move down the near
// edge, and otherwise the opposite edge is drawn to the pointer. Pressed at 100, moves to 110, 105
// and 90 give 100..110, 100..105 and 90..105. Each branch keeps nearEdge <= farEdge, provided that
// they start so.
void DragEdges(int pos, int& last, int& nearEdge, int& farEdge) {
  if (pos > last) {
    if (pos > farEdge)
      farEdge = pos;
    else
      nearEdge = pos;
  } else if (pos < last) {
    if (pos < nearEdge)
      nearEdge = pos;
    else
      farEdge = pos;
  }
  // Must come after the comparisons, which read the direction of the move from the old value.
  last = pos;
}

namespace {

// libpng reports errors by longjmp; the message is kept so that the caller can
// raise it as an ordinary exception once back outside the library.
struct PngState {
  // Belongs to EncodePng and outlives the libpng calls that append to it.
  std::vector<unsigned char>* out;
  char message[200];
  // Filled by setjmp in WritePngRows and valid only while that call is still running.
  jmp_buf jump;
};

void PngWrite(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

// The output is already in memory, so nothing is left to flush. Passing null instead would select
// libpng's default, which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

// libpng requires that this handler never returns. The text is copied first, cut to 199 characters
// if longer, and the jump then makes WritePngRows return false.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  longjmp(state->jump, 1);
}

// Replaces the default handler, which prints warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// The body that libpng may jump out of: nothing here has a destructor.
bool WritePngRows(png_structp png, png_infop info, const TRgbImage& image) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  // Has to precede the libpng calls below, since an error in one of them jumps back here.
  if (setjmp(state->jump)) return false;
  png_set_write_fn(png, state, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width),
               static_cast<png_uint_32>(image.Height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One fixed row filter, and zlib at level 7 with its own defaults (libpng
  // would otherwise pick Z_FILTERED for filtered rows).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 7);
  png_set_compression_mem_level(png, 8);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_compression_window_bits(png, 15);
  // libpng writes one IDAT chunk each time this buffer fills.
  png_set_compression_buffer_size(png, 65535);
  png_write_info(png, info);
  // Rows are packed without padding: a width of 5 gives 15 bytes. CheckImage has made sure that
  // the last row ends exactly at the end of Pixels.
  const size_t stride = static_cast<size_t>(image.Width) * 3;
  for (int y = 0; y < image.Height; ++y)
    png_write_row(png, image.Pixels.data() + stride * static_cast<size_t>(y));
  png_write_end(png, nullptr);
  return true;
}

struct JpegError {
  // Must stay the first member: JpegErrorExit casts the library's pointer to this manager back to
  // the whole JpegError.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default, which ends the process. The message is formatted after the jump,
// from the details still held in cinfo->err.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  longjmp(error->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// cinfo, error and the buffer pointer live in EncodeJpeg, so they survive the jump and are
// released there on both outcomes.
bool CompressJpeg(jpeg_compress_struct& cinfo, JpegError& error, const TRgbImage& image,
                  int quality, unsigned char** buffer, unsigned long* size, char* message,
                  size_t messageSize) {
  if (setjmp(error.jump)) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
    std::snprintf(message, messageSize, "%s", text);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null buffer and size 0 the library allocates the output itself with malloc; the caller
  // has to free it.
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(image.Width);
  cinfo.image_height = static_cast<JDIMENSION>(image.Height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and overwrites the other parameters, so the settings
  // of our own have to follow it.
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  // JFIF 1.01 with square pixels and no absolute resolution.
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 1;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  // libjpeg takes quality 0 as 1. TRUE limits the quantization entries to 255, which baseline
  // files require.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(image.Width) * 3;
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Writes out what is still pending and only then stores the final buffer address and size.
  jpeg_finish_compress(&cinfo);
  return true;
}

// The encoders index rows without further checks and rely on this. The factors are widened before
// multiplying so that the product is not computed in int; a 2 x 2 image needs 12 bytes.
void CheckImage(const TRgbImage& image) {
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Pixels.size() !=
          static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 3)
    throw std::invalid_argument("Invalid image size");
}

}  // namespace

std::vector<unsigned char> EncodePng(const TRgbImage& image) {
  CheckImage(image);
  std::vector<unsigned char> out;
  PngState state{};
  state.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  bool written = info && WritePngRows(png, info, image);
  // Released before the throw below, so that a failure leaks neither structure. The message is in
  // state, not in libpng's memory.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // The message is still empty if the info structure could not be created; the fixed text serves
  // then.
  if (!written) throw std::runtime_error(state.message[0] ? state.message : "PNG error");
  return out;
}

std::vector<unsigned char> EncodeJpeg(const TRgbImage& image, int quality) {
  CheckImage(image);
  // Zeroed so that jpeg_destroy_compress also works when creation itself fails.
  jpeg_compress_struct cinfo{};
  JpegError error{};
  // Fills in the whole table of handlers, so our two replacements come after it, and all of it
  // before jpeg_create_compress, which may already report an error.
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.emit_message = JpegSilence;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  bool written =
      CompressJpeg(cinfo, error, image, quality, &buffer, &size, message, sizeof message);
  jpeg_destroy_compress(&cinfo);
  std::vector<unsigned char> out;
  if (written && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!written) throw std::runtime_error(message);
  return out;
}

std::string CaptureFileName(const std::string& extension, const std::string& folder,
                            const TDateTime& now) {
  std::string name = DateTimeStamp("-", "_", "-", now) + extension;
  // An empty folder gets no backslash, as a leading one would mean the root of the current drive.
  return folder.empty() ? name : folder + "\\" + name;
}
