/*
 * Turns a host name into tokens that may name a place. ReadNameTokens checks the name with
 * HostNameProblem, splits it into lowercase labels, drops the registered domain and passes each
 * label left to AddLabelTokens. That adds a token for each run of letters, flagged by the digits
 * and words around it, and a joined token for each run of two to four plain words.
 */
#include "Places.Labels.h"

#include <algorithm>
#include <array>

namespace orbitrace {

namespace {

bool IsLetter(char C) {
  return C >= 'a' && C <= 'z';
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// Second levels under which a country's registry hands out names: "example.co.uk".
constexpr std::array<std::string_view, 12> kSecondLevels = {"co",  "com", "net", "org", "ac", "gov",
                                                            "edu", "ne",  "or",  "go",  "gr", "ad"};

// Several words joined make a city's name: "palo-alto"; more than this is no name.
constexpr size_t kMaxJoinedWords = 4;

// Splits on every dot and lowers A-Z only: "Ae-1.Fra.Example.net" gives "ae-1", "fra", "example"
// and "net".
std::vector<std::string> SplitLabels(std::string_view Name) {
  std::vector<std::string> Labels;
  size_t Start = 0;
  while (Start <= Name.size()) {
    size_t Dot = Name.find('.', Start);
    if (Dot == std::string_view::npos)
      Dot = Name.size();
    std::string Label(Name.substr(Start, Dot - Start));
    std::transform(Label.begin(), Label.end(), Label.begin(),
                   [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; });
    Labels.push_back(std::move(Label));
    Start = Dot + 1;
  }
  return Labels;
}

// Words split on '-' and '_'; within a word, each run of letters between digits is a
// token. Words of letters alone (the last may end in digits) are also joined, for the
// cities whose names are several: "palo-alto", "salt-lake-city2".
void AddLabelTokens(const std::string& Label, size_t LabelIndex, std::vector<TNameToken>& Tokens) {
  std::vector<std::string_view> Words;
  size_t Start = 0;
  while (Start <= Label.size()) {
    size_t End = Label.find_first_of("-_", Start);
    if (End == std::string::npos)
      End = Label.size();
    if (End > Start)
      Words.push_back(std::string_view(Label).substr(Start, End - Start));
    Start = End + 1;
  }
  size_t Runs = 0;
  for (const std::string_view Word : Words) {
    for (size_t I = 0; I < Word.size();) {
      if (!IsLetter(Word[I])) {
        ++I;
        continue;
      }
      size_t End = I;
      while (End < Word.size() && IsLetter(Word[End]))
        ++End;
      TNameToken Token;
      Token.Text = std::string(Word.substr(I, End - I));
      Token.Label = LabelIndex;
      Token.DigitsBefore = I > 0 && IsDigit(Word[I - 1]);
      Token.DigitsAfter = End < Word.size() && IsDigit(Word[End]);
      Token.InWords = Words.size() > 1;
      Tokens.push_back(std::move(Token));
      ++Runs;
      I = End;
    }
  }
  // Only a label that is one word of letters alone, such as "lon", gets WholeLabel; "lon1" and
  // "fra-2" do not. Runs counts only this call's tokens, so back() is this label's token.
  if (Runs == 1 && Words.size() == 1 && Tokens.back().Text.size() == Label.size())
    Tokens.back().WholeLabel = true;
  // A word's letters when it is letters alone, or letters then digits (which end a name).
  const auto Letters = [](std::string_view Word, bool& EndsInDigits) {
    size_t End = 0;
    while (End < Word.size() && IsLetter(Word[End]))
      ++End;
    EndsInDigits = End < Word.size();
    // Plain needs at least one letter followed only by digits: "city2" gives "city", while "1ab"
    // and "a1b" give an empty view that stops a join.
    const bool Plain = End > 0 && std::all_of(Word.begin() + End, Word.end(), IsDigit);
    return Plain ? Word.substr(0, End) : std::string_view();
  };
  for (size_t First = 0; First < Words.size(); ++First) {
    bool EndsInDigits = false;
    std::string Joined(Letters(Words[First], EndsInDigits));
    // A first word ending in digits starts no join, and a later one ends the join once it is
    // added; Last - First stays below four, so at most four words join. "salt-lake-city2" yields
    // "saltlake", "saltlakecity", then "lakecity".
    for (size_t Last = First + 1;
         !Joined.empty() && !EndsInDigits && Last < Words.size() && Last - First < kMaxJoinedWords; ++Last) {
      const std::string_view Next = Letters(Words[Last], EndsInDigits);
      if (Next.empty())
        break;
      Joined += Next;
      TNameToken Token;
      Token.Text = Joined;
      Token.Label = LabelIndex;
      Token.Joined = true;
      Tokens.push_back(std::move(Token));
    }
  }
}

}  // namespace

// Returns an empty string for an acceptable name, else the first problem met. One trailing dot is
// dropped before the checks, and a leading dot or a doubled dot between labels gives "empty
// label".
std::string HostNameProblem(std::string_view HostName) {
  if (!HostName.empty() && HostName.back() == '.')
    HostName.remove_suffix(1);
  if (HostName.empty())
    return "empty name";
  if (HostName.size() > kMaxHostNameLength)
    return "longer than " + std::to_string(kMaxHostNameLength) + " bytes";
  size_t LabelLength = 0;
  for (const char C : HostName) {
    if (C == '.') {
      if (LabelLength == 0)
        return "empty label";
      LabelLength = 0;
      continue;
    }
    const bool Allowed =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || IsDigit(C) || C == '-' || C == '_';
    if (!Allowed)
      return "not a host name character";
    if (++LabelLength > kMaxLabelLength)
      return "a label longer than " + std::to_string(kMaxLabelLength) + " bytes";
  }
  return {};
}

std::optional<TNameTokens> ReadNameTokens(std::string_view HostName) {
  if (!HostNameProblem(HostName).empty())
    return std::nullopt;
  if (HostName.back() == '.')
    HostName.remove_suffix(1);
  std::vector<std::string> Labels = SplitLabels(HostName);
  // The last two labels count as the registered domain, or three when the top level has two
  // letters and the label before it is a listed second level: "xe-0.lon.example.co.uk" keeps
  // "xe-0" and "lon".
  size_t Domain = 2;
  if (Labels.size() >= 3 && Labels.back().size() == 2 &&
      std::find(kSecondLevels.begin(), kSecondLevels.end(), Labels[Labels.size() - 2]) != kSecondLevels.end())
    Domain = 3;
  // A name that is all domain, such as "example.co.uk", has no labels left and gives no tokens.
  if (Labels.size() <= Domain)
    return std::nullopt;
  Labels.resize(Labels.size() - Domain);
  TNameTokens Result;
  for (size_t I = 0; I < Labels.size(); ++I)
    AddLabelTokens(Labels[I], I, Result.Tokens);
  Result.Labels = std::move(Labels);
  return Result;
}

}  // namespace orbitrace
