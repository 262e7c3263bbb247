#include "http/http_request.h"

#include <gtest/gtest.h>

namespace {

HttpRequestHeaderInput partDownload() {
    HttpRequestHeaderInput in;
    in.method = "GET";
    in.requestPath = "/parts/file.001";
    in.accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    in.reference = "http://host.example:8080/parts/file.001";
    in.agent = "Mozilla/3.0 (compatible)";
    in.targetHost = "host.example";
    return in;
}

TEST(HttpRequestLinesTest, PartDownloadHasExactlyTheFiveLines) {
    EXPECT_EQ(BuildHttpRequestLines(partDownload()),
              QStringList({"GET /parts/file.001 HTTP/1.0",
                           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                           "Referer: http://host.example:8080/parts/file.001", "User-Agent: Mozilla/3.0 (compatible)",
                           "Host: host.example"}));
}

TEST(HttpRequestLinesTest, EveryOptionalFieldInItsPlace) {
    HttpRequestHeaderInput in = partDownload();
    in.method = "POST";
    in.sender = "me@example.com";
    in.contentTypePost = "application/x-www-form-urlencoded";
    in.noCache = true;
    in.postSize = 5000000000;
    in.modifiedSince = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37));
    in.username = "Aladdin";
    in.password = "open sesame";
    in.viaProxy = true;
    in.proxyUsername = "p";
    in.proxyPassword = "q";
    in.cookie = "a=b";
    in.rangeBegin = "100";
    in.targetPort = "8080";
    EXPECT_EQ(BuildHttpRequestLines(in),
              QStringList({"POST /parts/file.001 HTTP/1.0", "From: me@example.com",
                           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                           "Referer: http://host.example:8080/parts/file.001",
                           "Content-Type: application/x-www-form-urlencoded", "User-Agent: Mozilla/3.0 (compatible)",
                           "Host: host.example:8080", "Pragma: no-cache", "Content-Length: 5000000000",
                           "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT",
                           "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Proxy-Authorization: Basic cDpx",
                           "Cookie: a=b", "Range: bytes=100-"}));
}

TEST(HttpRequestLinesTest, ProxyCredentialsOnlyThroughAProxyAndPostFieldsOnlyForPost) {
    HttpRequestHeaderInput in = partDownload();
    in.method = "HEAD";
    in.reference.clear();
    in.contentTypePost = "text/plain";
    in.proxyUsername = "p";
    in.rangeEnd = "99";
    EXPECT_EQ(BuildHttpRequestLines(in),
              QStringList({"HEAD /parts/file.001 HTTP/1.0",
                           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                           "User-Agent: Mozilla/3.0 (compatible)", "Host: host.example", "Range: bytes=-99"}));
}

// The scheme's default port stays out (the bytes old servers have always seen), any
// other is written as a number.
TEST(HttpRequestLinesTest, AuthorityNamesThePortUnlessItIsTheDefault) {
    const struct {
        const char* port;
        quint16 defaultPort;
        const char* authority;
    } cases[] = {{"", 80, "host.example"},           {"80", 80, "host.example"},
                 {"080", 80, "host.example"},        {"8080", 80, "host.example:8080"},
                 {"00443", 80, "host.example:443"},  {"http", 80, "host.example"},
                 {"443", 443, "host.example"},       {"80", 443, "host.example:80"},
                 {"8443", 443, "host.example:8443"}, {"", 443, "host.example"}};
    for (const auto& c : cases)
        EXPECT_EQ(HttpAuthority("host.example", c.port, c.defaultPort), c.authority) << c.port << " " << c.defaultPort;
    EXPECT_EQ(HttpAuthority("::1", "8080"), "[::1]:8080");
    EXPECT_EQ(HttpAuthority("2001:db8::1", "80"), "[2001:db8::1]");
    EXPECT_EQ(HttpDefaultPort("HTTPS"), 443);
    EXPECT_EQ(HttpDefaultPort("http"), 80);
    EXPECT_EQ(HttpDefaultPort(""), 80);
}

TEST(HttpRequestLinesTest, DateNamesFollowTheWeekday) {
    EXPECT_EQ(HttpDateText(QDateTime(QDate(2026, 12, 7), QTime(0, 0, 5))), "Mon, 07 Dec 2026 00:00:05 GMT");
    EXPECT_EQ(HttpDateText(QDateTime(QDate(2000, 1, 2), QTime(23, 59, 59))), "Sun, 02 Jan 2000 23:59:59 GMT");
}

}  // namespace
