#include "GeoReply.h"

#include <nlohmann/json.hpp>

namespace orbitrace {

nlohmann::json BuildGeoReply(const TGeoDatabase& Database, const TGeoRequest& Request) {
  auto Reply = nlohmann::json::array();
  for (const auto& Item : Request.Items) {
    nlohmann::json Element = {{"item", Item}};
    if (auto Record = Database.Lookup(Item))
      Element["info"] = std::move(*Record);
    Reply.push_back(std::move(Element));
  }
  return Reply;
}

std::string JsonText(const nlohmann::json& Value) {
  return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorBody(const std::string& Reason) {
  return JsonText(nlohmann::json{{"error", Reason}});
}

}  // namespace orbitrace
