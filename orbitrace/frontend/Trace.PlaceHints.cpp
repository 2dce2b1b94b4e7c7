/*
 * Loads the place index once, on a detached thread, and hands its outcome through a shared future,
 * so Reader's lambdas and Problem block only until the load has ended. A failed load leaves Index
 * null and keeps the exception's text as Problem.
 */
#include "Trace.PlaceHints.h"

#include "LocalServices.h"
#include "Places.NameHints.h"

#include <thread>

namespace orbitrace {

struct TPlaceHints::TLoaded {
  std::shared_ptr<const TPlaceIndex> Index;
  std::string Problem;
};

TPlaceHints::TPlaceHints(std::string Dir) {
  if (Dir.empty())
    Dir = DefaultDataDir() + "/places";
  std::packaged_task<std::shared_ptr<const TLoaded>()> Task([Dir] {
    auto Loaded = std::make_shared<TLoaded>();
    try {
      Loaded->Index = TPlaceIndex::Load(Dir);
    } catch (const std::exception& E) {
      Loaded->Problem = E.what();
    }
    return std::shared_ptr<const TLoaded>(std::move(Loaded));
  });
  FLoaded = Task.get_future().share();
  // Detached, as the load cannot be cut short; the future keeps its outcome.
  std::thread(std::move(Task)).detach();
}

TNameHintReader TPlaceHints::Reader() const {
  return [Loaded = FLoaded](const std::string& HostName) -> std::optional<TNameHint> {
    // Each reader holds its own copy of the shared future, so readers on several threads can wait
    // on it at once.
    const std::shared_ptr<const TLoaded>& Index = Loaded.get();
    // A null Index means the load failed: every name then gets no hint.
    return Index->Index ? Index->Index->Hint(HostName) : std::nullopt;
  };
}

std::string TPlaceHints::Problem() const {
  return FLoaded.get()->Problem;
}

}  // namespace orbitrace
