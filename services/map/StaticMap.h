#pragma once

// The static map endpoint's work: a query in, a PNG map (or a refusal with its reason)
// out. Drawn from Natural Earth vector data, decoded once.

#include <map>
#include <memory>
#include <string>

namespace orbitrace {

struct TMapReply {
  int Status;               // 200, 400, or 500 when rendering itself failed
  std::string ContentType;  // image/png, or application/json with {"error": "..."}
  std::string Body;
};

class TMapRenderer {
public:
  // Decodes and projects the world-atlas topologies in WorldAtlasDir
  // (countries-110m.json, countries-50m.json, countries-10m.json) once. Throws
  // std::runtime_error with the file and the reason when it cannot.
  static std::unique_ptr<TMapRenderer> Load(const std::string& WorldAtlasDir);

  // Parses the percent-decoded query parameters and renders. Thread-safe: nothing
  // shared is written. Bad input and failed renders come back as replies, not throws.
  TMapReply Handle(const std::multimap<std::string, std::string>& Params) const;

  ~TMapRenderer();
  TMapRenderer(const TMapRenderer&) = delete;
  TMapRenderer& operator=(const TMapRenderer&) = delete;

private:
  struct TLayers;
  explicit TMapRenderer(std::unique_ptr<TLayers> Layers);
  std::unique_ptr<TLayers> FLayers;
};

}  // namespace orbitrace
