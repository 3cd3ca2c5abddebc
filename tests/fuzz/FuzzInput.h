#pragma once
// The input both targets take: the first byte sets how many bytes each
// receive hands over (0 means kMaxPiece), the rest is what the peer sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HttpReader.h"

// A reader over that input; size must be at least 1.
inline THttpReader FuzzReader(const std::uint8_t* data, std::size_t size) {
  const std::size_t piece = data[0] == 0 ? kMaxPiece : data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  return THttpReader([piece, bytes, left](char* out, std::size_t room) mutable {
    std::size_t n = std::min({room, piece, left});
    std::memcpy(out, bytes, n);
    bytes += n;
    left -= n;
    return n;
  });
}
