#include "Trace.TargetLookup.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace orbitrace {

struct TTargetLookup::TShared {
  TOwnerThread& Owner;
  TOnAnswer OnAnswer;
  std::mutex Mutex;
  bool CutOff = false;  // guarded by Mutex

  TShared(TOwnerThread& AOwner, TOnAnswer AOnAnswer) : Owner(AOwner), OnAnswer(std::move(AOnAnswer)) {}

  bool IsCutOff() {
    std::lock_guard Lock(Mutex);
    return CutOff;
  }
};

TTargetLookup::TTargetLookup(TOwnerThread& Owner, const std::string& Text, TAddrType AddrType,
                             TOnAnswer OnAnswer, TLookUp LookUp)
    : FShared(std::make_shared<TShared>(Owner, std::move(OnAnswer))) {
  if (!LookUp)
    LookUp = LookUpTarget;
  // Detached: the shared state outlives this object for the thread.
  std::thread([Shared = FShared, Text, AddrType, LookUp = std::move(LookUp)] {
    TTargetAnswer Answer;
    try {
      Answer = LookUp(Text, AddrType);
    } catch (const std::exception& E) {
      Answer = {TTargetAnswer::taFailed, {}, E.what()};
    }
    std::lock_guard Lock(Shared->Mutex);
    if (Shared->CutOff)
      return;
    Shared->Owner.Post([Shared, Answer] {
      // Cut off and answered on the same thread, the owner's: no answer slips past a
      // cut-off. The lock is not held over the call, which may end this lookup.
      if (!Shared->IsCutOff())
        Shared->OnAnswer(Answer);
    });
  }).detach();
}

TTargetLookup::~TTargetLookup() {
  std::lock_guard Lock(FShared->Mutex);
  FShared->CutOff = true;
}

}  // namespace orbitrace
