/*
 * Implements copying between the route records, the tests that decide whether a location may stand
 * for a router, the text of a location's network, and the two owning containers. Copying is double
 * dispatch: the target's Assign calls the source's AssignTo, and each record class copies every
 * field only into a target that dynamic_cast accepts, else throws EInvalidCast. Both containers
 * reject empty pointers. Their CloneFrom deep-copies each item through that same Assign path.
 */
#include "Core.Routing.Records.h"

#include <cmath>
#include <typeinfo>

namespace orbitrace {

namespace {

// Below this magnitude a coordinate counts as zero.
constexpr double kZeroCoordinate = 1e-12;

[[noreturn]] void InvalidAssign(const TPersistent& Source, const TPersistent& Dest) {
  // typeid names are implementation-defined, so the message may show mangled class names.
  throw EInvalidCast("Invalid class typecast: cannot assign " + std::string(typeid(Source).name()) + " to " +
                     typeid(Dest).name());
}

}  // namespace

// Reached only by classes that do not override AssignTo, so assigning through such a class always
// throws.
void TPersistent::AssignTo(TPersistent& Dest) const {
  InvalidAssign(*this, Dest);
}

void TComputerItem::AssignTo(TPersistent& Dest) const {
  // A target of this class or one derived from it passes the cast; any other type throws before a
  // field is written, leaving Dest untouched.
  auto* Target = dynamic_cast<TComputerItem*>(&Dest);
  if (Target == nullptr)
    InvalidAssign(*this, Dest);
  Target->FRTT = FRTT;
  Target->FRttUs = FRttUs;
  Target->FIPAddr = FIPAddr;
  Target->FResult = FResult;
  Target->FUnreachable = FUnreachable;
  Target->FResponders = FResponders;
}

bool TLocationItem::HasLocation() const noexcept {
  // Latitude 48.85 with longitude 0.0 gives false, because only one coordinate clears
  // kZeroCoordinate.
  return std::fabs(FLat) > kZeroCoordinate && std::fabs(FLong) > kZeroCoordinate;
}

bool TLocationItem::IsRoutePoint() const noexcept {
  if (!HasLocation())
    return false;
  // A country named, and no city: its middle, not a router's place. (A continent alone
  // comes with a radius that says as much.)
  const bool CountryOnly = FCityName.empty() && (!FCountryCode.empty() || !FCountryName.empty());
  // City "Lyon" with accuracy 20 gives true; country code "FR" with no city gives false; accuracy
  // exactly 500 fails the strict comparison; an unknown accuracy of 0 passes.
  return !CountryOnly && FAccuracyKm < kRoutePointAccuracyKm;
}

std::string NetworkText(const TLocationItem& Location) {
  if (Location.ASNumber() == 0)
    return {};
  // Organisation "AS64500" under number 64500 yields just "AS64500"; "Example Net" yields "AS64500
  // Example Net".
  std::string Text = "AS" + std::to_string(Location.ASNumber());
  // Some holders are known by their number alone; it is not said twice.
  if (!Location.ASOrganization().empty() && Location.ASOrganization() != Text)
    Text += " " + Location.ASOrganization();
  return Text;
}

void TLocationItem::AssignTo(TPersistent& Dest) const {
  auto* Target = dynamic_cast<TLocationItem*>(&Dest);
  if (Target == nullptr)
    InvalidAssign(*this, Dest);
  Target->FLat = FLat;
  Target->FLong = FLong;
  Target->FCityName = FCityName;
  Target->FCountryName = FCountryName;
  Target->FCountryCode = FCountryCode;
  Target->FContinentName = FContinentName;
  Target->FContinentCode = FContinentCode;
  Target->FASNumber = FASNumber;
  Target->FASOrganization = FASOrganization;
  Target->FAccuracyKm = FAccuracyKm;
  Target->FSource = FSource;
  Target->FDatabasePlace = FDatabasePlace;
  Target->FNameHint = FNameHint;
}

TComputerItem& TComputerList::Add(std::unique_ptr<TComputerItem> Item) {
  if (!Item)
    throw EListError("Hop list: cannot add an empty item");
  // Items are held by unique_ptr, so returned references survive later vector growth.
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

TComputerItem& TComputerList::Items(size_t Index) const {
  if (Index >= FItems.size())
    throw EListError("Hop list: index " + std::to_string(Index) + " out of bounds (" +
                     std::to_string(FItems.size()) + " hops)");
  return *FItems[Index];
}

TComputerItem& TComputerList::Last() const {
  if (FItems.empty())
    throw EListError("Hop list: no last hop in an empty list");
  return *FItems.back();
}

void TComputerList::CloneFrom(const TComputerList& ComputerList) {
  // Without this check, Clear would empty the source before it is read.
  if (&ComputerList == this)
    return;
  Clear();
  FItems.reserve(ComputerList.Count());
  for (const auto& Source : ComputerList)
    Add(std::make_unique<TComputerItem>()).Assign(*Source);
}

TLocationItem& TLocationList::AddOrSetValue(const TIPAddr& Key, std::unique_ptr<TLocationItem> Value) {
  if (!Value)
    throw EListError("Location list: cannot add an empty item");
  // operator[] creates a null slot for a new key; the move then frees any previous value.
  auto& Slot = FItems[Key];
  Slot = std::move(Value);
  return *Slot;
}

TLocationItem& TLocationList::Add(const TIPAddr& Key, std::unique_ptr<TLocationItem> Value) {
  if (!Value)
    throw EListError("Location list: cannot add an empty item");
  // When the key exists, try_emplace leaves Value unmoved, so the new item is freed on the throw
  // and the old entry stays.
  auto [it, inserted] = FItems.try_emplace(Key, std::move(Value));
  if (!inserted)
    throw EListError("Location list: duplicates not allowed (" + Key.ToString() + ")");
  return *it->second;
}

TLocationItem& TLocationList::Items(const TIPAddr& Key) const {
  auto It = FItems.find(Key);
  if (It == FItems.end())
    throw EListError("Location list: item not found (" + Key.ToString() + ")");
  return *It->second;
}

// On a miss Value is left as the caller set it.
bool TLocationList::TryGetValue(const TIPAddr& Key, TLocationItem*& Value) const {
  auto It = FItems.find(Key);
  if (It == FItems.end())
    return false;
  Value = It->second.get();
  return true;
}

void TLocationList::CloneFrom(const TLocationList& LocationList) {
  if (&LocationList == this)
    return;
  Clear();
  for (const auto& [key, source] : LocationList) {
    // The source's keys are unique, so this Add cannot hit a duplicate.
    Add(key, std::make_unique<TLocationItem>());
    Items(key).Assign(*source);
  }
}

}  // namespace orbitrace
