#pragma once

// The geolocation reply: one element per requested item, in the request's order.

#include "GeoDatabase.h"
#include "GeoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace orbitrace {

// [{"item": <text as sent>, "info": <record>}, ...]; an item the database does not
// know, or one that is no address, gets its element without "info".
nlohmann::json BuildGeoReply(const TGeoDatabase& Database, const TGeoRequest& Request);

// {"error": "<reason>"}: the body of every refusal of the services.
std::string ErrorBody(const std::string& Reason);

// Compact JSON text; text that is not UTF-8 (which a damaged record could hold) is
// replaced rather than failing the whole reply.
std::string JsonText(const nlohmann::json& Value);

}  // namespace orbitrace
