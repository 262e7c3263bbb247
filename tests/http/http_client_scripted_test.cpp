// THttpClient against scripted servers: exact request bytes, every response fault a
// real server will not produce on demand, failures, Abort and the completion handler.
#include "http_client_harness.h"
#include "net/async_socket.h"
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kHeaderEnd = "\r\n\r\n";

Dialogue answer(const QList<QByteArray>& pieces) {
    return {ScriptStep::readUntil(kHeaderEnd), ScriptStep::sendPieces(pieces)};
}

TEST(HttpClientRequestTest, PartDownloadAndHeadSendExactlyTheirLines) {
    ScriptedServer server({answer({"HTTP/1.0 200 OK\r\n\r\nx"}), answer({"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n"})});
    ClientHarness h;
    const QString url = server.url("/parts/big.file.003");
    h.client->SetURL(url);
    h.client->SetReference(url);
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone());
    EXPECT_EQ(server.received(0), ("GET /parts/big.file.003 HTTP/1.0\r\n"
                                   "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                   "Referer: " + url.toUtf8() + "\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible)\r\n"
                                   "Host: 127.0.0.1\r\n\r\n"));

    h.client->SetReference(QString());
    h.client->SetURL(server.url(QString()));  // no path: "/" is requested
    h.client->SetContentRangeBegin("100");
    h.events.clear();
    h.client->HeadAsync();
    ASSERT_TRUE(h.waitDone(2));
    EXPECT_EQ(server.received(1), "HEAD / HTTP/1.0\r\n"
                                  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible)\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "Range: bytes=100-\r\n\r\n");
    EXPECT_EQ(h.client->ContentRangeBegin(), "");  // a range is asked for once
    EXPECT_EQ(h.client->DocName(), "document.htm");
    EXPECT_EQ(h.client->ContentLength(), 9);
    EXPECT_FALSE(h.events.contains("DocBegin"));
    EXPECT_EQ(h.doneType, hrHead);
    EXPECT_EQ(server.failures(), "");
}

TEST(HttpClientRequestTest, SuccessfulGetFiresEveryEventInOrder) {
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

struct ResponseCase {
    const char* name;
    QList<QByteArray> pieces;
    bool stallAfter;  // the server keeps the connection open: the client must end it
    int status;
    const char* reason;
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
    if (c.stallAfter)
        dialogue << ScriptStep::stall();
    ScriptedServer server({dialogue});
    ClientHarness h;
    h.client->SetURL(server.url("/doc.exe"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone()) << c.name;
    EXPECT_EQ(h.doneError, 0) << c.name;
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

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpClientResponseTest,
    ::testing::Values(
        ResponseCase{"bare LF", {"HTTP/1.0 200 OK\nContent-Length: 5\nContent-Type: Text/Plain\n\nhello"}, false,
                     200, "OK", 5, "text/plain", "hello", true, true},
        ResponseCase{"status line split across reads",
                     {"HT", "TP/1.1 2", "00 Fine\r\nContent-Le", "ngth: 3\r\n\r", "\nab", "c"}, false, 200, "Fine", 3,
                     "", "abc", true, true},
        ResponseCase{"no Content-Length", {"HTTP/1.0 200 OK\r\n\r\n", "part one ", "part two"}, false, 200, "OK", -1,
                     "", "part one part two", true, true},
        ResponseCase{"body longer than its length", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"}, false,
                     200, "OK", 2, "", "abcdef", true, true},
        ResponseCase{"404 closes at once", {"HTTP/1.1 404 Not Found\r\n"}, true, 404, "Not Found", -1, "", "",
                     false, false},
        ResponseCase{"404 with bytes behind it",
                     {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>gone</p>"}, true, 404,
                     "Not Found", -1, "text/html", "<p>gone</p>", true, false},
        ResponseCase{"<HTML> without a header", {"<HtMl><body>x</body>\r\nline two\n", "tail"}, false, 0, "", -1,
                     "text/html", "<HtMl><body>x</body>\r\nline two\ntail", true, true},
        ResponseCase{"closed before any status line", {}, false, 0, "", -1, "", "", false, false},
        ResponseCase{"a length that is no number loses only itself",
                     {"HTTP/1.0 200 OK\r\nContent-Length: lots\r\nContent-Type: a/b\r\n\r\nbody"}, false, 200, "OK",
                     -1, "a/b", "body", true, true},
        ResponseCase{"a header line longer than the buffer ends the request",
                     {"HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\nbody"}, true, 404,
                     "HTTP line too long", -1, "", "", false, false},
        ResponseCase{"NUL bytes in the body and the header",
                     {QByteArray("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n\0\0\r\n\0", 32)}, false, 200, "OK", -1, "",
                     QByteArray("\0\0\r\n\0", 5), true, true}),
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
    ScriptedServer server({answer({"HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\nredirect body"}),
                           answer({"HTTP/1.0 200 OK\r\n\r\nmoved body"})});
    ClientHarness h;
    h.client->SetURL(server.url("/dir/old"));
    h.client->GetAsync();
    ASSERT_TRUE(h.waitDone()) << c.name;
    EXPECT_EQ(h.doneError, 0);
    EXPECT_EQ(h.locationChanges, 1);
    EXPECT_EQ(h.client->StatusCode(), 200);
    EXPECT_EQ(h.received(), "moved body") << c.name;  // the relocation's own body is dropped
    EXPECT_EQ(h.client->Location(), QString::fromLatin1(c.finalLocation)
                                           .replace("%1", QString::number(target.port()))
                                           .replace("%2", QString::number(server.port())))
        << c.name;
    const QByteArray second = server.connectionCount() > 1 ? server.received(1) : target.received(0);
    EXPECT_TRUE(second.startsWith(c.requestLine)) << c.name << ": " << second.constData();
    EXPECT_EQ(h.client->RcvdHeader().count("HTTP/1.0 200 OK"), 1);
    EXPECT_EQ(h.client->RcvdHeader().first(), "HTTP/1.0 302 Found");  // every response of the chain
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
    EXPECT_TRUE(first.contains("\r\nHost: far.example.invalid\r\n"));
    EXPECT_TRUE(first.contains("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"));
    EXPECT_TRUE(proxy.received(1).startsWith("GET http://far.example.invalid:8080/next?q=1 HTTP/1.0\r\n"));
    EXPECT_EQ(h.client->Location(), "http://far.example.invalid:8080/next?q=1");
}

TEST(HttpClientRelocationTest, LoopToItselfEndsOnlyByAbort) {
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
                            ScriptStep::stall()}});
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
