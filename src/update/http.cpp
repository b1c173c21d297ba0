#include "update/http.hpp"

#include <arpa/inet.h>

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/file_io.hpp"

#ifndef SORTBAY_VERSION
#define SORTBAY_VERSION "0.0.0"
#endif

namespace sortbay {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::expected<UrlParts, std::string> split_url(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    const std::string text(url);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected("Not a web address: " + text);
    }
    UrlParts parts;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        parts.scheme = scheme;
    }
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts.host = host;
    }
    curl_free(scheme);
    curl_free(host);
    return parts;
}

bool is_loopback_host(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6;
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Whether the address is plain HTTP to loopback (true) or HTTPS (false); anything else fails.
std::expected<bool, std::string> plain_loopback(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    if (parts->scheme == "https") {
        return false;
    }
    if (parts->scheme == "http" && is_loopback_host(parts->host)) {
        return true;
    }
    return std::unexpected("Refusing to fetch " + std::string(url) + ": only HTTPS is accepted.");
}

struct Sink {
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_big = false;
    std::string* text = nullptr;
    int fd = -1;
    bool write_failed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink.received + bytes > sink.max_bytes) {
        sink.too_big = true;
        return 0;  // a short count makes curl stop with a write error
    }
    sink.received += bytes;
    if (sink.text) {
        sink.text->append(data, bytes);
    } else if (!write_all(sink.fd, std::string_view(data, bytes))) {
        sink.write_failed = true;
        return 0;
    }
    return bytes;
}

std::expected<void, std::string> fetch(const std::string& url, Sink& sink, const FetchLimits& limits) {
    auto plain = plain_loopback(url);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    const bool loopback_http = *plain;
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return std::unexpected(std::string("The network library cannot start."));
    }
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, loopback_http ? "http" : "https");
    // Release downloads are redirected to a storage host; only HTTPS may be followed, and a
    // loopback feed follows nothing.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, loopback_http ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    if (loopback_http) {
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Sortbay/" SORTBAY_VERSION);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/vnd.github+json, application/octet-stream");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(headers);
    if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(url + " is larger than " + std::to_string(limits.max_bytes) + " bytes.");
    }
    if (sink.write_failed) {
        return std::unexpected("Cannot store the download of " + url + ".");
    }
    if (code != CURLE_OK) {
        return std::unexpected("Cannot fetch " + url + ": " + (error[0] ? error : curl_easy_strerror(code)));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_fetch_url(std::string_view url) {
    auto plain = plain_loopback(url);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    return {};
}

std::expected<std::string, std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
    std::string text;
    Sink sink{.max_bytes = limits.max_bytes, .text = &text};
    if (auto done = fetch(url, sink, limits); !done) {
        return std::unexpected(done.error());
    }
    return text;
}

std::expected<void, std::string> fetch_to_file(const std::string& url, int fd, const FetchLimits& limits) {
    Sink sink{.max_bytes = limits.max_bytes, .fd = fd};
    return fetch(url, sink, limits);
}

}  // namespace sortbay
