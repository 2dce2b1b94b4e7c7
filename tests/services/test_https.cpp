// HTTPS: a throwaway CA and a server certificate for 127.0.0.1 and localhost made here
// with the openssl tool; the client trusts that CA and no other.

#include "HttpClient.h"
#include "ServiceFixture.h"

#include "ServiceFront.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace orbitrace::test {
namespace {

// Runs a fixed openssl command line in Dir; false when it fails.
bool OpenSsl(const std::string& Dir, const std::string& Arguments) {
  // Runs inside Dir, and sends openssl's output to openssl.log there. Only an exit status of 0
  // counts as success.
  const std::string Command = "cd '" + Dir + "' && openssl " + Arguments + " >openssl.log 2>&1";
  return std::system(Command.c_str()) == 0;
}

// ca.pem/ca.key (Name as its subject), and when Server is set server.pem/server.key
// signed by it for 127.0.0.1 and localhost.
void MakeCa(const std::string& Dir, const std::string& Name, bool Server) {
  // P-256 keys, written unencrypted (-nodes) so the server can load them without a passphrase.
  const std::string Ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // A self-signed CA valid for two days. An ASSERT here returns only from MakeCa, so the caller
  // must check for fatal failures.
  ASSERT_TRUE(OpenSsl(Dir, "req -x509 " + Ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=" + Name +
                               "' -addext basicConstraints=critical,CA:TRUE"
                               " -addext keyUsage=critical,keyCertSign,cRLSign"));
  if (!Server)
    return;
  // Makes a leaf certificate for server use, with both the IP and the DNS name as subject
  // alternative names, so both URLs in the test verify.
  std::ofstream(Dir + "/server.ext") << "basicConstraints=CA:FALSE\n"
                                        "keyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\n"
                                        "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  ASSERT_TRUE(OpenSsl(Dir, "req " + Ec + " -keyout server.key -out server.csr -subj /CN=localhost"));
  // The CA signs the request; -CAcreateserial writes the serial file it needs.
  ASSERT_TRUE(OpenSsl(Dir,
                      "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                      " -days 2 -extfile server.ext -out server.pem"));
}

TEST(Https, RoundTripTrustsOnlyTheServersCa) {
  TTempDir Trusted, Stranger;
  MakeCa(Trusted.Path(), "Orbitrace test CA", true);
  MakeCa(Stranger.Path(), "Some other CA", false);
  // MakeCa's ASSERTs only leave MakeCa, so this stops the test when any openssl step failed.
  if (HasFatalFailure())
    return;

  TServerOptions Options;
  Options.DataDir = TestDataDir();
  Options.TlsCert = Trusted.Path() + "/server.pem";
  Options.TlsKey = Trusted.Path() + "/server.key";
  TRunningFront Server(Options);
  // rfind at position 0 is a starts-with check: setting a certificate makes the front serve HTTPS
  // on loopback.
  ASSERT_EQ(Server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u) << Server.BaseUrl();
  // The localhost URL exercises the DNS name in the certificate, and the base URL exercises the
  // IP.
  const std::string Localhost = "https://localhost:" + std::to_string(Server.Port());

  struct Case {
    const char* Name;
    std::string Url;
    std::string CaFile;
    bool Trusted;
  };
  const Case Cases[] = {
      {"by address, with the CA", Server.BaseUrl(), Trusted.Path() + "/ca.pem", true},
      {"by name, with the CA", Localhost, Trusted.Path() + "/ca.pem", true},
      {"another CA", Server.BaseUrl(), Stranger.Path() + "/ca.pem", false},
      {"the system's CAs", Server.BaseUrl(), "", false},
  };
  const std::string Body = R"({"version":1,"target":"81.2.69.142","items":["81.2.69.142"]})";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // An empty CaFile is the case named for the system's CAs, which do not hold this throwaway CA.
    const auto Reply = Fetch({.Method = "POST", .Url = C.Url + kGeoPath, .Body = Body, .CaFile = C.CaFile});
    if (C.Trusted) {
      ASSERT_EQ(Reply.CurlCode, CURLE_OK) << Reply.CurlError;
      EXPECT_EQ(Reply.Status, 200);
      const auto Doc = nlohmann::json::parse(Reply.Body, nullptr, false);
      ASSERT_TRUE(Doc.is_array() && Doc.size() == 1) << Reply.Body;
      EXPECT_EQ(Doc[0].value("item", ""), "81.2.69.142");
    } else {
      // Verification fails during the handshake, so no HTTP status is ever read.
      EXPECT_EQ(Reply.CurlCode, CURLE_PEER_FAILED_VERIFICATION) << Reply.CurlError;
      EXPECT_EQ(Reply.Status, 0);
    }
  }
  // A plain-HTTP client gets no service from the HTTPS port.
  const std::string Plain = "http://127.0.0.1:" + std::to_string(Server.Port()) + kHealthPath;
  // Either the transport fails or the reply is an error; either way no 200.
  EXPECT_NE(Get(Plain).Status, 200);
}

TEST(Https, UnusableCertificateIsRefusedAtStart) {
  TTempDir Dir;
  std::ofstream(Dir.Path() + "/junk.pem") << "not a certificate\n";
  TServerOptions Options;
  Options.DataDir = TestDataDir();
  Options.TlsCert = Dir.Path() + "/junk.pem";
  Options.TlsKey = Dir.Path() + "/junk.pem";
  // An unreadable certificate fails Bind at start rather than at the first connection.
  EXPECT_THROW(TServiceFront::Bind(Options), std::runtime_error);
  // With no key at all, the junk certificate is still refused.
  Options.TlsKey.clear();
  EXPECT_THROW(TServiceFront::Bind(Options), std::runtime_error);
}

}  // namespace
}  // namespace orbitrace::test
