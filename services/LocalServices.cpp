#include "LocalServices.h"

#include "ServiceFront.h"

#include <thread>

namespace orbitrace {

struct TLocalServices::TImpl {
  std::unique_ptr<TServiceFront> Front;
  std::thread Thread;
};

TLocalServices::TLocalServices() : FImpl(std::make_unique<TImpl>()) {}

std::unique_ptr<TLocalServices> TLocalServices::Start(TLocalServiceOptions Local) {
  TServerOptions Options;
  Options.DataDir = std::move(Local.DataDir);
  Options.ListenSocket = Local.ListenSocket;
  // The program that embeds the services starts its work at once; its first lookup
  // comes later than the data in most runs, and waits for it otherwise.
  Options.LoadInBackground = true;
  Options.BeforeLoad = std::move(Local.BeforeLoad);
  Options.MapsOnFirstRequest = Local.MapsOnFirstRequest;
  std::unique_ptr<TLocalServices> Services(new TLocalServices());
  // The socket listens once Bind returns, so connections made from here on queue until
  // the thread's accept loop takes them.
  Services->FImpl->Front = TServiceFront::Bind(Options);
  TServiceFront& Front = *Services->FImpl->Front;
  Services->FImpl->Thread = std::thread([&Front] { Front.Serve(); });
  return Services;
}

TLocalServices::~TLocalServices() {
  if (FImpl->Thread.joinable()) {
    FImpl->Front->Stop();
    FImpl->Thread.join();
  }
}

std::string TLocalServices::BaseUrl() const {
  return FImpl->Front->BaseUrl();
}

}  // namespace orbitrace
