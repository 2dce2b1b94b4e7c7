/*
 * Tests the HTTP fetch and the endpoint settings. HttpGet is checked against a loopback server for
 * status codes, the body cap, redirects and a non-HTTP scheme. CheckBaseUrl and
 * EndpointsFromEnvironment are checked for which base URLs they accept and how they trim them. TLS
 * verification is checked against an extra CA named by an environment variable, using a CA and
 * server certificate that openssl makes in a temporary directory. The settings and TLS tests set
 * and unset process-wide environment variables, so each one clears the variables it touched before
 * it ends.
 */
#include "Core.Routing.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbitrace {
namespace {

TEST(Http, StatusBodyLimitAndNoRedirects) {
  test::TLoopbackServer Server([](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == "/big") {
      // One byte over kMaxHttpBodyBytes, so the cap is hit by the smallest possible excess.
      Response.set_content(std::string(kMaxHttpBodyBytes + 1, 'x'), "application/octet-stream");
    } else if (Request.path == "/moved") {
      Response.set_redirect("/elsewhere");
    } else {
      Response.status = 418;
      Response.set_content("teapot", "text/plain");
    }
  });
  std::string Body = "old";
  // HttpGet returns a non-2xx status instead of throwing, and still fills Body with that reply's
  // content.
  EXPECT_EQ(HttpGet(Server.BaseUrl() + "/x", Body), 418);
  EXPECT_EQ(Body, "teapot");
  EXPECT_EQ(HttpGet(Server.BaseUrl() + "/moved", Body), 302);
  // Two requests, /x and /moved, prove that no request for /elsewhere followed the 302.
  EXPECT_EQ(Server.Received().size(), 2u);  // the redirect was not followed
  // Reset so that the check after the catch shows a refused oversized reply leaves the caller's
  // string as it was.
  Body = "old";
  try {
    HttpGet(Server.BaseUrl() + "/big", Body);
    // Used instead of EXPECT_THROW so that the catch below can also check the error's text.
    ADD_FAILURE() << "an oversized reply was accepted";
  } catch (const EHttpError& E) {
    EXPECT_NE(std::string(E.what()).find("larger than"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Body, "old");
  // A file: URL is refused with the same error type as a network failure.
  EXPECT_THROW(HttpGet("file:///etc/hostname", Body), EHttpError);
}

TEST(Settings, BaseUrls) {
  struct Case {
    const char* Url;
    // The cases show the rule: only http or https, a host is required, at most a bare trailing
    // slash as the path (it is dropped), and no user part or query; ports and bracketed IPv6 hosts
    // pass unchanged.
    const char* Expected;  // nullptr: refused
  } Cases[] = {
      {"https://geo.example.net:8443", "https://geo.example.net:8443"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[2001:db8::1]:80", "http://[2001:db8::1]:80"},
      {"https://geo.example.net/api", nullptr},
      {"ftp://geo.example.net", nullptr},
      {"geo.example.net", nullptr},
      {"https://", nullptr},
      {"https://user@geo.example.net", nullptr},
      {"https://geo.example.net?x=1", nullptr},
  };
  for (const Case& C : Cases) {
    if (C.Expected != nullptr) {
      EXPECT_EQ(CheckBaseUrl("ORBITRACE_GEO_URL", C.Url), C.Expected);
    } else {
      EXPECT_THROW(CheckBaseUrl("ORBITRACE_GEO_URL", C.Url), std::invalid_argument) << C.Url;
    }
  }
}

// Each variable is read on its own: an unset one yields an empty string, not an error. A set one
// is trimmed as CheckBaseUrl trims it. One bad value makes the whole call throw, even when the
// other is valid.
TEST(Settings, EachSettingFromTheEnvironmentOnItsOwn) {
  ::unsetenv(kGeoUrlVariable);
  ::unsetenv(kMapUrlVariable);
  EXPECT_EQ(EndpointsFromEnvironment().GeoBaseUrl, "");
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "");
  ::setenv(kGeoUrlVariable, "http://127.0.0.1:1", 1);
  EXPECT_EQ(EndpointsFromEnvironment().GeoBaseUrl, "http://127.0.0.1:1");
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "");
  ::setenv(kMapUrlVariable, "https://maps.example.net/", 1);
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "https://maps.example.net");
  ::setenv(kMapUrlVariable, "maps.example.net", 1);
  // The geo URL is still valid here; the bad map URL alone makes the call fail.
  EXPECT_THROW(EndpointsFromEnvironment(), std::invalid_argument);
  ::unsetenv(kGeoUrlVariable);
  ::unsetenv(kMapUrlVariable);
}

}  // namespace
}  // namespace orbitrace

namespace orbitrace {
namespace {

// A throwaway CA and a certificate for 127.0.0.1 signed by it, made with openssl.
class TTestCertificates {
public:
  TTestCertificates() {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array, not a string
    // literal.
    char Dir[] = "/tmp/orbitrace-tls-XXXXXX";
    if (::mkdtemp(Dir) == nullptr)
      throw std::runtime_error("no temporary directory");
    FDir = Dir;
    const std::string D = FDir;
    // P-256 keys; -nodes leaves them unencrypted so openssl never prompts for a passphrase.
    const std::string Ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string Script =
        "cd " + D + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf" + " && openssl req -x509" + Ec +
        " -keyout ca.key -out ca.pem -days 1 -subj /CN=OrbitraceTestCA" + " && openssl req" + Ec +
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
        " -out server.pem -days 1 -extfile ext.cnf";
    // Output is discarded; a failure only leaves FMade false, so the test skips rather than fails
    // where openssl is missing.
    FMade = std::system((Script + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Removes the directory whether or not the certificates were made.
  ~TTestCertificates() { std::system(("rm -rf " + FDir).c_str()); }
  bool Made() const { return FMade; }
  std::string File(const char* Name) const { return FDir + "/" + Name; }

private:
  std::string FDir;
  bool FMade = false;
};

// Sets the CA variable for its scope only; the destructor unsets it even when an assertion inside
// the scope returns early.
class TCAFileSetting {
public:
  explicit TCAFileSetting(const std::string& File) { ::setenv(kCAFileVariable, File.c_str(), 1); }
  ~TCAFileSetting() { ::unsetenv(kCAFileVariable); }
};

TEST(Http, CertificatesAreVerifiedAgainstTheExtraCA) {
  TTestCertificates Certificates;
  if (!Certificates.Made())
    GTEST_SKIP() << "openssl could not make test certificates";
  httplib::SSLServer Server(Certificates.File("server.pem").c_str(), Certificates.File("server.key").c_str());
  ASSERT_TRUE(Server.is_valid());
  Server.Get("/", [](const httplib::Request&, httplib::Response& Response) {
    Response.set_content("secure", "text/plain");
  });
  // Binding to any free port avoids clashes; the port is read back to build the URL.
  const int Port = Server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(Port, 0);
  // listen_after_bind blocks, so it runs on its own thread; stop and join below end it.
  std::thread Serving([&] { Server.listen_after_bind(); });
  const std::string Url = "https://127.0.0.1:" + std::to_string(Port) + "/";

  std::string Body;
  ::unsetenv(kCAFileVariable);
  // With the variable unset only the default trust, which lacks the throwaway CA, is used, so
  // verification fails.
  EXPECT_THROW(HttpGet(Url, Body), EHttpError);  // unknown issuer
  {
    TCAFileSetting Trust(Certificates.File("ca.pem"));
    // The same URL now verifies, since the extra CA signed the server's certificate.
    EXPECT_EQ(HttpGet(Url, Body), 200);
    EXPECT_EQ(Body, "secure");
  }
  Server.stop();
  Serving.join();
}

}  // namespace
}  // namespace orbitrace
