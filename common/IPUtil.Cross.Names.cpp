// The platform-neutral half of the name service: the IDNA form of a host name, the
// socket address of a TIPAddr, and the neighbour-lookup shortcut on TIPAddr.

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.h"

#include <idn2.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace orbitrace {

namespace {

struct TIdnFree {
  void operator()(char* Text) const noexcept { idn2_free(Text); }
};

bool IsASCII(std::string_view Text) {
  for (unsigned char Ch : Text)
    if (Ch >= 0x80)
      return false;
  return true;
}

std::string LowerASCII(std::string_view Text) {
  std::string Result(Text);
  for (char& Ch : Result)
    if (Ch >= 'A' && Ch <= 'Z')
      Ch = static_cast<char>(Ch - 'A' + 'a');
  return Result;
}

// An ASCII label only changes case: libidn2 would refuse labels that DNS happily
// serves ("r1--core", "-x", "xn--" labels that are not Punycode). A label it refuses
// otherwise (bad UTF-8, a disallowed code point) goes on as it is, lower-cased, so the
// resolver answers "unknown" for it rather than this code guessing a spelling.
std::string LabelToASCII(std::string_view Label) {
  // idn2 reads a C string and would stop at an embedded zero; such a label stays
  // whole so that the resolver refuses the name instead of looking up its prefix.
  if (IsASCII(Label) || Label.find('\0') != std::string_view::npos)
    return LowerASCII(Label);
  const std::string Input(Label);
  char* Output = nullptr;
  const int Status = idn2_to_ascii_8z(Input.c_str(), &Output, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, TIdnFree> Owned(Output);
  if (Status != IDN2_OK || Output == nullptr)
    return LowerASCII(Label);
  return std::string(Output);
}

}  // namespace

std::string HostNameToASCII(const std::string& Name) {
  std::string Result;
  Result.reserve(Name.size());
  size_t Start = 0;
  for (;;) {
    const size_t Dot = Name.find('.', Start);
    const std::string_view Label =
        std::string_view(Name).substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    Result += LabelToASCII(Label);
    if (Dot == std::string::npos)
      break;
    Result += '.';
    Start = Dot + 1;
  }
  return Result;
}

bool TCustomNetIO::GetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                                     std::vector<TIPAddr>& AddrList) {
  AddrList.clear();
  FLookupFailure.clear();
  return DoGetIPAddrFromName(HostNameToASCII(Name), AddrType, AddrList);
}

TSockInfo::TSockInfo(const TIPAddr& IPAddr, uint16_t Port) : FSockAddr{}, FSockSize(0) {
  static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28);
  static_assert(sizeof(FSockAddr) >= sizeof(sockaddr_in6));
  switch (IPAddr.Ver) {
    case atIPv4: {
      sockaddr_in Addr{};
      Addr.sin_family = AF_INET;
      Addr.sin_port = HostToNet16(Port);
      Addr.sin_addr.s_addr = IPAddr.V4Addr;
      std::memcpy(FSockAddr, &Addr, sizeof Addr);
      FSockSize = sizeof Addr;
      break;
    }
    case atIPv6: {
      sockaddr_in6 Addr{};
      Addr.sin6_family = AF_INET6;
      Addr.sin6_port = HostToNet16(Port);
      std::memcpy(&Addr.sin6_addr, IPAddr.V6Addr.Byte, sizeof Addr.sin6_addr);
      std::memcpy(FSockAddr, &Addr, sizeof Addr);
      FSockSize = sizeof Addr;
      break;
    }
    default:
      AssertionFailure("common/IPUtil.Cross", 1092);
  }
}

const sockaddr* TSockInfo::SockAddr() const noexcept {
  return reinterpret_cast<const sockaddr*>(FSockAddr);
}

bool TIPAddr::GetHWAddr(THWAddr& HWAddr) const {
  TPlatformNetIO NetIO;
  return NetIO.GetHWAddrFromIPAddr(*this, HWAddr);
}

}  // namespace orbitrace
