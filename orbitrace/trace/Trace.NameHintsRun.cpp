#include "Trace.NameHintsRun.h"

#include "LocalServices.h"
#include "Places.Labels.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace orbitrace {

namespace {

// A line is read up to this many bytes and the rest skipped, so that a stream with no
// line ends cannot grow the program; what is kept is enough to show the line in its error.
constexpr size_t kMaxKeptLine = 1024;

// The next line of In, at most kMaxKeptLine bytes of it; Cut says more was skipped.
bool ReadBoundedLine(std::istream& In, std::string& Line, bool& Cut) {
  Line.clear();
  Cut = false;
  std::streambuf* Buffer = In.rdbuf();
  bool Any = false;
  while (true) {
    const int C = Buffer->sbumpc();
    if (C == std::char_traits<char>::eof()) {
      In.setstate(std::ios::eofbit);
      return Any;
    }
    Any = true;
    if (C == '\n')
      return true;
    if (Line.size() < kMaxKeptLine)
      Line.push_back(static_cast<char>(C));
    else
      Cut = true;
  }
}

std::string_view Trimmed(std::string_view Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string_view::npos)
    return {};
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

// JSON text of a string from outside: bytes that are no UTF-8 become U+FFFD.
std::string JsonString(std::string_view Text) {
  return nlohmann::json(std::string(Text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Coordinate(double Degrees) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.4f", Degrees);
  return Text;
}

std::string PlaceJson(const TNameHint& Hint) {
  const TPlaceCandidate& Place = Hint.Places.front();
  return "{\"city\": " + JsonString(Place.City) + ", \"country_code\": " + JsonString(Place.CountryCode) +
         ", \"lat\": " + Coordinate(Place.Lat) + ", \"lon\": " + Coordinate(Place.Lon) +
         ", \"code\": " + JsonString(Hint.Code) + ", \"kind\": " + JsonString(HintKindText(Hint.Kind)) + "}";
}

}  // namespace

void WriteNameHints(const TPlaceIndex& Index, std::istream& In, std::ostream& Out) {
  std::string Line;
  bool Cut = false;
  while (ReadBoundedLine(In, Line, Cut)) {
    const std::string_view Name = Trimmed(Line);
    if (Name.empty() && !Cut)
      continue;
    std::string Problem =
        Cut ? "longer than " + std::to_string(kMaxHostNameLength) + " bytes" : HostNameProblem(Name);
    Out << "{\"name\": " << JsonString(Name) << ", \"place\": ";
    if (!Problem.empty()) {
      Out << "null, \"error\": " << JsonString(Problem) << "}\n";
      continue;
    }
    const std::optional<TNameHint> Hint = Index.Hint(Name);
    Out << (Hint ? PlaceJson(*Hint) : "null") << "}\n";
  }
}

int RunNameHints() {
  std::shared_ptr<const TPlaceIndex> Index;
  try {
    Index = TPlaceIndex::Load(DefaultDataDir() + "/places");
  } catch (const EPlaceIndexError& E) {
    std::cerr << "orbitrace-trace: no places index: " << E.what() << "\n";
    return 2;
  }
  WriteNameHints(*Index, std::cin, std::cout);
  return std::cout.flush() ? 0 : 1;
}

}  // namespace orbitrace
