#pragma once

// A private copy of a data file: read once into an anonymous memory file that is then
// sealed, so that neither the file's owner nor this process can change, shrink or grow
// it. A mapping of the file itself loses its pages when the file is rewritten in place
// (cp over it, an update script writing into it), and the next read there is SIGBUS; a
// mapping of the copy keeps them until it is unmapped.

#include <cstddef>
#include <functional>
#include <string>

namespace orbitrace {

// How the services reach their data files.
enum class TDataFiles {
  Mapped,  // the files themselves: no cost, but a rewrite in place kills the process
  Copied,  // sealed copies: their size in memory, and a read of each file at (re)load
};

class TSealedCopy {
public:
  // Tests: runs once, after the first chunk of the file has been copied.
  using THook = std::function<void()>;

  // Copies the file at Path. Throws std::runtime_error naming Path when it cannot be
  // read, is not a regular file, or changed while it was read (its size, or its times,
  // moved: a rewrite under way), so that a torn copy never serves.
  explicit TSealedCopy(const std::string& Path, const THook& AfterFirstChunk = {});

  // The copy, read-only. A mapping of it keeps its memory after this object has gone;
  // the memory is released with the last mapping and descriptor.
  int Fd() const { return FCopy.Fd; }
  // "/proc/self/fd/N", for a library that opens its files by name.
  std::string ProcPath() const;
  std::size_t Size() const { return FSize; }

  TSealedCopy(const TSealedCopy&) = delete;
  TSealedCopy& operator=(const TSealedCopy&) = delete;

private:
  // Closed on every path, a throw from the constructor included.
  struct TDescriptor {
    int Fd = -1;
    ~TDescriptor();
  };
  TDescriptor FCopy;
  std::size_t FSize = 0;
};

}  // namespace orbitrace
