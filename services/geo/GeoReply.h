#pragma once

// The geolocation reply: one element per requested item, in the request's order.

#include "GeoDatabase.h"
#include "GeoRequest.h"
#include "NetworkTable.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace orbitrace {

// [{"item": <text as sent>, "info": <record>}, ...]; an item the database does not
// know, or one that is no address, gets its element without "info". With Networks, a
// record gains its network as traits.autonomous_system_number and
// traits.autonomous_system_organization, the members MaxMind's own records use; an
// address with a network but no place gets a record of its traits alone.
nlohmann::json BuildGeoReply(const TGeoDatabase& Database, const TNetworkTable* Networks,
                             const TGeoRequest& Request);

// {"error": "<reason>"}: the body of every refusal of the services.
std::string ErrorBody(const std::string& Reason);

// Compact JSON text; text that is not UTF-8 (which a damaged record could hold) is
// replaced rather than failing the whole reply.
std::string JsonText(const nlohmann::json& Value);

}  // namespace orbitrace
