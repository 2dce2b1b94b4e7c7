#pragma once

// The static map endpoint's work, apart from HTTP: query parameters in, image out.

#include <map>
#include <memory>
#include <string>

namespace orbitrace {

class TMapRenderer;

struct TMapEndpointReply {
  int Status;
  std::string ContentType;
  std::string Body;
};

class TMapEndpoint {
public:
  // Loads the Natural Earth data from WorldAtlasDir once. When it cannot, the endpoint
  // still stands and answers 503 with the reason (StatusText()).
  explicit TMapEndpoint(const std::string& WorldAtlasDir);
  ~TMapEndpoint();

  bool Available() const { return FRenderer != nullptr; }
  const std::string& StatusText() const { return FStatus; }

  // Params as percent-decoded query parameters; safe from any number of threads.
  TMapEndpointReply Handle(const std::multimap<std::string, std::string>& Params) const;

private:
  std::unique_ptr<TMapRenderer> FRenderer;
  std::string FStatus;
};

}  // namespace orbitrace
