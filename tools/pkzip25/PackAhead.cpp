#include "PackAhead.h"

#include <algorithm>

#include "Deflate.h"
#include "Files.h"
#include "core/Text.h"

namespace {

// What may lie deflated ahead of the writer, with the workers' own memory.
constexpr uint64_t kHeldAtMost = 32 << 20;
// Many tiny files cost little memory each, but bookkeeping all the same.
constexpr size_t kAheadAtMost = 4096;
// A worker that found no room waits until the writer has taken a good part of
// what lies ahead: woken for every piece taken, the workers would cost the
// writer more than the pieces.
constexpr size_t kAheadResume = kAheadAtMost / 2;
constexpr uint64_t kHeldResume = kHeldAtMost / 4 * 3;
constexpr size_t kPieceCost = sizeof(Piece) + 64;  // with the heap's own overhead
// A worker's buffers stay between files up to this size: the next file is
// likely small too, and larger ones are rare enough to allocate each time.
constexpr size_t kKeep = 256 << 10;

// The output buffer for a block: room for data that does not compress and for
// the flush at its end, so that deflate never needs a second buffer.
size_t OutputRoom(size_t length) {
  return length + (length >> 10) + (8 << 10);
}

// Deflates one block, read with the 32 KiB before it for its dictionary. No
// read goes past the size that the file was opened with.
void Pack(InputFile& file, uint64_t start, size_t length, bool last, Deflater& deflater,
          std::vector<char>& input, std::vector<char>& output, Piece& piece) {
  size_t dictionary = static_cast<size_t>(std::min<uint64_t>(kWindow, start));
  size_t want = dictionary + length;
  input.resize(want);
  size_t got = file.ReadAt(start - dictionary, input.data(), want);
  piece.changed = got < want || (last && !file.SameSize());
  size_t have = got > dictionary ? got - dictionary : 0;
  dictionary = std::min(dictionary, got);
  const char* data = input.data() + dictionary;
  auto crc = [](const char* from, size_t size) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(from), size);
  };
  piece.size = have;
  piece.crc = crc(data, have);
  piece.dictionaryCrc = crc(input.data(), dictionary);
  deflater.Start(input.data(), dictionary);
  output.clear();
  output.reserve(OutputRoom(have));
  deflater.Compress(data, have, last ? Z_FINISH : Z_SYNC_FLUSH, output);
  piece.data.assign(output.begin(), output.end());
  if (!last) {  // the next block's dictionary
    size_t tail = std::min(kWindow, dictionary + have);
    piece.tail.assign(data + have - tail, data + have);
    piece.tailCrc = crc(piece.tail.data(), tail);
  }
}

// Buffers above kKeep are given back.
void Trim(std::vector<char>& buffer) {
  if (buffer.capacity() > kKeep) std::vector<char>().swap(buffer);
}

}  // namespace

size_t Piece::Held() const {
  return data.capacity() + tail.capacity() + kPieceCost;
}

PackAhead::PackAhead(const std::vector<Entry>& entries) : entries_(entries) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  DWORD count = std::clamp<DWORD>(system.dwNumberOfProcessors, 1, 8);
  workers_.reserve(count);  // no thread runs yet if this fails
  std::wstring reason;
  for (DWORD i = 0; i < count; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::exception& e) {  // fewer threads will do, but not none
      reason = Utf8ToWide(e.what());
      break;
    }
  }
  if (workers_.empty()) throw Failure{kWriteFailed, L"cannot start a thread: " + reason};
}

PackAhead::~PackAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

PackAhead::Job PackAhead::PeekJob() const {
  const Entry& entry = entries_[entry_];
  if (block_ == 0)
    return {&entry, nullptr, 0, static_cast<size_t>(std::min<uint64_t>(entry.size, kBlock)),
            entry.size <= kBlock};
  uint64_t start = block_ * kBlock;
  bool last = block_ + 1 == blocks_;
  return {&entry, file_, start, last ? static_cast<size_t>(file_->size() - start) : kBlock, last};
}

// The first block's worker of a file listed large has opened it, or failed to.
void PackAhead::Opened(const std::shared_ptr<InputFile>& file) {
  opening_ = false;
  if (file && BlockCount(file->size()) > 1) {
    file_ = file;
    blocks_ = BlockCount(file->size());
    block_ = 1;
  } else {
    ++entry_;
  }
  room_.notify_all();
}

Piece PackAhead::Take() {
  std::unique_lock<std::mutex> hold(lock_);
  ready_.wait(hold, [&] { return broken_ || (!pieces_.empty() && pieces_.front().ready); });
  if (pieces_.empty() || !pieces_.front().ready) throw std::bad_alloc();
  Piece piece = std::move(pieces_.front());
  pieces_.pop_front();
  ++taken_;
  held_ -= piece.Held();
  if (waiting_ > 0 && (pieces_.empty() || (pieces_.size() <= kAheadResume && held_ <= kHeldResume)))
    room_.notify_all();
  return piece;
}

void PackAhead::Work() {
  Deflater deflater;
  std::vector<char> input, output;
  size_t buffers = 0;  // their capacity as counted in held_
  std::unique_lock<std::mutex> hold(lock_);
  held_ += kDeflaterMemory;
  for (;;) {
    Job job;
    uint64_t reserved = 0;
    // The piece that the writer waits for goes ahead whatever is held.
    auto fits = [&](size_t ahead, uint64_t held) {
      return pieces_.empty() || (pieces_.size() < ahead && held_ + reserved <= held);
    };
    bool go = false, waited = false;
    while (!stop_ && (opening_ || entry_ < entries_.size())) {
      if (!opening_) {
        job = PeekJob();
        size_t in = std::min<size_t>(kWindow, job.start) + job.length;
        size_t out = OutputRoom(job.length);
        reserved = (in > input.capacity() ? in - input.capacity() : 0) +
                   (out > output.capacity() ? out - output.capacity() : 0) + out +
                   (job.last ? 0 : kWindow) + kPieceCost;
        go = waited ? fits(kAheadResume, kHeldResume) : fits(kAheadAtMost, kHeldAtMost);
        if (go) break;
      }
      waited = !opening_;  // waiting for a file to open is not waiting for room
      ++waiting_;
      room_.wait(hold);
      --waiting_;
    }
    if (!go) break;
    try {
      pieces_.emplace_back();
    } catch (const std::exception&) {
      broken_ = true;
      ready_.notify_one();
      break;
    }
    uint64_t index = given_++;
    bool opens = !job.file, large = opens && job.entry->size > kBlock;
    if (large) {
      opening_ = true;
    } else if (opens || job.last) {
      ++entry_;
      block_ = 0;
      file_.reset();
    } else {
      ++block_;
    }
    held_ += reserved;
    hold.unlock();

    Piece piece;
    std::shared_ptr<InputFile> file = job.file;
    auto attempt = [&](auto step) {
      try {
        step();
      } catch (Failure& failure) {
        piece.failure = std::move(failure);
      } catch (const std::exception&) {
        piece.outOfMemory = true;
      }
    };
    if (opens) {
      attempt([&] { file = std::make_shared<InputFile>(job.entry->path); });
      if (file) {
        uint64_t size = file->size();
        job.length = static_cast<size_t>(std::min<uint64_t>(size, kBlock));
        job.last = size <= kBlock;
        piece.fileSize = size;
        piece.pieces = large ? BlockCount(size) : 1;
        piece.rest = !large && !job.last;
        if (!job.last) piece.file = file;
      }
      if (large) {
        hold.lock();
        Opened(piece.failure || piece.outOfMemory ? nullptr : file);
        hold.unlock();
      }
    }
    if (!piece.failure && !piece.outOfMemory)
      attempt(
          [&] { Pack(*file, job.start, job.length, job.last, deflater, input, output, piece); });
    file.reset();
    Trim(input);
    Trim(output);
    output.clear();

    hold.lock();
    held_ -= reserved;
    held_ -= buffers;
    buffers = input.capacity() + output.capacity();
    held_ += buffers + piece.Held();
    piece.ready = true;
    pieces_[static_cast<size_t>(index - taken_)] = std::move(piece);
    if (index == taken_) ready_.notify_one();
  }
  held_ -= kDeflaterMemory + buffers;
}
