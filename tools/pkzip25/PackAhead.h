#pragma once
// Deflating ahead of the writer: worker threads deflate the files, a small file
// whole and a large one block by block, and the writer takes the pieces in
// order. What they hold and the writer has not taken yet is bounded.
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Failure.h"
#include "Files.h"
#include "Listing.h"

// One block of a file deflated on its own, or a small file whole.
struct Piece {
  bool ready = false;
  bool outOfMemory = false;
  std::optional<Failure> failure;
  uLong crc = 0;            // of the block's own bytes
  size_t size = 0;          // its bytes, as read
  uLong dictionaryCrc = 0;  // of the 32 KiB before it, as read for its dictionary
  uLong tailCrc = 0;        // of its last 32 KiB, unless it is the last block
  // The file read shorter than the size it was opened with, or has another
  // size by the end of its last block.
  bool changed = false;
  std::vector<char> tail;  // those last 32 KiB: the writer may go on from them
  std::vector<char> data;  // deflated

  // The first piece of a file tells how it was cut: its size as opened, and the
  // pieces of it in all. With rest set the stream is left open after this
  // piece, and the writer deflates the rest of the file itself: a file listed
  // small that is large when opened.
  uint64_t fileSize = 0;
  uint64_t pieces = 1;
  bool rest = false;
  std::shared_ptr<InputFile> file;  // for the writer, unless the file is one piece

  size_t Held() const;
};

class PackAhead {
 public:
  // Starts the workers; throws a Failure when not even one can start.
  explicit PackAhead(const std::vector<Entry>& entries);
  ~PackAhead();
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;

  // The next piece in order: an entry's first piece says how many follow.
  Piece Take();

 private:
  struct Job {
    const Entry* entry;
    std::shared_ptr<InputFile> file;  // none for the first block: its worker opens the file
    uint64_t start;
    size_t length;  // for the first block, what the listing says
    bool last;
  };

  void Work();
  Job PeekJob() const;
  void Opened(const std::shared_ptr<InputFile>& file);

  const std::vector<Entry>& entries_;
  std::mutex lock_;
  // Apart, so that a piece done or taken wakes only the thread that waits for it:
  // with many small files, waking them all costs more than packing.
  std::condition_variable ready_;  // the writer's next piece is done
  std::condition_variable room_;   // a worker may take the next job
  std::deque<Piece> pieces_;       // from the writer's next piece to the workers' next
  size_t entry_ = 0;               // the workers' next entry
  uint64_t block_ = 0;             // and its next block
  // A file listed large is cut by its size as opened: its further blocks wait
  // until the worker with its first block has opened it.
  bool opening_ = false;
  std::shared_ptr<InputFile> file_;  // the file being cut
  uint64_t blocks_ = 0;              // and its blocks
  uint64_t given_ = 0;               // pieces handed to the workers
  uint64_t taken_ = 0;               // and taken by the writer
  uint64_t held_ = 0;                // bytes held by the pieces, the workers and their buffers
  size_t waiting_ = 0;               // workers that wait for room
  bool stop_ = false;
  bool broken_ = false;  // a worker could not even queue its piece
  std::vector<std::thread> workers_;
};
