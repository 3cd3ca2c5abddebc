// The capture's PNG and JPEG files, taken apart with zlib and a marker walk of
// our own and compared with the picture that went in.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/Background.h"

namespace {

using Bytes = std::vector<unsigned char>;

TRgbImage Pattern(int width, int height) {
  // Colour blocks of 8 x 8 with a gradient inside: smooth enough for JPEG,
  // varied enough that a swapped channel or row shows.
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.Pixels.push_back(static_cast<unsigned char>((x / 8) * 40 % 256));
      image.Pixels.push_back(static_cast<unsigned char>((y / 8) * 60 % 256));
      image.Pixels.push_back(static_cast<unsigned char>(200 - (x + y) % 50));
    }
  return image;
}

TRgbImage Noise(int width, int height) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height * 3; ++i) {
    state = state * 1103515245u + 12345u;
    image.Pixels.push_back(static_cast<unsigned char>(state >> 16));
  }
  return image;
}

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> ReadChunks(const Bytes& file) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_GE(file.size(), 8u);
  EXPECT_EQ(0, std::memcmp(file.data(), signature, 8));
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    std::uint32_t length = Be32(&file[at]);
    if (at + 12 + length > file.size()) break;
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    chunk.data.assign(&file[at + 8], &file[at + 8 + length]);
    uLong crc = crc32(0, &file[at + 4], 4 + length);
    EXPECT_EQ(crc, Be32(&file[at + 8 + length])) << chunk.type;
    chunks.push_back(chunk);
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
  return chunks;
}

void CheckPng(const TRgbImage& image) {
  SCOPED_TRACE(std::to_string(image.Width) + "x" + std::to_string(image.Height));
  Bytes file = EncodePng(image);
  std::vector<Chunk> chunks = ReadChunks(file);
  ASSERT_GE(chunks.size(), 3u);

  // IHDR: size, depth 8, truecolour, compression/filter/interlace 0.
  ASSERT_EQ("IHDR", chunks.front().type);
  const Bytes& ihdr = chunks.front().data;
  ASSERT_EQ(13u, ihdr.size());
  EXPECT_EQ(static_cast<std::uint32_t>(image.Width), Be32(&ihdr[0]));
  EXPECT_EQ(static_cast<std::uint32_t>(image.Height), Be32(&ihdr[4]));
  EXPECT_EQ(8, ihdr[8]);
  EXPECT_EQ(2, ihdr[9]);
  EXPECT_EQ(0, ihdr[10]);
  EXPECT_EQ(0, ihdr[11]);
  EXPECT_EQ(0, ihdr[12]);
  EXPECT_EQ("IEND", chunks.back().type);
  EXPECT_TRUE(chunks.back().data.empty());

  // Only IDAT in between; every one but the last holds 65,535 bytes.
  Bytes stream;
  for (size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ("IDAT", chunks[i].type);
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(65535u, chunks[i].data.size()) << "IDAT " << i;
    }
    EXPECT_LE(chunks[i].data.size(), 65535u);
    stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
  }

  // Level 7 shows in the zlib header's FLEVEL bits (3: levels 7 to 9).
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(8, stream[0] & 0x0F);
  EXPECT_EQ(3, stream[1] >> 6);

  const size_t stride = static_cast<size_t>(image.Width) * 3;
  Bytes raw((stride + 1) * static_cast<size_t>(image.Height));
  uLongf rawSize = static_cast<uLongf>(raw.size());
  ASSERT_EQ(Z_OK,
            uncompress(raw.data(), &rawSize, stream.data(), static_cast<uLong>(stream.size())));
  ASSERT_EQ(raw.size(), rawSize);

  Bytes pixels;
  for (int y = 0; y < image.Height; ++y) {
    const unsigned char* row = &raw[static_cast<size_t>(y) * (stride + 1)];
    // libpng drops Sub for a one-pixel-wide picture, where it changes no byte.
    EXPECT_EQ(image.Width > 1 ? 1 : 0, row[0]) << "filter of row " << y;
    Bytes out(row + 1, row + 1 + stride);
    for (size_t i = 3; i < stride; ++i) out[i] = static_cast<unsigned char>(out[i] + out[i - 3]);
    pixels.insert(pixels.end(), out.begin(), out.end());
  }
  EXPECT_TRUE(pixels == image.Pixels);

  // Above 16 KiB of rows libpng keeps zlib's full window, so the stream must
  // be exactly zlib's own level 7 with default memory level and strategy.
  if (raw.size() > 16384) {
    Bytes again(compressBound(static_cast<uLong>(raw.size())));
    uLongf againSize = static_cast<uLongf>(again.size());
    ASSERT_EQ(Z_OK,
              compress2(again.data(), &againSize, raw.data(), static_cast<uLong>(raw.size()), 7));
    again.resize(againSize);
    EXPECT_TRUE(again == stream);
  }
}

TEST(PngEncoder, FileLayoutAndPixels) {
  CheckPng(Pattern(1, 1));
  CheckPng(Pattern(10, 1));
  CheckPng(Pattern(1, 10));
  CheckPng(Pattern(37, 23));
  CheckPng(Pattern(200, 100));
  CheckPng(Noise(300, 300));  // several full IDAT chunks
}

TEST(Encoders, RejectEmptyPictures) {
  TRgbImage none;
  EXPECT_THROW(EncodePng(none), std::exception);
  EXPECT_THROW(EncodeJpeg(none, 30), std::exception);
  TRgbImage noRows;
  noRows.Width = 5;
  EXPECT_THROW(EncodePng(noRows), std::exception);
  EXPECT_THROW(EncodeJpeg(noRows, 30), std::exception);
}

// The luminance and chrominance tables of the JPEG standard (Annex K), in
// natural order, and the zigzag order in which DQT carries them.
const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int Scaled(int base, int quality) {
  if (quality <= 0) quality = 1;
  int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  int value = (base * scale + 50) / 100;
  return value < 1 ? 1 : value > 255 ? 255 : value;
}

struct Markers {
  std::vector<int> codes;  // in file order
  Bytes app0, sof0;
  std::vector<Bytes> tables;  // DQT tables, each 1 + 64 bytes
};

Markers ReadMarkers(const Bytes& file) {
  Markers m;
  EXPECT_GE(file.size(), 4u);
  EXPECT_EQ(0xFF, file[0]);
  EXPECT_EQ(0xD8, file[1]);
  size_t at = 2;
  while (at + 4 <= file.size()) {
    EXPECT_EQ(0xFF, file[at]);
    int code = file[at + 1];
    m.codes.push_back(code);
    size_t length = (size_t{file[at + 2]} << 8) | file[at + 3];
    Bytes body(&file[at + 4], &file[std::min(file.size(), at + 2 + length)]);
    if (code == 0xE0) m.app0 = body;
    if (code == 0xC0) m.sof0 = body;
    if (code == 0xDB)
      for (size_t i = 0; i + 65 <= body.size(); i += 65)
        m.tables.emplace_back(&body[i], &body[i + 65]);
    if (code == 0xDA) break;  // entropy-coded data follows
    at += 2 + length;
  }
  EXPECT_EQ(0xFF, file[file.size() - 2]);
  EXPECT_EQ(0xD9, file[file.size() - 1]);
  return m;
}

TRgbImage DecodeJpeg(const Bytes& file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  TRgbImage image;
  image.Width = static_cast<int>(cinfo.output_width);
  image.Height = static_cast<int>(cinfo.output_height);
  image.Pixels.resize(static_cast<size_t>(image.Width) * image.Height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &image.Pixels[static_cast<size_t>(cinfo.output_scanline) * image.Width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

TEST(JpegEncoder, HeadersAndTablesForEachQuality) {
  const TRgbImage image = Pattern(64, 40);
  for (int quality : {0, 1, 30, 50, 75, 100}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    Markers m = ReadMarkers(EncodeJpeg(image, quality));

    // JFIF 1.01, density unit 0, densities 1 and 1, no thumbnail.
    const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_TRUE(m.app0 == jfif);

    // Baseline sequential only: SOF0, no progressive or arithmetic frame, no
    // restart interval.
    for (int code : m.codes) {
      EXPECT_TRUE(code < 0xC1 || code > 0xCF || code == 0xC4 || code == 0xCC) << std::hex << code;
      EXPECT_NE(0xDD, code);
    }
    const Bytes sof = {8, 0, 40, 0, 64, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_TRUE(m.sof0 == sof);

    ASSERT_EQ(2u, m.tables.size());
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(t, m.tables[t][0]);  // 8-bit entries, table id t
      const int* base = t == 0 ? kLuma : kChroma;
      for (int k = 0; k < 64; ++k)
        EXPECT_EQ(Scaled(base[kZigzag[k]], quality), m.tables[t][1 + k])
            << "table " << t << " entry " << k;
    }
  }
}

// The same library with its defaults for colour input, the float DCT and
// baseline quality: what the file must be, byte for byte.
Bytes ReferenceJpeg(const TRgbImage& image, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.Width);
  cinfo.image_height = static_cast<JDIMENSION>(image.Height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(image.Width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(JpegEncoder, SameBytesAsTheLibraryWithItsDefaults) {
  // The integer DCT or another quality scale changes the coefficients, which
  // the tolerant comparisons above would let pass.
  for (const TRgbImage& image : {Pattern(64, 40), Pattern(37, 23), Noise(48, 33), Pattern(10, 1)})
    for (int quality : {0, 1, 30, 55, 99, 100}) {
      SCOPED_TRACE(std::to_string(image.Width) + "x" + std::to_string(image.Height) + " quality " +
                   std::to_string(quality));
      Bytes got = EncodeJpeg(image, quality);
      Bytes want = ReferenceJpeg(image, quality);
      ASSERT_EQ(want.size(), got.size());
      EXPECT_TRUE(got == want);
    }
}

TEST(JpegEncoder, DecodesCloseToThePicture) {
  const TRgbImage image = Pattern(64, 40);
  TRgbImage back = DecodeJpeg(EncodeJpeg(image, 95));
  ASSERT_EQ(image.Width, back.Width);
  ASSERT_EQ(image.Height, back.Height);
  long total = 0;
  for (size_t i = 0; i < image.Pixels.size(); ++i)
    total += std::abs(image.Pixels[i] - back.Pixels[i]);
  EXPECT_LT(static_cast<double>(total) / image.Pixels.size(), 4.0);

  // A sliver one pixel high still makes a full baseline file.
  TRgbImage sliver = DecodeJpeg(EncodeJpeg(Pattern(10, 1), 30));
  EXPECT_EQ(10, sliver.Width);
  EXPECT_EQ(1, sliver.Height);
}

}  // namespace
