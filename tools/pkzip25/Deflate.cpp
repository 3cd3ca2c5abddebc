/*
 * Wraps one zlib state that serves many streams in turn. Start resets it and can prime it with a
 * dictionary, after which Compress may be called repeatedly, each call appending to the caller's
 * buffer; Z_FINISH ends the stream, and the next one needs Start again.
 */
#include "Deflate.h"

#include <algorithm>
#include <new>

#include "Failure.h"

// Negative window bits select raw deflate, without zlib's header and checksum. A failure is only
// remembered in ready_ and thrown at first use.
Deflater::Deflater()
    : ready_(deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK) {}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&z_);
}

void Deflater::Start(const char* dictionary, size_t size) {
  if (!ready_) throw std::bad_alloc();  // zlib's only reason to refuse
  deflateReset(&z_);
  if (size > 0 && deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary),
                                       static_cast<uInt>(std::min(size, kWindow))) != Z_OK)
    throw Failure{kWriteFailed, L"cannot compress"};
}

void Deflater::Compress(const char* data, size_t size, int flush, std::vector<char>& out) {
  if (!ready_) throw std::bad_alloc();
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_.avail_in = static_cast<uInt>(size);
  int result;
  do {
    size_t at = out.size();
    // At least 4096 bytes are added even when no input is left, since a flush can still produce
    // output. The unused tail is cut off below.
    out.resize(at + std::max<size_t>(deflateBound(&z_, z_.avail_in), 1 << 12));
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z_.avail_out = static_cast<uInt>(out.size() - at);
    result = deflate(&z_, flush);
    out.resize(out.size() - z_.avail_out);
    // A flush is complete only when deflate left room in the output.
  } while (flush == Z_FINISH ? result == Z_OK : z_.avail_in > 0 || z_.avail_out == 0);
  if (flush == Z_FINISH && result != Z_STREAM_END) throw Failure{kWriteFailed, L"cannot compress"};
}
