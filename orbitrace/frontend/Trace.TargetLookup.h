#pragma once

// A typed target looked up on a thread of its own, so that the thread that asked (the
// window's) stays free while a name server takes its time.

#include "Core.Thread.h"
#include "Trace.Target.h"

#include <functional>
#include <memory>
#include <string>

namespace orbitrace {

class TTargetLookup {
public:
  // Runs on the lookup's thread: LookUpTarget unless a test says otherwise.
  using TLookUp = std::function<TTargetAnswer(const std::string& Text, TAddrType AddrType)>;
  // On the owner's thread, once, unless the lookup was cut off first.
  using TOnAnswer = std::function<void(const TTargetAnswer& Answer)>;

  // Starts the lookup at once.
  TTargetLookup(TOwnerThread& Owner, const std::string& Text, TAddrType AddrType, TOnAnswer OnAnswer,
                TLookUp LookUp = {});
  // Cuts the lookup off: no answer comes after this, and none touches this object. A
  // resolver that hangs is not waited for; it keeps only its own thread.
  ~TTargetLookup();
  TTargetLookup(const TTargetLookup&) = delete;
  TTargetLookup& operator=(const TTargetLookup&) = delete;

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};

}  // namespace orbitrace
