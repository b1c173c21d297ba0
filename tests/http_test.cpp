/*
 * Tests the update fetcher against an in-process loopback HTTP server. check_fetch_url decides
 * which URLs may be fetched at all, and fetch_text and fetch_to_file read a body into memory or
 * into a caller-owned descriptor under the SMALL limits. Every bad reply from the server must end
 * in an error, and within those limits.
 */
#include "update/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/files.hpp"
#include "support/http_server.hpp"

namespace sortbay {
namespace {

using test::Reply;

// These are a 1 MiB cap with 2-second connect and total timeouts. The failure rows are sized
// around them, and the 2-second total keeps a silent server well under the 5-second check below.
constexpr FetchLimits SMALL{.max_bytes = 1 << 20, .connect_timeout_ms = 2000, .total_timeout_ms = 2000};

struct UrlCase {
    const char* name;
    const char* url;
    bool allowed;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class FetchUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FetchUrl, OnlyHttpsOrPlainLoopback) {
    EXPECT_EQ(check_fetch_url(GetParam().url).has_value(), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchUrl,
                         ::testing::Values(UrlCase{"Https", "https://api.github.com/repos/a/b/releases", true},
                                           UrlCase{"Loopback", "http://127.0.0.1:8080/feed", true},
                                           UrlCase{"LoopbackRange", "http://127.8.9.10/feed", true},
                                           UrlCase{"LoopbackV6", "http://[::1]:8080/feed", true},
                                           UrlCase{"PlainHttp", "http://example.org/feed", false},
                                           UrlCase{"PlainHttpLookalike", "http://127.0.0.1.example.org/", false},
                                           UrlCase{"LocalhostByName", "http://localhost/feed", false},
                                           UrlCase{"PrivateNetwork", "http://10.0.0.1/feed", false},
                                           UrlCase{"File", "file:///etc/passwd", false},
                                           UrlCase{"Ftp", "ftp://127.0.0.1/feed", false},
                                           UrlCase{"NotAnAddress", "releases", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fetch, ReadsTheBodyOfALoopbackServer) {
    test::HttpServer server;
    server.set("/feed", Reply{.body = "[]"});
    const auto text = fetch_text(server.url("/feed"), SMALL);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[]");
}

TEST(Fetch, WritesTheBodyToAFile) {
    test::HttpServer server;
    const std::string body(300'000, 'p');
    server.set("/package", Reply{.body = body});
    test::TempDir dir;
    // The caller opens and later closes the descriptor. The 300,000-byte body stays under the 1
    // MiB cap.
    const int fd = open((dir / "package").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_TRUE(fetch_to_file(server.url("/package"), fd, SMALL));
    close(fd);
    EXPECT_EQ(test::read_file(dir / "package"), body);
}

struct FailureCase {
    const char* name;
    Reply reply;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FetchFailure : public ::testing::TestWithParam<FailureCase> {};

// Every bad answer fails within the bounds, well before the test's own time limit.
TEST_P(FetchFailure, FailsWithinTheBounds) {
    test::HttpServer server;
    server.set("/feed", GetParam().reply);
    const auto started = std::chrono::steady_clock::now();
    const auto text = fetch_text(server.url("/feed"), SMALL);
    EXPECT_FALSE(text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// AnnouncedTooLarge is one byte over max_bytes, and FiftyMegabytesUnannounced streams far past it
// with no announced size, so the cap must hold for a declared length as well as for counted bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailure,
    ::testing::Values(FailureCase{"NotFound", Reply{.status = 404, .body = "Not Found"}},
                      FailureCase{"ServerError", Reply{.status = 500, .body = "oops"}},
                      FailureCase{"Truncated", Reply{.kind = Reply::Kind::Truncated, .body = "[{\"tag_name\":"}},
                      FailureCase{"FiftyMegabytesUnannounced",
                                  Reply{.kind = Reply::Kind::Endless, .body = "", .endless_bytes = 50u << 20}},
                      FailureCase{"AnnouncedTooLarge", Reply{.body = std::string((1 << 20) + 1, 'x')}},
                      FailureCase{"NeverAnswers", Reply{.kind = Reply::Kind::Silent, .body = ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fetch, RefusesPlainHttpElsewhereWithoutConnecting) {
    const auto text = fetch_text("http://192.0.2.1/feed", SMALL);
    ASSERT_FALSE(text);
    // A plain http URL that is not loopback fails with this exact text, which names the URL and
    // the HTTPS-only rule.
    EXPECT_EQ(text.error(), "Refusing to fetch http://192.0.2.1/feed: only HTTPS is accepted.");
}

}  // namespace
}  // namespace sortbay
