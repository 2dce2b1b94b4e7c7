#pragma once

// The watch's table on a terminal, drawn over itself in place each round rather than
// scrolled: each frame starts at the top left, each line clears the rest of its row,
// and the frame clears what lies below it.

#include <ostream>
#include <string>
#include <vector>

namespace orbitrace {

class TLiveTable {
public:
  // Fd: the terminal that Out writes to, asked for its size at each frame.
  TLiveTable(std::ostream& Out, int Fd) : FOut(Out), FFd(Fd) {}

  // The characters a frame's line may take: the terminal's columns less one, so that no
  // line wraps.
  size_t Width() const;
  // The lines a frame may hold: the terminal's rows less one, so that it never scrolls.
  size_t Height() const;
  // Clears the screen for the first frame.
  void Begin();
  // One frame: as many lines as fit the terminal's rows, each cut to its columns.
  void Draw(const std::vector<std::string>& Lines);
  // Clears the screen, leaving the cursor at the top for the report to be printed whole.
  void End();

private:
  struct TSize {
    size_t Rows;
    size_t Columns;
  };
  TSize Size() const;

  std::ostream& FOut;
  int FFd;
};

// Text cut to at most Columns characters (not bytes: names may hold any script).
std::string CutToColumns(const std::string& Text, size_t Columns);

}  // namespace orbitrace
