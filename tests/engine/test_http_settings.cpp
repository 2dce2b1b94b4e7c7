#include "Core.Routing.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbitrace {
namespace {

TEST(Http, StatusBodyLimitAndNoRedirects) {
  test::TLoopbackServer server([](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == "/big") {
      Response.set_content(std::string(MaxHttpBodyBytes + 1, 'x'), "application/octet-stream");
    } else if (Request.path == "/moved") {
      Response.set_redirect("/elsewhere");
    } else {
      Response.status = 418;
      Response.set_content("teapot", "text/plain");
    }
  });
  std::string body = "old";
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/x", body), 418);
  EXPECT_EQ(body, "teapot");
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/moved", body), 302);
  EXPECT_EQ(server.Received().size(), 2u);  // the redirect was not followed
  body = "old";
  try {
    HttpGet(server.BaseUrl() + "/big", body);
    ADD_FAILURE() << "an oversized reply was accepted";
  } catch (const EHttpError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
  EXPECT_EQ(body, "old");
  EXPECT_THROW(HttpGet("file:///etc/hostname", body), EHttpError);
}

TEST(Settings, BaseUrls) {
  struct Case {
    const char* Url;
    const char* Expected;  // nullptr: refused
  } cases[] = {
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
  for (const Case& c : cases) {
    if (c.Expected != nullptr) {
      EXPECT_EQ(CheckBaseUrl("ORBITRACE_GEO_URL", c.Url), c.Expected);
    } else {
      EXPECT_THROW(CheckBaseUrl("ORBITRACE_GEO_URL", c.Url), std::invalid_argument) << c.Url;
    }
  }
}

TEST(Settings, EachSettingFromTheEnvironmentOnItsOwn) {
  ::unsetenv(GeoUrlVariable);
  ::unsetenv(MapUrlVariable);
  EXPECT_EQ(EndpointsFromEnvironment().GeoBaseUrl, "");
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "");
  ::setenv(GeoUrlVariable, "http://127.0.0.1:1", 1);
  EXPECT_EQ(EndpointsFromEnvironment().GeoBaseUrl, "http://127.0.0.1:1");
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "");
  ::setenv(MapUrlVariable, "https://maps.example.net/", 1);
  EXPECT_EQ(EndpointsFromEnvironment().MapBaseUrl, "https://maps.example.net");
  ::setenv(MapUrlVariable, "maps.example.net", 1);
  EXPECT_THROW(EndpointsFromEnvironment(), std::invalid_argument);
  ::unsetenv(GeoUrlVariable);
  ::unsetenv(MapUrlVariable);
}

}  // namespace
}  // namespace orbitrace

namespace orbitrace {
namespace {

// A throwaway CA and a certificate for 127.0.0.1 signed by it, made with openssl.
class TTestCertificates {
public:
  TTestCertificates() {
    char dir[] = "/tmp/orbitrace-tls-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("no temporary directory");
    FDir = dir;
    const std::string d = FDir;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf" +
        " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 1 -subj /CN=OrbitraceTestCA" +
        " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
        " -out server.pem -days 1 -extfile ext.cnf";
    FMade = std::system((script + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~TTestCertificates() { std::system(("rm -rf " + FDir).c_str()); }
  bool Made() const { return FMade; }
  std::string File(const char* Name) const { return FDir + "/" + Name; }

private:
  std::string FDir;
  bool FMade = false;
};

class TCAFileSetting {
public:
  explicit TCAFileSetting(const std::string& File) { ::setenv(CAFileVariable, File.c_str(), 1); }
  ~TCAFileSetting() { ::unsetenv(CAFileVariable); }
};

TEST(Http, CertificatesAreVerifiedAgainstTheExtraCA) {
  TTestCertificates certificates;
  if (!certificates.Made()) GTEST_SKIP() << "openssl could not make test certificates";
  httplib::SSLServer server(certificates.File("server.pem").c_str(), certificates.File("server.key").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& Response) {
    Response.set_content("secure", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  std::string body;
  ::unsetenv(CAFileVariable);
  EXPECT_THROW(HttpGet(url, body), EHttpError);  // unknown issuer
  {
    TCAFileSetting trust(certificates.File("ca.pem"));
    EXPECT_EQ(HttpGet(url, body), 200);
    EXPECT_EQ(body, "secure");
  }
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace orbitrace
