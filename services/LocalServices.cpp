#include "LocalServices.h"

#include "ServiceFront.h"

namespace orbitrace {

TLocalServices::TLocalServices(std::unique_ptr<TServiceFront> Front) : FFront(std::move(Front)) {}

std::unique_ptr<TLocalServices> TLocalServices::Start(TLocalServiceOptions Local) {
  TServerOptions Options;
  Options.DataDir = std::move(Local.DataDir);
  Options.ListenSocket = Local.ListenSocket;
  // The program that embeds the services starts its work at once; its first lookup
  // comes later than the data in most runs, and waits for it otherwise.
  Options.LoadInBackground = true;
  Options.BeforeLoad = std::move(Local.BeforeLoad);
  Options.MapsOnFirstRequest = Local.MapsOnFirstRequest;
  // The front serves on its own event thread from the moment Bind returns.
  return std::unique_ptr<TLocalServices>(new TLocalServices(TServiceFront::Bind(Options)));
}

TLocalServices::~TLocalServices() {
  FFront->Stop();
}

std::string TLocalServices::BaseUrl() const {
  return FFront->BaseUrl();
}

}  // namespace orbitrace
