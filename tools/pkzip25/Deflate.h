#pragma once
// Deflate for the archive's entries: raw streams at level 5. A large file is cut
// into blocks that are deflated apart, each with the 32 KiB before it as its
// dictionary and ending on a byte boundary, and joined into one stream.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kDeflateLevel = 5;
constexpr int kMemLevel = 8;  // zlib's default
constexpr size_t kBlock = 1 << 20;
constexpr size_t kWindow = 1 << 15;  // the farthest that deflate looks back
// A deflate state's own memory: window, hash chains and pending output.
constexpr size_t kDeflaterMemory = (4 << 15) + (4 << (kMemLevel + 7)) + (8 << 10);

// The blocks of a file of this size; at least one, also for an empty file.
inline uint64_t BlockCount(uint64_t size) {
  return size <= kBlock ? 1 : (size + kBlock - 1) / kBlock;
}

// At most what the joined stream of a file of this size takes: zlib's bound for
// data that does not compress, and a little more for each block's end.
inline uint64_t DeflatedBound(uint64_t size) {
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 16 * BlockCount(size);
}

// ZIP64 sizes are needed when either size can reach 4 GiB; the entry's header
// must say so before its data is written.
inline bool NeedsZip64(uint64_t size) {
  return DeflatedBound(size) >= 0xFFFFFFFFull;
}

// One deflate state, kept from stream to stream: setting zlib up afresh for every
// small file costs more than packing it.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Begins a new stream; the dictionary is the data that came before it.
  void Start(const char* dictionary = nullptr, size_t size = 0);

  // Appends the deflated data to out. flush: Z_NO_FLUSH, Z_SYNC_FLUSH (the
  // output ends on a byte boundary and the stream goes on) or Z_FINISH.
  void Compress(const char* data, size_t size, int flush, std::vector<char>& out);

 private:
  z_stream z_{};
  bool ready_;
};
