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

TEST(Settings, BothOrNeitherFromTheEnvironment) {
  ::unsetenv(GeoUrlVariable);
  ::unsetenv(MapUrlVariable);
  EXPECT_FALSE(EndpointsFromEnvironment().has_value());
  ::setenv(GeoUrlVariable, "http://127.0.0.1:1", 1);
  EXPECT_THROW(EndpointsFromEnvironment(), std::invalid_argument);
  ::setenv(MapUrlVariable, "https://maps.example.net/", 1);
  const auto endpoints = EndpointsFromEnvironment();
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_EQ(endpoints->GeoBaseUrl, "http://127.0.0.1:1");
  EXPECT_EQ(endpoints->MapBaseUrl, "https://maps.example.net");
  ::unsetenv(GeoUrlVariable);
  ::unsetenv(MapUrlVariable);
}

}  // namespace
}  // namespace orbitrace
