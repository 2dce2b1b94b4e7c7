#include "IPUtil.Linux.TransportProbe.h"

#include "IPUtil.Linux.TcpSynProbe.h"
#include "IPUtil.Linux.UdpFlowChannel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace orbitrace {

namespace {

// Destination ports a classic trace cycles through from its first one.
constexpr uint32_t kClassicPortRange = 128;

struct TSentUdp {
  std::shared_ptr<TUdpFlowChannel> Channel;
  std::optional<uint16_t> Number;
};

}  // namespace

uint16_t NextClassicUdpPort(uint16_t Port) {
  static std::atomic<uint32_t> Counter{0};
  const uint32_t Range = std::min<uint32_t>(kClassicPortRange, 65536u - Port);
  return static_cast<uint16_t>(Port + Counter.fetch_add(1, std::memory_order_relaxed) % Range);
}

TTransportPing::TTransportPing(const TProbeSpec& Spec) : FSpec(Spec) {}

TPingResult TTransportPing::SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                                     TIPAddr& Source) {
  uint32_t Us = 0;
  const TPingResult Result = SendEchoUs(IPAddr, TimeOut, TTL, Us, Source);
  if (Result != prNone)
    RTT = Us / 1000;
  return Result;
}

TPingResult TTransportPing::SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                                       TIPAddr& Source) {
  TFlowAnswer Answer;
  SendFlowsUs(IPAddr, TimeOut, TTL, std::span<TFlowAnswer>(&Answer, 1));
  if (Answer.Result != prNone) {
    RttUs = Answer.RttUs;
    Source = Answer.Source;
  }
  return Answer.Result;
}

void TTransportPing::SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                                 std::span<TFlowAnswer> Answers) {
  if (FSpec.Kind == pkTCP)
    SendTcpSyns(IPAddr, FSpec.DestinationPort(), TimeOut, TTL, Answers);
  else
    SendUdp(IPAddr, TimeOut, TTL, Answers);
}

void TTransportPing::SendUdp(const TIPAddr& Dest, uint32_t TimeOut, uint8_t TTL,
                             std::span<TFlowAnswer> Answers) {
  const TProbeClock::time_point Deadline = TProbeClock::now() + std::chrono::milliseconds(TimeOut);
  for (TFlowAnswer& Answer : Answers)
    Answer = {};
  // A TTL the kernel refuses (0 for IPv4) means no probe could be sent.
  if (TTL == 0 && Dest.Ver == atIPv4)
    return;
  const uint16_t Port = FSpec.DestinationPort();
  std::vector<TSentUdp> Sent(Answers.size());
  try {
    for (size_t I = 0; I < Answers.size(); ++I) {
      Sent[I].Channel = FSpec.ClassicUdp ? std::make_shared<TUdpFlowChannel>(Dest, NextClassicUdpPort(Port))
                                         : TUdpFlowChannel::Shared(Dest, Port, static_cast<int>(I));
      Sent[I].Number = Sent[I].Channel->Send(TTL);
    }
  } catch (...) {
    // The flows already sent must not stay waiting in their kept channels.
    for (const TSentUdp& Flow : Sent)
      if (Flow.Number)
        Flow.Channel->Await(*Flow.Number, TProbeClock::time_point{});
    throw;
  }
  // Reports that come while another flow is awaited wait in its queue with their
  // arrival time, so the flows share one deadline without their RTTs growing.
  for (size_t I = 0; I < Answers.size(); ++I)
    if (Sent[I].Number)
      Answers[I] = Sent[I].Channel->Await(*Sent[I].Number, Deadline);
}

}  // namespace orbitrace
