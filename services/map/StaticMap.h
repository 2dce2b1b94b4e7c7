#pragma once

// The static map endpoint's work: a query in, a PNG map (or a refusal with its reason)
// out. Drawn from Natural Earth vector data, decoded once, coarse levels first.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace orbitrace {

class TMapLevels;

struct TMapReply {
  int Status;               // 200, 400, 503 without data, or 500 when rendering itself failed
  std::string ContentType;  // image/png, or application/json with {"error": "..."}
  std::string Body;
};

class TMapRenderer {
public:
  // Decodes and projects the world-atlas topologies in WorldAtlasDir
  // (countries-110m.json, countries-50m.json, countries-10m.json) now. Throws
  // std::runtime_error with the file and the reason when it cannot.
  static std::unique_ptr<TMapRenderer> Load(const std::string& WorldAtlasDir);

  // A renderer with no data yet, for LoadLevels() on one thread while Handle() serves
  // on others.
  TMapRenderer();
  ~TMapRenderer();

  // Decodes the levels coarsest first; a view is drawn as soon as its level is there,
  // so a whole-world map need not wait for the detailed data (see MapLevels.h). False
  // when the data cannot be had (Failure() says why) or Stop was requested first.
  // Read stands in for the reading of the files, for tests (see TMapLevels::Load).
  bool LoadLevels(const std::string& WorldAtlasDir, std::stop_token Stop = {},
                  const std::function<std::string(const std::string& Path)>& Read = {});
  // Every level is there.
  bool Loaded() const;
  // Why the data cannot be had; empty while it loads or once it is all there.
  std::string Failure() const;
  // Views waiting for their level now.
  int Waiting() const;

  // Parses the percent-decoded query parameters and renders; safe from any number of
  // threads, also while LoadLevels() runs. Bad input and failed renders come back as
  // replies, not throws. A view whose level is still loading waits for it up to
  // MaxWait, then gets 503; data that cannot be had gives every query 503 with the
  // reason.
  TMapReply Handle(const std::multimap<std::string, std::string>& Params,
                   std::chrono::milliseconds MaxWait = {}) const;

  TMapRenderer(const TMapRenderer&) = delete;
  TMapRenderer& operator=(const TMapRenderer&) = delete;

private:
  std::unique_ptr<TMapLevels> FLevels;
};

}  // namespace orbitrace
