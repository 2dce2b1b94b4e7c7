/*
 * Turns a parsed request into the reply array by looking each item up in the geolocation database
 * and, when a network table is given, in that table as well, folding any network into the record's
 * traits. It also renders JSON values as compact text and builds the error body used for refusals.
 */
#include "GeoReply.h"

#include <nlohmann/json.hpp>

namespace orbitrace {

namespace {

// The network of Item, or none; a damaged line in the tables costs the network only,
// not the place.
std::optional<TNetwork> FindNetwork(const TNetworkTable* Networks, const std::string& Item) {
  if (Networks == nullptr)
    return std::nullopt;
  // A damaged table line throws ENetworkDataError; catching it here keeps the database record in
  // the reply.
  try {
    return Networks->Find(Item);
  } catch (const ENetworkDataError&) {
    return std::nullopt;
  }
}

void AddNetwork(nlohmann::json& Record, const TNetwork& Network) {
  nlohmann::json& Traits = Record["traits"];
  // operator[] inserts null when "traits" is absent, so that case and any non-object value are
  // both replaced before the two members are set.
  if (!Traits.is_object())
    Traits = nlohmann::json::object();
  Traits["autonomous_system_number"] = Network.Number;
  Traits["autonomous_system_organization"] = Network.Organization;
}

}  // namespace

nlohmann::json BuildGeoReply(const TGeoDatabase& Database, const TNetworkTable* Networks,
                             const TGeoRequest& Request) {
  auto Reply = nlohmann::json::array();
  for (const auto& Item : Request.Items) {
    nlohmann::json Element = {{"item", Item}};
    // A damaged database throws std::runtime_error, which leaves the whole reply unbuilt.
    std::optional<nlohmann::json> Record = Database.Lookup(Item);
    if (auto Network = FindNetwork(Networks, Item)) {
      // An address with a network but no database record gets an empty object, so its record holds
      // the traits alone.
      if (!Record)
        Record = nlohmann::json::object();
      AddNetwork(*Record, *Network);
    }
    if (Record)
      Element["info"] = std::move(*Record);
    Reply.push_back(std::move(Element));
  }
  return Reply;
}

std::string JsonText(const nlohmann::json& Value) {
  // The -1 indent gives compact output, and the replace handler substitutes invalid UTF-8 instead
  // of throwing.
  return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorBody(const std::string& Reason) {
  return JsonText(nlohmann::json{{"error", Reason}});
}

}  // namespace orbitrace
