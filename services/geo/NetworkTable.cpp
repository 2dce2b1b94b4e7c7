#include "NetworkTable.h"

#include "DataFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace orbitrace {

namespace {

constexpr const char* kIPv4File = "asn-ipv4.csv";
constexpr const char* kIPv6File = "asn-ipv6.csv";

using TV6 = unsigned __int128;

// What is wrong with one line; the caller adds where it is.
struct TLineError {
  std::string Reason;
};

template <typename TAddr>
struct TRange {
  TAddr First{};
  TAddr Last{};
  uint32_t Number = 0;
  std::string Organization;
};

// Dotted quad, four decimal parts of 0 to 255 without leading zeros: the form
// inet_pton takes, read without copying, since a search reads one per step.
bool ParseAddress(std::string_view Text, uint32_t& Out) {
  uint32_t Address = 0;
  size_t At = 0;
  for (int Part = 0; Part < 4; ++Part) {
    if (Part > 0 && (At >= Text.size() || Text[At++] != '.'))
      return false;
    const size_t Start = At;
    uint32_t Value = 0;
    while (At < Text.size() && At - Start < 3 && Text[At] >= '0' && Text[At] <= '9')
      Value = Value * 10 + static_cast<uint32_t>(Text[At++] - '0');
    const size_t Digits = At - Start;
    if (Digits == 0 || Value > 255 || (Digits > 1 && Text[Start] == '0'))
      return false;
    Address = (Address << 8) | Value;
  }
  if (At != Text.size())
    return false;
  Out = Address;
  return true;
}

bool ParseAddress(std::string_view Text, TV6& Out) {
  char Buffer[INET6_ADDRSTRLEN];
  // inet_pton would stop at a NUL and take what comes before it for the whole text.
  if (Text.empty() || Text.size() >= sizeof Buffer || Text.find('\0') != std::string_view::npos)
    return false;
  std::memcpy(Buffer, Text.data(), Text.size());
  Buffer[Text.size()] = '\0';
  in6_addr Address{};
  if (inet_pton(AF_INET6, Buffer, &Address) != 1)
    return false;
  Out = 0;
  for (uint8_t Byte : Address.s6_addr)
    Out = (Out << 8) | Byte;
  return true;
}

template <typename TAddr>
TAddr AddressField(std::string_view Text) {
  TAddr Address{};
  if (!ParseAddress(Text, Address))
    throw TLineError{"\"" + std::string(Text.substr(0, 64)) + "\" is not an address of this table's family"};
  return Address;
}

// The next comma-separated field of Line, which is consumed up to and including the comma.
std::string_view PlainField(std::string_view& Line, const char* What) {
  const size_t Comma = Line.find(',');
  if (Comma == std::string_view::npos)
    throw TLineError{std::string("no field after the ") + What};
  const std::string_view Field = Line.substr(0, Comma);
  Line.remove_prefix(Comma + 1);
  return Field;
}

// The organisation: the rest of the line, quoted or not.
std::string LastField(std::string_view Rest) {
  if (Rest.empty() || Rest.front() != '"') {
    if (Rest.find_first_of(",\"") != std::string_view::npos)
      throw TLineError{"a comma or a quote in an unquoted organisation"};
    return std::string(Rest);
  }
  if (Rest.size() < 2 || Rest.back() != '"')
    throw TLineError{"a quoted organisation that does not end the line"};
  const std::string_view Inner = Rest.substr(1, Rest.size() - 2);
  std::string Text;
  for (size_t I = 0; I < Inner.size(); ++I) {
    Text += Inner[I];
    if (Inner[I] != '"')
      continue;
    if (I + 1 == Inner.size() || Inner[I + 1] != '"')
      throw TLineError{"a lone quote inside the quoted organisation"};
    ++I;
  }
  return Text;
}

template <typename TAddr>
TRange<TAddr> ParseRange(std::string_view Line) {
  TRange<TAddr> Range;
  Range.First = AddressField<TAddr>(PlainField(Line, "first address"));
  Range.Last = AddressField<TAddr>(PlainField(Line, "last address"));
  if (Range.Last < Range.First)
    throw TLineError{"the last address comes before the first"};
  const std::string_view Number = PlainField(Line, "AS number");
  const auto [Stop, Error] = std::from_chars(Number.data(), Number.data() + Number.size(), Range.Number);
  if (Number.empty() || Error != std::errc() || Stop != Number.data() + Number.size())
    throw TLineError{"\"" + std::string(Number.substr(0, 64)) + "\" is not an AS number"};
  Range.Organization = LastField(Line);
  return Range;
}

// One table's text and what a search needs of it: lines by their byte offsets.
class TLines {
public:
  TLines(std::string_view Text, const char* Name) : FText(Text), FName(Name) {}

  // The first line start at or after At; the text's size when there is none. Looks no
  // further than a line's length, so that a file without line ends costs no more.
  size_t NextLineStart(size_t At) const {
    if (At == 0)
      return 0;
    const std::string_view Window = FText.substr(At - 1, kMaxNetworkLineBytes + 1);
    const size_t Newline = Window.find('\n');
    if (Newline != std::string_view::npos)
      return At + Newline;
    if (At - 1 + Window.size() == FText.size())
      return FText.size();
    Fail(At, TLineError{"a line longer than " + std::to_string(kMaxNetworkLineBytes) + " bytes"});
  }
  // The line that starts at Start, without its line end.
  std::string_view LineAt(size_t Start) const {
    const size_t End = NextLineStart(Start + 1);
    std::string_view Line = FText.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\n')
      Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
      Line.remove_suffix(1);
    return Line;
  }
  // The first address of the line at Start, read without looking for the line's end.
  template <typename TAddr>
  TAddr FirstAddressAt(size_t Start) const {
    constexpr size_t kLongest = 48;  // an IPv6 address and its comma, with room
    const std::string_view Head = FText.substr(Start, kLongest);
    const size_t Comma = Head.find(',');
    if (Comma == std::string_view::npos)
      return Read(Start, ParseRange<TAddr>).First;  // for the error that says why
    try {
      return AddressField<TAddr>(Head.substr(0, Comma));
    } catch (const TLineError& E) {
      Fail(Start, E);
    }
  }
  // Runs Parse on the line at Start, with the place added to its error.
  template <typename TParse>
  auto Read(size_t Start, TParse Parse) const {
    try {
      return Parse(LineAt(Start));
    } catch (const TLineError& E) {
      Fail(Start, E);
    }
  }
  [[noreturn]] void Fail(size_t At, const TLineError& E) const {
    throw ENetworkDataError(std::string(FName) + " at byte " + std::to_string(At) + ": " + E.Reason);
  }

  // Checks what can be checked without reading the whole text (see FromText), and
  // returns the samples.
  template <typename TAddr>
  std::vector<TNetworkSample<TAddr>> Validate() const {
    std::vector<TNetworkSample<TAddr>> Samples;
    if (FText.empty())
      return Samples;
    if (FText.back() != '\n')
      throw ENetworkDataError(std::string(FName) + " ends inside a line: the file was cut short");
    Read(0, ParseRange<TAddr>);
    for (size_t At = 0; At < FText.size(); At += kNetworkSampleSpacing) {
      const size_t Start = NextLineStart(At);
      if (Start >= FText.size() || (!Samples.empty() && Samples.back().Offset == Start))
        continue;
      const TAddr First = FirstAddressAt<TAddr>(Start);
      if (!Samples.empty() && First < Samples.back().First)
        Fail(Start, TLineError{"not in order of first address"});
      Samples.push_back({First, Start});
    }
    const size_t LastStart = FText.size() == 1 ? 0 : FText.rfind('\n', FText.size() - 2) + 1;
    const auto Last = Read(LastStart, ParseRange<TAddr>);
    if (Last.First < Samples.back().First)
      Fail(LastStart, TLineError{"not in order of first address"});
    return Samples;
  }

  // Bisection for the last line whose first address is at or before Address: first
  // among the samples, then in the text between two of them.
  template <typename TAddr>
  std::optional<TNetwork> Search(TAddr Address, const std::vector<TNetworkSample<TAddr>>& Samples) const {
    auto Next = std::upper_bound(
        Samples.begin(), Samples.end(), Address,
        [](TAddr Value, const TNetworkSample<TAddr>& Sample) { return Value < Sample.First; });
    if (Next == Samples.begin())
      return std::nullopt;  // before the first line
    // The line at Lo starts at or before Address; the lines from Hi on start after it.
    size_t Lo = std::prev(Next)->Offset;
    size_t Hi = Next == Samples.end() ? FText.size() : Next->Offset;
    for (;;) {
      const size_t AfterLo = NextLineStart(Lo + 1);
      if (AfterLo >= Hi)
        break;
      size_t Probe = NextLineStart(Lo + (Hi - Lo) / 2);
      if (Probe >= Hi)
        Probe = AfterLo;  // a long line reaches Hi: step line by line
      if (FirstAddressAt<TAddr>(Probe) <= Address)
        Lo = Probe;
      else
        Hi = Probe;
    }
    auto Range = Read(Lo, ParseRange<TAddr>);
    if (Range.Last < Address)
      return std::nullopt;
    return TNetwork{Range.Number, std::move(Range.Organization)};
  }

private:
  std::string_view FText;
  const char* FName;
};

std::string Grouped(std::size_t Value) {
  const std::string Digits = std::to_string(Value);
  std::string Text;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I > 0 && (Digits.size() - I) % 3 == 0)
      Text += ',';
    Text += Digits[I];
  }
  return Text;
}

}  // namespace

// A file, or its sealed copy, mapped read-only for the table's lifetime.
class TNetworkTable::TMapping {
public:
  TMapping(const std::string& Path, TDataFiles Files) {
    if (Files == TDataFiles::Mapped) {
      Map(Path, OpenFile(Path).Fd());
      return;
    }
    try {
      // The mapping keeps the copy's memory once its descriptor has gone.
      Map(Path, TSealedCopy(Path).Fd());
    } catch (const ENetworkDataError&) {
      throw;
    } catch (const std::runtime_error& E) {
      throw ENetworkDataError(E.what());
    }
  }
  ~TMapping() { munmap(FData, FSize); }
  std::string_view Text() const { return {static_cast<const char*>(FData), FSize}; }

  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;

private:
  static TDataFile OpenFile(const std::string& Path) {
    try {
      return TDataFile(Path);
    } catch (const EDataFileError& E) {
      throw ENetworkDataError(E.what());
    }
  }

  // Path names the file in the errors; Fd is the file or its copy, closed by the caller.
  void Map(const std::string& Path, int Fd) {
    struct stat Info {};
    if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode))
      throw ENetworkDataError("cannot read " + Path + ": not a regular file");
    FSize = static_cast<size_t>(Info.st_size);
    if (FSize == 0 || FSize > kMaxNetworkFileBytes)
      throw ENetworkDataError(
          Path + (FSize == 0 ? " is empty" : " is larger than " + Grouped(kMaxNetworkFileBytes) + " bytes"));
    FData = mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, Fd, 0);
    if (FData == MAP_FAILED)
      throw ENetworkDataError("cannot map " + Path + ": " + std::strerror(errno));
  }

  void* FData = nullptr;
  size_t FSize = 0;
};

TNetworkTable::~TNetworkTable() = default;

std::unique_ptr<TNetworkTable> TNetworkTable::FromText(std::string_view IPv4Csv, std::string_view IPv6Csv) {
  std::unique_ptr<TNetworkTable> Table(new TNetworkTable());
  Table->FV4Samples = TLines(IPv4Csv, kIPv4File).Validate<uint32_t>();
  Table->FV6Samples = TLines(IPv6Csv, kIPv6File).Validate<TV6>();
  Table->FV4 = IPv4Csv;
  Table->FV6 = IPv6Csv;
  Table->FDescription = std::string(kIPv4File) + " and " + kIPv6File + ", " +
                        Grouped(IPv4Csv.size() + IPv6Csv.size()) + " bytes";
  return Table;
}

std::unique_ptr<TNetworkTable> TNetworkTable::Open(const std::string& Dir, TDataFiles Files) {
  auto V4 = std::make_unique<TMapping>(Dir + "/" + kIPv4File, Files);
  auto V6 = std::make_unique<TMapping>(Dir + "/" + kIPv6File, Files);
  std::unique_ptr<TNetworkTable> Table;
  try {
    Table = FromText(V4->Text(), V6->Text());
  } catch (const ENetworkDataError& E) {
    throw ENetworkDataError("cannot use the network tables in " + Dir + ": " + E.what());
  }
  Table->FV4File = std::move(V4);
  Table->FV6File = std::move(V6);
  return Table;
}

std::optional<TNetwork> TNetworkTable::Find(const std::string& Address) const {
  if (uint32_t V4 = 0; ParseAddress(Address, V4))
    return TLines(FV4, kIPv4File).Search(V4, FV4Samples);
  if (TV6 V6 = 0; ParseAddress(Address, V6))
    return TLines(FV6, kIPv6File).Search(V6, FV6Samples);
  return std::nullopt;
}

std::string TNetworkTable::Description() const {
  return FDescription;
}

}  // namespace orbitrace
