// THttpClient against scripted servers: exact request bytes, every response fault a
// real server will not produce on demand, failures, Abort and the completion handler.
#include "http_client_harness.h"
#include "net/async_socket.h"
#include "support/scripted_server.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


Dialogue answer(const QList<QByteArray>& pieces) {
    return {ScriptStep::readUntil(kHeaderEnd), ScriptStep::sendPieces(pieces)};
}

// The Host field carries the port unless it is the default one: a server builds the
// absolute address of a relocation from it. On port 80 the bytes are as they always were.
class HttpClientRequestTest : public ::testing::TestWithParam<bool> {};

TEST_P(HttpClientRequestTest, PartDownloadAndHeadSendExactlyTheirLines) {
    const bool defaultPort = GetParam();
    const QList<Dialogue> dialogues{answer({"HTTP/1.0 200 OK\r\n\r\nx"}),
                                    answer({"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n"})};
    const std::unique_ptr<ScriptedServer> owned =
        defaultPort ? ScriptedServer::onDefaultHttpPort(dialogues) : std::make_unique<ScriptedServer>(dialogues);
    ScriptedServer& server = *owned;
    const QString root = defaultPort ? "http://" + server.host() : server.url(QString());
    const QByteArray host = (defaultPort ? server.host() : server.host() + ':' + QString::number(server.port())).toUtf8();
    ClientHarness h;
    const QString url = root + "/parts/big.file.003";
    h.client->SetURL(url);
    h.client->SetReference(url);
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(server.received(0), ("GET /parts/big.file.003 HTTP/1.0\r\n"
                                   "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                   "Referer: " + url.toUtf8() + "\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible)\r\n"
                                   "Host: " + host + "\r\n\r\n"));

    h.client->SetReference(QString());
    h.client->SetURL(root);  // no path: "/" is requested
    h.client->SetContentRangeBegin("100");
    h.events.clear();
    h.client->HeadAsync();
    ASSERT_TRUE(h.waitDone(2));
    EXPECT_EQ(server.received(1), "HEAD / HTTP/1.0\r\n"
                                  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible)\r\n"
                                  "Host: " + host + "\r\n"
                                  "Range: bytes=100-\r\n\r\n");
    EXPECT_EQ(h.client->ContentRangeBegin(), "");  // a range is asked for once
    EXPECT_EQ(h.client->DocName(), "document.htm");
    EXPECT_EQ(h.client->ContentLength(), 9);
    EXPECT_FALSE(h.events.contains("DocBegin"));
    EXPECT_EQ(h.doneType, hrHead);
    EXPECT_EQ(server.failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Ports, HttpClientRequestTest, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "port_80" : "high_port"); });

TEST(HttpClientEventTest, SuccessfulGetFiresEveryEventInOrder) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"})});
    ClientHarness h;
    h.client->SetURL(server.url("/f"));
    h.client->GetAsync();
    // A numeric host needs no lookup: the connection is under way before GetAsync returns.
    EXPECT_EQ(h.client->State(), hsDnsLookupDone);
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(h.events,
              QStringList({"State:not connected", "State:dnslookup", "State:dnslookupdone", "State:connected",
                           "SessionConnected", "State:waitonhead", "RequestHeaderBegin", "Command:GET",
                           "Command:Accept:", "Command:User-Agent:", "Command:Host:", "RequestHeaderEnd", "Command:",
                           "HeaderBegin", "HeaderData", "HeaderData", "State:waitonbody", "HeaderEnd", "DocBegin",
                           "DocData", "DocEnd", "State:ready", "RequestDone"}));
    EXPECT_EQ(h.doneError, 0);
    EXPECT_EQ(h.client->RcvdCount(), 3);
}

// How the server ends the connection after its last piece.
enum class Then { Close, Stall, Reset };

struct ResponseCase {
    const char* name;
    QList<QByteArray> pieces;
    Then then;  // Stall: the server keeps the connection open, the client must end it
    int status;
    const char* reason;  // the failure text when the request fails
    quint16 error;
    qint64 contentLength;
    const char* contentType;
    QByteArray body;
    bool headerEnd;
    bool docEnd;
};

class HttpClientResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HttpClientResponseTest, DeliversWhatTheServerSent) {
    const ResponseCase& c = GetParam();
    Dialogue dialogue = answer(c.pieces);
    if (c.then == Then::Stall)
        dialogue << ScriptStep::stall();
    if (c.then == Then::Reset)
        dialogue << ScriptStep::reset();
    ScriptedServer server({dialogue});
    ClientHarness h;
    h.client->SetURL(server.url("/doc.exe"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone()) << c.name;
    EXPECT_EQ(h.doneError, c.error) << c.name;
    EXPECT_EQ(h.client->StatusCode(), c.status) << c.name;
    EXPECT_EQ(h.client->ReasonPhrase(), c.reason) << c.name;
    EXPECT_EQ(h.client->ContentLength(), c.contentLength) << c.name;
    EXPECT_EQ(h.client->ContentType(), c.contentType) << c.name;
    EXPECT_EQ(h.received(), c.body) << c.name;
    EXPECT_EQ(h.client->RcvdCount(), c.body.size()) << c.name;
    EXPECT_EQ(h.events.contains("HeaderEnd"), c.headerEnd) << c.name;
    EXPECT_EQ(h.events.contains("DocEnd"), c.docEnd) << c.name;
    EXPECT_EQ(h.events.count("RequestDone"), 1) << c.name;
}

QByteArray headerOf(int fields, int valueBytes) {
    QByteArray header = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < fields; ++i)
        header += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(valueBytes, 'v') + "\r\n";
    return header + "\r\n";
}

const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpClientResponseTest,
    ::testing::Values(
        ResponseCase{"bare LF", {"HTTP/1.0 200 OK\nContent-Length: 5\nContent-Type: Text/Plain\n\nhello"}, Then::Close,
                     200, "OK", 0, 5, "text/plain", "hello", true, true},
        ResponseCase{"status line split across reads",
                     {"HT", "TP/1.1 2", "00 Fine\r\nContent-Le", "ngth: 3\r\n\r", "\nab", "c"}, Then::Close, 200, "Fine",
                     0, 3, "", "abc", true, true},
        ResponseCase{"no Content-Length", {"HTTP/1.0 200 OK\r\n\r\n", "part one ", "part two"}, Then::Close, 200, "OK",
                     0, -1, "", "part one part two", true, true},
        ResponseCase{"body longer than its length", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"}, Then::Close,
                     200, "server sent more than the 2 bytes it announced", heBodyTooLong, 2, "", "ab", true, true},
        ResponseCase{"body shorter than its length",
                     {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", "abcd"}, Then::Close, 200,
                     "connection closed after 4 of 10 bytes", heShortBody, 10, "", "abcd", true, true},
        ResponseCase{"reset inside a body with a length",
                     {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd", ""}, Then::Reset, 200,
                     "connection closed after 4 of 10 bytes", heShortBody, 10, "", "abcd", true, true},
        ResponseCase{"reset inside a body without a length", {"HTTP/1.0 200 OK\r\n\r\nabcd", ""}, Then::Reset, 200,
                     "Connection reset by peer (Error #10054) after 4 bytes", 10054, -1, "", "abcd", true, true},
        ResponseCase{"reset after the whole announced body", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd", ""},
                     Then::Reset, 200, "OK", 0, 4, "", "abcd", true, true},
        ResponseCase{"closed inside a header that announced a length",
                     {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"}, Then::Close, 404,
                     "connection closed before the end of the response header", heShortBody, 5, "", "", false, false},
        // Closed by the client, so the length it announced is no short body.
        ResponseCase{"404 closes at once", {"HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n"}, Then::Stall, 404,
                     "Not Found", 0, 50, "", "", false, false},
        ResponseCase{"404 with bytes behind it",
                     {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>gone</p>"}, Then::Stall, 404,
                     "Not Found", 0, -1, "text/html", "<p>gone</p>", true, false},
        ResponseCase{"<HTML> without a header", {"<HtMl><body>x</body>\r\nline two\n", "tail"}, Then::Close, 0, "", 0,
                     -1, "text/html", "<HtMl><body>x</body>\r\nline two\ntail", true, true},
        ResponseCase{"closed before any status line", {}, Then::Close, 0, "", 0, -1, "", "", false, false},
        ResponseCase{"a length that is no number ends the request",
                     {"HTTP/1.0 200 OK\r\nContent-Length: lots\r\nContent-Type: a/b\r\n\r\nbody"}, Then::Stall, 404,
                     "invalid Content-Length: lots", heBadLength, -1, "", "", false, false},
        ResponseCase{"a header line longer than the buffer ends the request",
                     {"HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\nbody"}, Then::Stall, 404,
                     "HTTP line too long", heHeaderTooLarge, -1, "", "", false, false},
        ResponseCase{"8192 bytes without a line end, then silence, end it at once",
                     {"HTTP/1.0 200 OK\r\n", QByteArray(8192, 'a')}, Then::Stall, 404, "HTTP line too long",
                     heHeaderTooLarge, -1, "", "", false, false},
        ResponseCase{"a header of 100 lines is taken", {headerOf(99, 10) + "body"}, Then::Close, 200, "OK", 0, -1, "",
                     "body", true, true},
        ResponseCase{"a header of 101 lines is too large", {headerOf(100, 10) + "body"}, Then::Stall, 404,
                     "HTTP header too large", heHeaderTooLarge, -1, "", "", false, false},
        ResponseCase{"a header of more than 64 KiB is too large", {headerOf(9, 8000) + "body"}, Then::Stall, 404,
                     "HTTP header too large", heHeaderTooLarge, -1, "", "", false, false},
        ResponseCase{"100 Continue and its header are skipped",
                     {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 102 Processing\r\n",
                      "\r\nHTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
                     Then::Close, 200, "OK", 0, 3, "", "abc", true, true},
        // Cut inside the size, between CR and LF, inside an extension, inside the data,
        // between the data and its line end, inside the trailer; the server then keeps
        // the connection open: the last chunk ends the document.
        ResponseCase{"chunked body split at every awkward point",
                     {kChunked + "1", "a;name=val", "ue\r", "\n0123456789", "abcdefghijklmnop\r", "\n",
                      "3\r\nxyz", "\r\n0\r\nTrailer: t\r", "\n\r", "\nignored"},
                     Then::Stall, 200, "OK", 0, -1, "", "0123456789abcdefghijklmnopxyz", true, true},
        ResponseCase{"chunked body with a length: the chunks count",
                     {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
                     Then::Stall, 200, "OK", 0, 99, "", "ok", true, true},
        ResponseCase{"a malformed chunk size", {kChunked + "5\r\nabcde\r\nzz\r\n"}, Then::Stall, 200,
                     "malformed chunked body", heBadChunk, -1, "", "abcde", true, true},
        ResponseCase{"a chunk size of 17 digits", {kChunked + "00000000000000001\r\nx\r\n0\r\n\r\n"}, Then::Stall, 200,
                     "malformed chunked body", heBadChunk, -1, "", "", true, false},
        ResponseCase{"chunked body cut short", {kChunked + "5\r\nabc"}, Then::Close, 200,
                     "connection closed after 3 bytes of a chunked body", heShortBody, -1, "", "abc", true, true},
        ResponseCase{"NUL bytes in the body and the header",
                     {QByteArray("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n\0\0\r\n\0", 32)}, Then::Close, 200, "OK", 0, -1,
                     "", QByteArray("\0\0\r\n\0", 5), true, true}),
    [](const auto& row) {
        QString name = QString::fromLatin1(row.param.name);
        for (QChar& ch : name)
            if (!ch.isLetterOrNumber())
                ch = '_';
        return name.toStdString();
    });

TEST(HttpClientResponseTest, ExeServedAsHtmlIsNamedHtm) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>"})});
    ClientHarness h;
    h.client->SetURL(server.url("/dir/setup.EXE?x=/y"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(h.client->DocName(), "setup.htm");
}

struct RelocationCase {
    const char* name;
    const char* location;  // %1 is the server's port
    const char* requestLine;
    const char* finalLocation;  // %1 the target's port, %2 the first server's
};

class HttpClientRelocationTest : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(HttpClientRelocationTest, FollowsToTheNewTarget) {
    const RelocationCase& c = GetParam();
    // The port is known only once the server listens: the first dialogue is filled in
    // through a second server that relocates to the first.
    ScriptedServer target({answer({"HTTP/1.0 200 OK\r\n\r\nmoved body"})});
    const QByteArray location = QString::fromLatin1(c.location).arg(target.port()).toUtf8();
    // Nothing of the relocation's response may pass for the document's: its length,
    // type, reason and header lines.
    ScriptedServer server({answer({"HTTP/1.0 302 Found\r\nLocation: " + location +
                                   "\r\nContent-Length: 77\r\nContent-Type: text/html\r\n\r\nredirect body"}),
                           answer({"HTTP/1.0 200 OK\r\n\r\nmoved body"})});
    ClientHarness h;
    h.client->SetURL(server.url("/dir/old"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone()) << c.name;
    EXPECT_EQ(h.doneError, 0);
    EXPECT_EQ(h.locationChanges, 1);
    EXPECT_EQ(h.client->StatusCode(), 200);
    EXPECT_EQ(h.client->ReasonPhrase(), "OK");
    EXPECT_EQ(h.client->ContentLength(), -1) << c.name;
    EXPECT_EQ(h.client->ContentType(), "") << c.name;
    EXPECT_EQ(h.client->RcvdHeader(), QStringList{"HTTP/1.0 200 OK"}) << c.name;
    EXPECT_EQ(h.received(), "moved body") << c.name;  // the relocation's own body is dropped
    EXPECT_EQ(h.client->Location(), QString::fromLatin1(c.finalLocation)
                                           .replace("%1", QString::number(target.port()))
                                           .replace("%2", QString::number(server.port())))
        << c.name;
    const bool sameServer = server.connectionCount() > 1;
    const QByteArray second = sameServer ? server.received(1) : target.received(0);
    EXPECT_TRUE(second.startsWith(c.requestLine)) << c.name << ": " << second.constData();
    const quint16 port = sameServer ? server.port() : target.port();
    EXPECT_TRUE(second.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n")) << second.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpClientRelocationTest,
    ::testing::Values(RelocationCase{"absolute", "http://127.0.0.1:%1/new/place", "GET /new/place HTTP/1.0\r\n",
                                     "http://127.0.0.1:%1/new/place"},
                      RelocationCase{"relative", "/other", "GET /other HTTP/1.0\r\n", "http://127.0.0.1:%2/other"},
                      RelocationCase{"bare name", "page.htm", "GET /page.htm HTTP/1.0\r\n",
                                     "http://127.0.0.1:%2/page.htm"}),
    [](const auto& row) { return std::string(row.param.name == std::string("bare name") ? "bare_name" : row.param.name); });

TEST(HttpClientRelocationTest, ThroughAProxyTheRequestCarriesTheAbsoluteUrl) {
    ScriptedServer proxy({answer({"HTTP/1.0 301 Moved\r\nLocation: /next?q=1\r\n\r\n"}),
                          answer({"HTTP/1.0 200 OK\r\n\r\nvia proxy"})});
    ClientHarness h;
    h.client->SetProxy("127.0.0.1");
    h.client->SetProxyPort(QString::number(proxy.port()));
    h.client->SetProxyUsername("pu");
    h.client->SetProxyPassword("pp");
    h.client->SetURL("http://far.example.invalid:8080/first");
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(h.doneError, 0);
    EXPECT_EQ(h.received(), "via proxy");
    const QByteArray first = proxy.received(0);
    EXPECT_TRUE(first.startsWith("GET http://far.example.invalid:8080/first HTTP/1.0\r\n")) << first.constData();
    EXPECT_TRUE(first.contains("\r\nHost: far.example.invalid:8080\r\n"));
    EXPECT_TRUE(first.contains("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"));
    EXPECT_TRUE(proxy.received(1).startsWith("GET http://far.example.invalid:8080/next?q=1 HTTP/1.0\r\n"));
    EXPECT_TRUE(proxy.received(1).contains("\r\nHost: far.example.invalid:8080\r\n"));
    EXPECT_EQ(h.client->Location(), "http://far.example.invalid:8080/next?q=1");
}

struct RefusalCase {
    const char* name;
    const char* url;  // empty: the scripted server's /start
    QByteArray response;
    quint16 error;
    const char* reason;
    int connections;
    int locationChanges;
};

class HttpClientRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A relocation that is not followed ends the request by itself, with the reason.
TEST_P(HttpClientRefusalTest, EndsTheRequestWithTheReason) {
    const RefusalCase& c = GetParam();
    ScriptedServer server({answer({c.response})}, true);
    ClientHarness h;
    h.client->SetURL(*c.url ? QString::fromLatin1(c.url) : server.url("/start"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone()) << c.name;
    settle(50);
    EXPECT_EQ(h.doneCount, 1) << c.name;
    EXPECT_EQ(h.doneError, c.error) << c.name;
    EXPECT_EQ(h.client->StatusCode(), 404) << c.name;
    EXPECT_EQ(h.client->ReasonPhrase(), c.reason) << c.name;
    EXPECT_EQ(server.connectionCount(), c.connections) << c.name;
    EXPECT_EQ(h.locationChanges, c.locationChanges) << c.name;
    EXPECT_EQ(h.received(), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpClientRefusalTest,
    ::testing::Values(
        RefusalCase{"file_relocation", "", "HTTP/1.0 301 Moved\r\nLocation: file:///etc/passwd\r\n\r\n",
                    heUnsupportedScheme, "unsupported URL scheme \"file\"", 1, 0},
        RefusalCase{"ftp_relocation", "", "HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/f\r\n\r\n",
                    heUnsupportedScheme, "unsupported URL scheme \"ftp\"", 1, 0},
        RefusalCase{"ftp_address", "ftp://127.0.0.1/secure", "", heUnsupportedScheme,
                    "unsupported URL scheme \"ftp\"", 0, 0},
        // Twenty relocations are followed; the 21st response ends the loop.
        RefusalCase{"relocation_loop", "", "HTTP/1.0 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n",
                    heRelocationLimit, "more than 20 relocations", 21, 20}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpClientRelocationTest, AbortEndsALoopBeforeTheLimit) {
    ScriptedServer server({answer({"HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"})}, true);
    ClientHarness h;
    h.client->OnLocationChange = [&](THttpClient* c) {
        if (++h.locationChanges == 5)
            QTimer::singleShot(0, c, [c] { c->Abort(); });
    };
    h.client->SetURL(server.url("/start"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    settle();
    EXPECT_EQ(h.doneCount, 1);
    EXPECT_EQ(h.doneError, 3);
    EXPECT_EQ(h.client->StatusCode(), 404);
    EXPECT_EQ(h.client->ReasonPhrase(), "Connection aborted on request");
    EXPECT_GE(server.connectionCount(), 5);
}

quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct FailureCase {
    const char* name;
    QString url;
    const char* reasonStart;
    int error;  // -1: any error but 0
};

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailureTest, EndsWith404AndTheErrorNumber) {
    const FailureCase& c = GetParam();
    ClientHarness h;
    h.client->SetURL(c.url);
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone(1, 30000)) << c.name;
    EXPECT_EQ(h.client->StatusCode(), 404) << c.name;
    EXPECT_TRUE(h.client->ReasonPhrase().startsWith(c.reasonStart)) << c.name << ": " << qPrintable(h.client->ReasonPhrase());
    if (c.error >= 0) {
        EXPECT_EQ(h.doneError, c.error) << c.name;
    } else {
        EXPECT_NE(h.doneError, 0) << c.name;
    }
    settle(50);
    EXPECT_EQ(h.doneCount, 1) << c.name;
    EXPECT_EQ(h.client->State(), hsReady);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpClientFailureTest,
    ::testing::Values(
        FailureCase{"refused", QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()),
                    "Connection refused (Error #10061)", 10061},
        FailureCase{"unresolvable_host", "http://no-such-host.invalid/x", "can't resolve hostname to IP address", -1},
        FailureCase{"unresolvable_port", "http://127.0.0.1:no-such-service/x", "can't connect: ", -1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpClientAbortTest, EmptyHostRaisesAndStaysBusyUntilAbort) {
    ClientHarness h;
    h.client->SetURL("http:///nothing");
    try {
        h.client->GetAsync();
        ADD_FAILURE() << "an empty host must raise";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.text(), "DNS lookup: invalid host name.");
    }
    EXPECT_EQ(h.client->State(), hsDnsLookup);
    try {
        h.client->GetAsync();
        ADD_FAILURE() << "a busy client must refuse";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 1);
        EXPECT_EQ(e.text(), "HTTP component is busy");
    }
    h.client->Abort();
    ASSERT_TRUE(h.waitDone());
    settle(50);
    EXPECT_EQ(h.doneCount, 1);
    EXPECT_EQ(h.doneError, 3);
}

enum class AbortWhen { Ready, Lookup, WaitingHead, WaitingBody };

class HttpClientAbortWhenTest : public ::testing::TestWithParam<AbortWhen> {};

TEST_P(HttpClientAbortWhenTest, FiresExactlyOneDoneWhenBusyAndNoneWhenReady) {
    const AbortWhen when = GetParam();
    ScriptedServer server({{ScriptStep::readUntil(kHeaderEnd),
                            ScriptStep::send(when == AbortWhen::WaitingBody ? "HTTP/1.0 200 OK\r\n\r\nsome" : ""),
                            ScriptStep::stall()}});
    ClientHarness h;
    if (when == AbortWhen::Ready) {
        h.client->Abort();
        settle();
        EXPECT_EQ(h.doneCount, 0);
        return;
    }
    h.client->SetURL(when == AbortWhen::Lookup ? QStringLiteral("http://no-such-host.invalid/") : server.url("/x"));
    h.client->GetAsync();
    const THttpClientState wanted = when == AbortWhen::Lookup        ? hsDnsLookup
                                    : when == AbortWhen::WaitingHead ? hsWaitingHead
                                                                     : hsWaitingBody;
    if (when != AbortWhen::Lookup) {
        ASSERT_TRUE(waitUntil([&] { return h.client->State() == wanted && server.connectionCount() == 1; }));
    }
    if (when == AbortWhen::WaitingBody) {
        ASSERT_TRUE(waitUntil([&] { return h.client->RcvdCount() == 4; }));
    }
    EXPECT_EQ(h.client->State(), wanted);
    h.client->Abort();
    EXPECT_EQ(h.client->State(), hsReady);
    ASSERT_TRUE(h.waitDone());
    settle();
    EXPECT_EQ(h.doneCount, 1);
    EXPECT_EQ(h.doneError, 3);
    EXPECT_EQ(h.client->StatusCode(), 404);
    EXPECT_EQ(h.client->ReasonPhrase(), "Connection aborted on request");
    // Abort after the end changes nothing more.
    h.client->Abort();
    settle(50);
    EXPECT_EQ(h.doneCount, 1);
}

INSTANTIATE_TEST_SUITE_P(States, HttpClientAbortWhenTest,
                         ::testing::Values(AbortWhen::Ready, AbortWhen::Lookup, AbortWhen::WaitingHead,
                                           AbortWhen::WaitingBody));

TEST(HttpClientDoneTest, HandlerMayDeleteTheClient) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\n\r\nabc"})});
    ClientHarness h;
    h.onDone = [](THttpClient* c) { delete c; };
    h.client->SetURL(server.url("/x"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    settle(50);
    EXPECT_TRUE(h.client.isNull());
    EXPECT_EQ(h.doneCount, 1);
    EXPECT_EQ(h.received(), "abc");
}

TEST(HttpClientDoneTest, HandlerMayStartTheNextRequest) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\n\r\nfirst "}), answer({"HTTP/1.0 200 OK\r\n\r\nsecond"})});
    ClientHarness h;
    h.onDone = [&](THttpClient* c) {
        if (h.doneCount == 1) {
            c->SetURL(server.url("/two"));
            c->GetAsync();
        }
    };
    h.client->SetURL(server.url("/one"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone(2));
    EXPECT_EQ(h.received(), "first second");
    EXPECT_EQ(h.client->RcvdCount(), 6);
    EXPECT_TRUE(server.received(1).startsWith("GET /two HTTP/1.0\r\n"));
}

TEST(HttpClientSyncTest, GetReturnsTheDocumentOrRaisesTheStatus) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\n\r\n", "the manifest"}),
                           {ScriptStep::readUntil(kHeaderEnd), ScriptStep::send("HTTP/1.1 403 Forbidden\r\n"),
                            ScriptStep::stall()},
                           answer({"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nhalf"})});
    ClientHarness h;
    h.client->SetURL(server.url("/m.pwq"));
    h.client->Get();
    EXPECT_EQ(h.client->State(), hsReady);
    EXPECT_EQ(h.received(), "the manifest");
    try {
        h.client->Get();
        ADD_FAILURE() << "403 must raise";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 403);
        EXPECT_EQ(e.text(), "Forbidden");
    }
    // A manifest cut short is no manifest, though its status says 200.
    server.release();
    try {
        h.client->Get();
        ADD_FAILURE() << "a short document must raise";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), heShortBody);
        EXPECT_EQ(e.text(), "connection closed after 4 of 9 bytes");
    }
    EXPECT_EQ(h.client->StatusCode(), 200);
}

// Two downloads fed as fast as they read, from one sender: each read event takes a
// bounded share and gives the event loop back, so both move and timers keep firing.
TEST(HttpClientFairReadTest, TwoDownloadsAndATimerShareTheLoop) {
    constexpr qint64 kSize = qint64(64) << 20;
    constexpr qint64 kMaxBetweenTurns = qint64(2) << 20;  // a 1 MiB share, plus one read on either side
    ParallelSender sender(2, kSize);
    struct Download {
        THttpClient client;
        qint64 sinceTurn = 0;
        qint64 maxBetweenTurns = 0;
        bool intact = true;
        int doneCount = 0;
        quint16 error = 0xFFFF;
    };
    Download downloads[2];
    qint64 otherAtFirstEnd = -1;
    for (Download& d : downloads) {
        d.client.SetURL(sender.url("/big.bin"));
        d.client.OnDocData = [&](THttpClient* c, const char* data, qint64 len) {
            d.intact = d.intact && ParallelSender::matchesPattern(data, len, c->RcvdCount() - len);
            d.sinceTurn += len;
            d.maxBetweenTurns = qMax(d.maxBetweenTurns, d.sinceTurn);
            if (c->RcvdCount() == kSize && otherAtFirstEnd < 0)
                otherAtFirstEnd = downloads[&d == &downloads[0] ? 1 : 0].client.RcvdCount();
        };
        d.client.OnRequestDone = [&d](THttpClient*, THttpRequest, quint16 error) {
            d.error = error;
            ++d.doneCount;
        };
    }
    // A posted event that posts itself again marks each turn of the event loop.
    struct TurnMarker : QObject {
        Download* downloads = nullptr;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            for (int i = 0; i < 2; ++i)
                downloads[i].sinceTurn = 0;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            return true;
        }
    } marker;
    marker.downloads = downloads;
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
    int ticksWhileBothMoved = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto moving = [](const Download& d) { return d.client.RcvdCount() > 0 && d.client.RcvdCount() < kSize; };
        if (moving(downloads[0]) && moving(downloads[1]))
            ++ticksWhileBothMoved;
    });
    timer.start(10);

    for (Download& d : downloads)
        d.client.GetAsync();
    ASSERT_TRUE(waitUntil([&] { return downloads[0].doneCount + downloads[1].doneCount == 2; }, 120000));
    EXPECT_EQ(sender.failures(), "");
    for (const Download& d : downloads) {
        EXPECT_EQ(d.error, 0);
        EXPECT_EQ(d.client.StatusCode(), 200);
        EXPECT_EQ(d.client.RcvdCount(), kSize);
        EXPECT_TRUE(d.intact);
        EXPECT_LE(d.maxBetweenTurns, kMaxBetweenTurns);
    }
    // Side by side: neither waited for the other to finish.
    EXPECT_GE(otherAtFirstEnd, kSize / 4);
    EXPECT_GE(ticksWhileBothMoved, 2);
}

TEST(HttpClientFeaturesTest, PostAuthenticationCookiesAndRanges) {
    const QByteArray payload(20000, 'p');  // more than one send block
    ScriptedServer server({{ScriptStep::readUntil(kHeaderEnd), ScriptStep::expect(payload),
                            ScriptStep::send("HTTP/1.0 206 Partial\r\nSet-Cookie: id=7\r\n"
                                             "WWW-Authenticate: Basic realm=\"r\"\r\nAccept-Ranges: bytes\r\n"
                                             "Content-Range: bytes 100-199/500\r\n\r\nok")}});
    ClientHarness h;
    QBuffer post;
    post.setData(payload);
    post.open(QIODevice::ReadOnly);
    QStringList cookies;
    h.client->OnCookie = [&](THttpClient*, const QString& data, bool& accept) {
        EXPECT_TRUE(accept);
        cookies << data;
    };
    h.client->SetSendStream(&post);
    h.client->SetURL("http://user:pa%3Ass@127.0.0.1:" + QString::number(server.port()) + "/form");
    h.client->SetContentRangeEnd("199");
    h.client->PostAsync();
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(server.failures(), "");
    const QByteArray sent = server.received(0);
    EXPECT_TRUE(sent.startsWith("POST /form HTTP/1.0\r\n"));
    EXPECT_TRUE(sent.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(sent.contains("\r\nContent-Length: 20000\r\n"));
    EXPECT_TRUE(sent.contains("\r\nAuthorization: Basic dXNlcjpwYSUzQXNz\r\n"));
    EXPECT_TRUE(sent.contains("\r\nRange: bytes=-199\r\n"));
    EXPECT_EQ(h.client->SentCount(), payload.size());
    EXPECT_EQ(h.client->Username(), "user");
    EXPECT_EQ(cookies, QStringList{"id=7"});
    EXPECT_EQ(h.client->AuthChallenges(), QStringList{"Basic realm=\"r\""});
    EXPECT_EQ(h.client->AcceptRanges(), "bytes");
    EXPECT_EQ(h.client->ContentRangeBegin(), "100");
    EXPECT_EQ(h.client->ContentRangeEnd(), "199");
    EXPECT_EQ(h.received(), "ok");

    h.client->SetSendStream(nullptr);
    try {
        h.client->PostAsync();
        ADD_FAILURE() << "a POST without content must raise";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
    }
}

}  // namespace
