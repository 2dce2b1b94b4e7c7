#pragma once

// The geolocation exchange: the request document and the reading of the reply into the
// location list.

#include "Core.Routing.Records.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace orbitrace {

// Deeper replies are refused as malformed; a well-formed one nests four levels.
inline constexpr int kMaxGeoReplyDepth = 64;

// Items of one lookup, within what the geolocation service takes.
inline constexpr size_t kMaxGeoRequestItems = 512;

// {"version":1,"target":...,"items":[...]}: compact, members in this order, the items
// being the answering hops' addresses in hop order that are keys of LocationList, then
// the other addresses that answered hops probed on several flows (for the map's fan),
// each once, that are keys too, as many as kMaxGeoRequestItems leaves room for.
std::string BuildGeoRequest(const TIPAddr& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList);

// Walks Path ("a/b/c") through nested objects from Obj. True with Value set when the
// walk meets a string, number, boolean or array (even with segments left); false for
// a missing member, null, an empty path, or a path that ends on an object.
bool FindJSONValue(const nlohmann::json* Obj, const std::string& Path, const nlohmann::json*& Value);

// Reads a reply (bytes as received) into LocationList. False, with nothing written,
// when the text is not JSON or not an array. Raises (EInvalidCast, EConvertError,
// EListError) for an element that is not an object, lacks "item", names no key of the
// list, or carries a coordinate that is not a number; earlier elements stay written.
// A latitude beyond +-90 or a longitude beyond +-180 (or one that is not finite) leaves
// the item without a location (both 0), its names and network kept.
bool ParseGeoData(const std::string& Stream, TLocationList& LocationList);

}  // namespace orbitrace
