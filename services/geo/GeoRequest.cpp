/*
 * Validates a request body and turns it into a TGeoRequest, throwing EGeoRequestError with an HTTP
 * status on the first check that fails. The checks run cheapest first: size, UTF-8, JSON syntax,
 * object shape, then version, target and items. Only the version, target and items members are
 * read.
 */
#include "GeoRequest.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace orbitrace {

namespace {

constexpr int kStatusBadRequest = 400;
constexpr int kStatusTooLarge = 413;

[[noreturn]] void Refuse(const std::string& Reason, int Status = kStatusBadRequest) {
  throw EGeoRequestError(Status, Reason);
}

// Callers reach this only after Doc is known to be an object; an absent member is a 400 refusal.
const nlohmann::json& Member(const nlohmann::json& Doc, const char* Name) {
  auto It = Doc.find(Name);
  if (It == Doc.end())
    Refuse(std::string("missing member \"") + Name + "\"");
  return *It;
}

// JSON has one number type: 1, 1.0 and 1e0 all say version 1.
bool IsVersionOne(const nlohmann::json& Version) {
  // nlohmann counts unsigned numbers as integers too, so unsigned is tested first and compared as
  // uint64. That way a value such as 2^64-1 is not narrowed; floats such as 1.0 fall through to
  // the double comparison.
  if (Version.is_number_unsigned())
    return Version.get<std::uint64_t>() == kGeoRequestVersion;
  if (Version.is_number_integer())
    return Version.get<std::int64_t>() == kGeoRequestVersion;
  return Version.get<double>() == kGeoRequestVersion;
}

}  // namespace

EGeoRequestError::EGeoRequestError(int Status, const std::string& Reason)
    : std::runtime_error(Reason), FStatus(Status) {}

bool IsValidUtf8(std::string_view Text) {
  std::size_t I = 0;
  const std::size_t N = Text.size();
  while (I < N) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    if (Lead < 0x80) {
      ++I;
      continue;
    }
    std::size_t Length;
    std::uint32_t CodePoint;
    // Leads C2 to DF start two-byte sequences, and the mask keeps the payload bits. For C3 A9 this
    // gives (0x03 << 6) | 0x29 = 0xE9.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2;
      CodePoint = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3;
      CodePoint = Lead & 0x0F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4;
      CodePoint = Lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or beyond F4
    }
    // A sequence cut off by the end of the text is rejected.
    if (N - I < Length)
      return false;
    for (std::size_t K = 1; K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xC0) != 0x80)
        return false;
      CodePoint = (CodePoint << 6) | (Next & 0x3F);
    }
    // Indexed by length, these are the smallest code points each length may encode. E0 80 80
    // decodes to 0, which is below 0x800 and so overlong; ED A0 80 gives 0xD800, a surrogate.
    constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (CodePoint < kMinForLength[Length] || CodePoint > 0x10FFFF ||
        (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
      return false;
    I += Length;
  }
  return true;
}

TGeoRequest ParseGeoRequest(std::string_view Body) {
  // Tested before parsing, so an oversized body costs no work and gets 413 rather than 400.
  if (Body.size() > kMaxGeoRequestBytes)
    Refuse("request body of " + std::to_string(Body.size()) + " bytes is over the limit of " +
               std::to_string(kMaxGeoRequestBytes),
           kStatusTooLarge);
  // Checked first so that the JSON reason never has to quote bytes that are not text.
  if (!IsValidUtf8(Body))
    Refuse("request body is not valid UTF-8");

  nlohmann::json Doc;
  try {
    Doc = nlohmann::json::parse(Body);
  } catch (const nlohmann::json::parse_error& E) {
    // E.byte is the parser's byte position of the error.
    Refuse("request body is not valid JSON (at byte " + std::to_string(E.byte) + ")");
  } catch (const nlohmann::json::exception&) {
    Refuse("request body holds a number out of range");  // e.g. 1e400
  }
  if (!Doc.is_object())
    Refuse("request must be a JSON object");

  const auto& Version = Member(Doc, "version");
  if (!Version.is_number())
    Refuse("member \"version\" must be a number");
  if (!IsVersionOne(Version))
    Refuse("unsupported version " + Version.dump() + "; this service speaks version 1");

  TGeoRequest Request;
  const auto& Target = Member(Doc, "target");
  if (!Target.is_string())
    Refuse("member \"target\" must be a string");
  Request.Target = Target.get<std::string>();

  const auto& Items = Member(Doc, "items");
  if (!Items.is_array())
    Refuse("member \"items\" must be an array of strings");
  // The count is checked before reserve, so the reservation stays bounded by kMaxGeoItems.
  if (Items.size() > kMaxGeoItems)
    Refuse(
        "too many items: " + std::to_string(Items.size()) + " (at most " + std::to_string(kMaxGeoItems) + ")",
        kStatusTooLarge);
  Request.Items.reserve(Items.size());
  // The first item that is not a string is named by its index.
  for (std::size_t I = 0; I < Items.size(); ++I) {
    if (!Items[I].is_string())
      Refuse("items[" + std::to_string(I) + "] must be a string");
    Request.Items.push_back(Items[I].get<std::string>());
  }
  return Request;
}

}  // namespace orbitrace
