/*
 * Fetches a web address into a string or an open file through libcurl, which is loaded at run time
 * with dlopen and not linked. Each fetch first checks the address with libcurl's own URL parser
 * (plain_loopback), which also loads the library, and accepts only HTTPS or plain HTTP to a
 * loopback address. It then runs one easy transfer whose write callback counts bytes against the
 * Sink's limit and either appends them to text or writes them to a descriptor. Failures come back
 * as readable strings, with an oversized body, a failed store and a transfer error told apart in
 * that order.
 */
#include "update/http.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <memory>
#include <type_traits>

#include <curl/curl.h>

#include "platform/file_io.hpp"

#ifndef SORTBAY_VERSION
// Used here only for the User-Agent header when the build does not define the version.
#define SORTBAY_VERSION "0.0.0"
#endif

namespace sortbay {

namespace {

// libcurl is opened on first use instead of being linked: with the TLS, LDAP and Kerberos
// libraries it pulls in, loading it at every start would make a start that only answers a
// hook several times slower, though only the update mode ever fetches anything.
struct Curl {
    // Each member has the exact type of the libcurl function it stands for, so every call through
    // it is checked against curl's own declarations.
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_free) free = nullptr;
};

const Curl* curl_library() {
    // The static initializer runs once, and thread-safely, per process. Its result is kept, a null
    // one included, so a failed load is not tried again.
    static const Curl* const library = []() -> const Curl* {
        // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps curl's symbols out of
        // later lookups. The handle is never closed, so the function pointers stay valid for the
        // whole process.
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return nullptr;
        }
        // Static, so the pointer handed out outlives this lambda.
        static Curl curl;
        bool complete = true;
        // Casts dlsym's result to the member's own pointer type. Once any name is missing,
        // complete stays false, while the remaining loads still run.
        auto load = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            complete = complete && function != nullptr;
        };
        load(curl.easy_init, "curl_easy_init");
        load(curl.easy_cleanup, "curl_easy_cleanup");
        load(curl.easy_setopt, "curl_easy_setopt");
        load(curl.easy_perform, "curl_easy_perform");
        load(curl.easy_strerror, "curl_easy_strerror");
        load(curl.slist_append, "curl_slist_append");
        load(curl.slist_free_all, "curl_slist_free_all");
        load(curl.url, "curl_url");
        load(curl.url_set, "curl_url_set");
        load(curl.url_get, "curl_url_get");
        load(curl.url_cleanup, "curl_url_cleanup");
        load(curl.free, "curl_free");
        // The global init runs only once, before any easy handle exists. A missing function or a
        // failed init makes the whole library count as unavailable.
        auto global_init = reinterpret_cast<decltype(&curl_global_init)>(dlsym(handle, "curl_global_init"));
        if (!complete || global_init == nullptr || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return nullptr;
        }
        return &curl;
    }();
    return library;
}

const std::string NO_NETWORK_LIBRARY = "The network library (libcurl.so.4) cannot be loaded.";

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::expected<UrlParts, std::string> split_url(std::string_view url) {
    const Curl* curl = curl_library();
    if (curl == nullptr) {
        return std::unexpected(NO_NETWORK_LIBRARY);
    }
    // The unique_ptr frees the URL handle on every return path below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl->url(), curl->url_cleanup);
    const std::string text(url);
    if (!handle || curl->url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected("Not a web address: " + text);
    }
    UrlParts parts;
    char* scheme = nullptr;
    char* host = nullptr;
    // A part libcurl cannot give stays an empty string, and the checks in plain_loopback then
    // reject it.
    if (curl->url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        parts.scheme = scheme;
    }
    if (curl->url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts.host = host;
    }
    curl->free(scheme);
    curl->free(host);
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

// Only one destination is used: text when it is non-null, otherwise the descriptor fd.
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
    // For example, with max_bytes 4096 and 4000 bytes received, a 200-byte chunk gives 4200 >
    // 4096. The chunk is rejected before any of it is stored.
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
    // This dereference holds because plain_loopback succeeds only after split_url has obtained the
    // library.
    const Curl& curl = *curl_library();  // loaded by plain_loopback
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    if (!easy) {
        return std::unexpected(std::string("The network library cannot start."));
    }
    // curl writes its detailed message here, so the buffer must live until easy_perform returns.
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // Tells libcurl to use no signals, for example for name-resolution timeouts.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The first request may use only the protocol that plain_loopback accepted for this address.
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, loopback_http ? "http" : "https");
    // Release downloads are redirected to a storage host; only HTTPS may be followed, and a
    // loopback feed follows nothing.
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, loopback_http ? 0L : 1L);
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    if (loopback_http) {
        // The wildcard keeps proxy settings from the environment from carrying a loopback request
        // somewhere else.
        curl.easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    // An HTTP status of 400 or more becomes a transfer error, instead of an error page being
    // delivered to the sink.
    curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
    // This stops the transfer early when the server announces a larger size. on_data still catches
    // bodies that come without an announced size.
    curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl.easy_setopt(handle, CURLOPT_USERAGENT, "Sortbay/" SORTBAY_VERSION);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // The header list must live until easy_perform returns, which is why it is freed only after
    // the transfer.
    curl_slist* headers = curl.slist_append(nullptr, "Accept: application/vnd.github+json, application/octet-stream");
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl.easy_perform(handle);
    curl.slist_free_all(headers);
    // too_big is checked first because the callback's short count surfaces as a write error code,
    // not as a size error.
    if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(url + " is larger than " + std::to_string(limits.max_bytes) + " bytes.");
    }
    if (sink.write_failed) {
        return std::unexpected("Cannot store the download of " + url + ".");
    }
    if (code != CURLE_OK) {
        // Prefers curl's detailed message when it wrote one; otherwise uses the generic text for
        // the code.
        return std::unexpected("Cannot fetch " + url + ": " + (error[0] ? error : curl.easy_strerror(code)));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_fetch_url(std::string_view url) {
    // Only the verdict matters here; whether the address is loopback is discarded.
    auto plain = plain_loopback(url);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    return {};
}

std::expected<std::string, std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
    std::string text;
    // fd keeps its default of -1; text mode is chosen through the non-null text pointer.
    Sink sink{.max_bytes = limits.max_bytes, .text = &text};
    if (auto done = fetch(url, sink, limits); !done) {
        return std::unexpected(done.error());
    }
    return text;
}

std::expected<void, std::string> fetch_to_file(const std::string& url, int fd, const FetchLimits& limits) {
    // The caller owns fd, and it is neither closed nor rewound here.
    Sink sink{.max_bytes = limits.max_bytes, .fd = fd};
    return fetch(url, sink, limits);
}

}  // namespace sortbay
