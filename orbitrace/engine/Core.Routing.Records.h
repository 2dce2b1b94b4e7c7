#pragma once

// The hop and location records of a traced route and the containers that own them.

#include "IPUtil.Cross.h"
#include "Places.NameHints.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace orbitrace {

// A container operation that its state does not allow (duplicate key, missing key).
class EListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Base of the records: Assign copies through the source's AssignTo, which fails with
// EInvalidCast when the target is of another class.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  void Assign(const TPersistent& Source) { Source.AssignTo(*this); }

protected:
  virtual void AssignTo(TPersistent& Dest) const;
};

// An address that answered a hop's probes on one or more flows.
struct THopResponder {
  TIPAddr Address;
  uint32_t RTT = 0;    // milliseconds, of its first answer
  uint32_t Flows = 0;  // how many flows it answered
  friend bool operator==(const THopResponder&, const THopResponder&) = default;
};

// One hop: a new one is RTT 0, 0.0.0.0 and prNone, and keeps that when silent.
class TComputerItem : public TPersistent {
public:
  // Whole milliseconds, cut.
  uint32_t RTT() const noexcept { return FRTT; }
  void SetRTT(uint32_t Value) noexcept { FRTT = Value; }
  // The same time in microseconds, when the probe measured it (0 otherwise, as for a
  // hop made by hand with SetRTT alone).
  uint32_t RttUs() const noexcept { return FRttUs; }
  void SetRttUs(uint32_t Value) noexcept { FRttUs = Value; }
  const TIPAddr& IPAddr() const noexcept { return FIPAddr; }
  void SetIPAddr(const TIPAddr& Value) noexcept { FIPAddr = Value; }
  TPingResult Result() const noexcept { return FResult; }
  void SetResult(TPingResult Value) noexcept { FResult = Value; }
  // What the hop reported when its answer (prOther) was an unreachable; None otherwise.
  TUnreachable Unreachable() const noexcept { return FUnreachable; }
  void SetUnreachable(TUnreachable Value) noexcept { FUnreachable = Value; }
  // Every address that answered the hop, the main one (IPAddr) first, when the hop was
  // probed on several flows; empty otherwise.
  const std::vector<THopResponder>& Responders() const noexcept { return FResponders; }
  void SetResponders(std::vector<THopResponder> Value) { FResponders = std::move(Value); }

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  uint32_t FRTT = 0;
  uint32_t FRttUs = 0;
  TIPAddr FIPAddr;
  TPingResult FResult = prNone;
  TUnreachable FUnreachable = TUnreachable::None;
  std::vector<THopResponder> FResponders;
};

// A place at or beyond this accuracy radius stands for a region, not a router.
inline constexpr double kRoutePointAccuracyKm = 500.0;

// Where a hop's place came from.
enum class TPlaceSource { Database, Name };

// The geolocation database's answer, kept beside a place that a name hint gave.
struct TDatabasePlace {
  double Lat = 0;
  double Long = 0;
  std::string CityName;
  std::string CountryName;
  std::string CountryCode;
  double AccuracyKm = 0;
  friend bool operator==(const TDatabasePlace&, const TDatabasePlace&) = default;
};

// What the host name said of the place: the city chosen (or, when rejected, the likeliest
// one) and why the trace's times refused it.
struct THintRecord {
  std::string Code;
  THintKind Kind = THintKind::Iata;
  std::string City;
  std::string CountryCode;
  double Lat = 0;
  double Long = 0;
  std::string Rejected;  // empty when the hint gave the place
  friend bool operator==(const THintRecord&, const THintRecord&) = default;
};

// The geolocation of one address, as the geolocation service reports it, or as the
// address's host name gave it when the trace's times allowed.
class TLocationItem : public TPersistent {
public:
  double Lat() const noexcept { return FLat; }
  void SetLat(double Value) noexcept { FLat = Value; }
  double Long() const noexcept { return FLong; }
  void SetLong(double Value) noexcept { FLong = Value; }
  const std::string& CityName() const noexcept { return FCityName; }
  void SetCityName(const std::string& Value) { FCityName = Value; }
  const std::string& CountryName() const noexcept { return FCountryName; }
  void SetCountryName(const std::string& Value) { FCountryName = Value; }
  const std::string& CountryCode() const noexcept { return FCountryCode; }
  void SetCountryCode(const std::string& Value) { FCountryCode = Value; }
  const std::string& ContinentName() const noexcept { return FContinentName; }
  void SetContinentName(const std::string& Value) { FContinentName = Value; }
  const std::string& ContinentCode() const noexcept { return FContinentCode; }
  void SetContinentCode(const std::string& Value) { FContinentCode = Value; }
  // The network (autonomous system) that announces the address; 0 when unknown.
  uint32_t ASNumber() const noexcept { return FASNumber; }
  void SetASNumber(uint32_t Value) noexcept { FASNumber = Value; }
  const std::string& ASOrganization() const noexcept { return FASOrganization; }
  void SetASOrganization(const std::string& Value) { FASOrganization = Value; }

  // The radius, in km, within which the place lies; 0 when nobody said.
  double AccuracyKm() const noexcept { return FAccuracyKm; }
  void SetAccuracyKm(double Value) noexcept { FAccuracyKm = Value; }
  TPlaceSource Source() const noexcept { return FSource; }
  void SetSource(TPlaceSource Value) noexcept { FSource = Value; }
  // The database's answer when a name hint replaced it.
  const std::optional<TDatabasePlace>& DatabasePlace() const noexcept { return FDatabasePlace; }
  void SetDatabasePlace(std::optional<TDatabasePlace> Value) { FDatabasePlace = std::move(Value); }
  // The name's hint, used or rejected; none when the name gave none.
  const std::optional<THintRecord>& NameHint() const noexcept { return FNameHint; }
  void SetNameHint(std::optional<THintRecord> Value) { FNameHint = std::move(Value); }

  // Both coordinates away from zero: a position on the equator or the prime meridian
  // counts as none, like an item the service never filled.
  bool HasLocation() const noexcept;
  // A place that may stand for the router on the map and in the distance: it has a
  // position, and is known to more than its country (a country's middle is no router's
  // place) and to less than kRoutePointAccuracyKm.
  bool IsRoutePoint() const noexcept;

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  double FLat = 0;
  double FLong = 0;
  std::string FCityName;
  std::string FCountryName;
  std::string FCountryCode;
  std::string FContinentName;
  std::string FContinentCode;
  uint32_t FASNumber = 0;
  std::string FASOrganization;
  double FAccuracyKm = 0;
  TPlaceSource FSource = TPlaceSource::Database;
  std::optional<TDatabasePlace> FDatabasePlace;
  std::optional<THintRecord> FNameHint;
};

// "AS15169 Google LLC" ("AS15169" without an organisation), or empty when the
// location has no network.
std::string NetworkText(const TLocationItem& Location);

// The hops in TTL order (item i, from 0, is TTL i + 1); owns its items.
class TComputerList {
public:
  using TItems = std::vector<std::unique_ptr<TComputerItem>>;

  TComputerItem& Add(std::unique_ptr<TComputerItem> Item);
  size_t Count() const noexcept { return FItems.size(); }
  TComputerItem& Items(size_t Index) const;
  TComputerItem& Last() const;
  void Clear() noexcept { FItems.clear(); }
  // Makes this list an independent deep copy of ComputerList.
  void CloneFrom(const TComputerList& ComputerList);

  TItems::const_iterator begin() const noexcept { return FItems.begin(); }
  TItems::const_iterator end() const noexcept { return FItems.end(); }

private:
  TItems FItems;
};

// One location per address, keyed by the address's raw bytes (so 192.0.2.1 and
// ::ffff:192.0.2.1 are two keys); owns its values. Enumeration order means nothing.
class TLocationList {
public:
  using TItems = std::unordered_map<TIPAddr, std::unique_ptr<TLocationItem>, TIPAddrRawHash, TIPAddrRawEqual>;

  TLocationList() = default;

  // Replaces (and frees) a value already under Key.
  TLocationItem& AddOrSetValue(const TIPAddr& Key, std::unique_ptr<TLocationItem> Value);
  // Fails with EListError when Key is present.
  TLocationItem& Add(const TIPAddr& Key, std::unique_ptr<TLocationItem> Value);
  // Fails with EListError when Key is missing.
  TLocationItem& Items(const TIPAddr& Key) const;
  bool TryGetValue(const TIPAddr& Key, TLocationItem*& Value) const;
  bool ContainsKey(const TIPAddr& Key) const { return FItems.count(Key) != 0; }
  size_t Count() const noexcept { return FItems.size(); }
  void Clear() noexcept { FItems.clear(); }
  // Makes this list an independent deep copy of LocationList.
  void CloneFrom(const TLocationList& LocationList);

  TItems::const_iterator begin() const noexcept { return FItems.begin(); }
  TItems::const_iterator end() const noexcept { return FItems.end(); }

private:
  TItems FItems;
};

}  // namespace orbitrace
