#include "Trace.LiveTable.h"

#include <sys/ioctl.h>

namespace orbitrace {

namespace {

const char* const kHome = "\x1b[H";
const char* const kClearToLineEnd = "\x1b[K";
const char* const kClearBelow = "\x1b[J";
const char* const kClearScreen = "\x1b[H\x1b[2J";
// When the terminal does not say its size.
constexpr unsigned short kDefaultRows = 24;
constexpr unsigned short kDefaultColumns = 80;

}  // namespace

std::string CutToColumns(const std::string& Text, size_t Columns) {
  size_t Characters = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) == 0x80)
      continue;
    if (Characters++ == Columns)
      return Text.substr(0, I);
  }
  return Text;
}

void TLiveTable::Begin() {
  FOut << kClearScreen << std::flush;
}

TLiveTable::TSize TLiveTable::Size() const {
  winsize Size{};
  if (ioctl(FFd, TIOCGWINSZ, &Size) != 0 || Size.ws_row == 0 || Size.ws_col == 0) {
    Size.ws_row = kDefaultRows;
    Size.ws_col = kDefaultColumns;
  }
  return {Size.ws_row, Size.ws_col};
}

size_t TLiveTable::Width() const {
  const size_t Columns = Size().Columns;
  return Columns > 1 ? Columns - 1 : 1;
}

size_t TLiveTable::Height() const {
  return Size().Rows - 1;
}

void TLiveTable::Draw(const std::vector<std::string>& Lines) {
  // A line that filled the last row would scroll the frame by one: stop a row short,
  // and a column short so that no line wraps.
  const size_t Rows = Height();
  const size_t Columns = Width();
  std::string Frame = kHome;
  for (size_t I = 0; I < Lines.size() && I < Rows; ++I)
    Frame += CutToColumns(Lines[I], Columns) + kClearToLineEnd + "\n";
  Frame += kClearBelow;
  FOut << Frame << std::flush;
}

void TLiveTable::End() {
  FOut << kClearScreen << std::flush;
}

}  // namespace orbitrace
