#pragma once

// The static map endpoint's work, apart from HTTP: query parameters in, image out.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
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
  // Reads nothing yet: Load() does, on whichever thread the owner chooses.
  explicit TMapEndpoint(const std::string& WorldAtlasDir);
  ~TMapEndpoint();

  // Loads the Natural Earth data from WorldAtlasDir once, coarse levels first; returns
  // early when Stop is requested. When the data cannot be had, the endpoint still
  // stands and answers 503 with the reason (StatusText()).
  void Load(std::stop_token Stop = {});
  enum TReload { rlSwitched, rlUnchanged, rlRefused };
  // Reads the data again beside the data in service and switches to it once every
  // level is there; requests under way finish on the data they began with. Files that
  // are the same as those read last time (name, size, time, inode) are not read again
  // (rlUnchanged). When the new data cannot be had (or Stop comes first), the old
  // stays in service: rlRefused with the reason in Reason. Not at the same time as
  // Load().
  TReload Reload(std::stop_token Stop, std::string& Reason);

  bool Loading() const;
  bool Available() const;
  // The data in use, or why there is none, or that it is still loading.
  std::string StatusText() const;
  // Requests waiting for data still loading.
  int Waiting() const;

  // Params as percent-decoded query parameters; safe from any number of threads, also
  // while Load() runs. A request that needs data still loading waits up to MaxWait.
  TMapEndpointReply Handle(const std::multimap<std::string, std::string>& Params,
                           std::chrono::milliseconds MaxWait = {}) const;

  // What a query asks to have drawn, weighed before it is queued: its pixels
  // (width*height*scale^2) against the drawing budget, its cost (MapCost.h) against the
  // front's bound and lanes. Both 0 for a query that Handle() refuses with 400.
  struct TWeight {
    uint64_t Pixels = 0;
    uint64_t Cost = 0;
  };
  static TWeight Weigh(const std::multimap<std::string, std::string>& Params);

private:
  std::shared_ptr<const TMapRenderer> Current() const;

  std::string FDir;
  // What the files in FDir were when the data in service was read; empty when none is.
  std::string FReadFiles;
  mutable std::mutex FLock;
  // Replaced whole under FLock by Reload(); a request holds its own reference.
  std::shared_ptr<TMapRenderer> FRenderer;
};

}  // namespace orbitrace
