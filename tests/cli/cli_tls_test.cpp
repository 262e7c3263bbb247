// The TLS options of parcelwick-cli, run as a program: get against nginx over HTTPS
// (--cacert, --insecure, --trust-fingerprint in openssl's own form), put with --ftps
// against vsftpd with and without TLS, and gather of a manifest whose parts are served
// over HTTPS; a refused certificate shown with its fingerprint, never trusted by asking.
#include "support/cli_runner.h"
#include "support/manifest_maker.h"
#include "support/nginx_server.h"
#include "support/test_bytes.h"
#include "support/tls_certificates.h"
#include "support/vsftpd_server.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Row {
    const char* name;
    QStringList args;       // {https0}..{https2}: the TLS servers' addresses; {http}: the plain one;
                            // {ca}, {out}, {fp}: the test CA, the output file, the self-signed fingerprint
    int status;
    QStringList errLines;   // lines standard error must hold; after a failure the last is last
    bool bodyArrives;
};

TEST(CliTls, GetTrustsWhatItIsToldAndNothingElse) {
    QTemporaryDir dir;
    const QByteArray body = SeededBytes(200000, 5);
    WriteFileBytes(dir.filePath("doc.bin"), body);
    NginxServer server(dir.path(), {{"/up", "{https}/doc.bin", 301}});
    const TlsCertificates& certs = TlsCertificates::get();
    server.addTlsServer(certs.good().cert, certs.good().key);
    server.addTlsServer(certs.selfSigned().cert, certs.selfSigned().key);
    server.addTlsServer(certs.wrongName().cert, certs.wrongName().key);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QString out = dir.filePath("got.bin");
    const QString opensslLine = "sha256 Fingerprint=" + TlsCertificates::fingerprintOf(certs.selfSigned().cert);
    const QString bare = TlsCertificates::fingerprintOf(certs.selfSigned().cert).remove(':').toLower();
    const QString goodFp = TlsCertificates::fingerprintOf(certs.good().cert);
    const QString insecureWarning =
        "parcelwick-cli get: warning: --insecure: server certificates are not checked, so anyone on the way can "
        "read and change what is transferred";
    const Row rows[] = {
        {"the test CA given", {"{https0}/doc.bin", "--cacert", "{ca}"}, 0,
         {"TLS: TLSv1.3, TLS_AES_256_GCM_SHA384", "200 OK", "Content-Length: 200000"}, true},
        {"http relocated to https", {"{http}/up", "--cacert={ca}"}, 0,
         {"301 Moved Permanently", "Location: {https0}/doc.bin", "TLS: TLSv1.3, TLS_AES_256_GCM_SHA384"}, true},
        {"no CA for it: refused, and shown with its fingerprint", {"{https0}/doc.bin"}, 1,
         {"SHA-256 fingerprint: " + goodFp, "Trust this certificate? No", "(--trust-fingerprint " + goodFp + " trusts it)",
          "parcelwick-cli get: Certificate of {host0} not trusted: unable to get local issuer certificate (Error #12202)"},
         false},
        {"self-signed, trusted in openssl's words", {"{https1}/doc.bin", "--trust-fingerprint", opensslLine}, 0,
         {"TLS: TLSv1.3, TLS_AES_256_GCM_SHA384, certificate trusted by its fingerprint"}, true},
        {"self-signed, trusted without colons in lower case",
         {"{https1}/doc.bin", "--trust-fingerprint", goodFp, "--trust-fingerprint=" + bare}, 0, {"200 OK"}, true},
        {"another name, the CA notwithstanding", {"{https2}/doc.bin", "--cacert", "{ca}"}, 1,
         {"parcelwick-cli get: Certificate of {host2} not trusted: hostname mismatch (Error #12202)"}, false},
        {"another name, insecure", {"{https2}/doc.bin", "--insecure"}, 0,
         {insecureWarning, "TLS: TLSv1.3, TLS_AES_256_GCM_SHA384, certificate not verified (unable to get local "
                           "issuer certificate)"},
         true},
        {"a fingerprint that is none", {"{https1}/doc.bin", "--trust-fingerprint", "AB:CD"}, 2,
         {"parcelwick-cli get: --trust-fingerprint takes 64 hexadecimal digits, not \"AB:CD\""}, false},
        {"a CA file that is not there", {"{https0}/doc.bin", "--cacert", "/no/such/ca.pem"}, 1,
         {"parcelwick-cli get: Cannot read the CA file /no/such/ca.pem: No such file or directory"}, false},
    };
    const auto fill = [&](QString text) {
        for (int i = 0; i < 3; ++i) {
            text.replace(QStringLiteral("{https%1}").arg(i), server.tlsUrl(QString(), i));
            text.replace(QStringLiteral("{host%1}").arg(i), QStringLiteral("localhost:%1").arg(server.tlsPort(i)));
        }
        return text.replace("{http}", server.url(QString())).replace("{ca}", certs.caFile()).replace("{out}", out);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(out);
        QStringList args{"get", "-o", out};
        for (const QString& arg : row.args)
            args << fill(arg);
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, row.status) << r.err.toStdString();
        const QStringList errLines = r.err.split('\n', Qt::SkipEmptyParts);
        for (const QString& line : row.errLines)
            EXPECT_TRUE(errLines.contains(fill(line))) << fill(line).toStdString() << "\nnot in\n" << r.err.toStdString();
        if (row.status == 1) {
            EXPECT_EQ(errLines.value(errLines.size() - 1), fill(row.errLines.last()));
        }
        EXPECT_EQ(ReadFileBytes(out) == body, row.bodyArrives);
        EXPECT_EQ(r.err.contains(insecureWarning), args.contains("--insecure"));
    }
}

TEST(CliTls, PutOverFtpsAsRequiredOrWhenOffered) {
    QTemporaryDir dir;
    const TlsCertificates& certs = TlsCertificates::get();
    VsftpdServer tlsServer, plainServer;
    tlsServer.enableTls(certs.good().cert, certs.good().key);
    tlsServer.addAccount("erin", "put-s3cret", dir.filePath("tls"));
    plainServer.addAccount("erin", "put-s3cret", dir.filePath("plain"));
    ASSERT_TRUE(tlsServer.start()) << tlsServer.errorText().toStdString();
    ASSERT_TRUE(plainServer.start()) << plainServer.errorText().toStdString();
    const QByteArray bytes = SeededBytes(3 << 20, 9);
    WriteFileBytes(dir.filePath("source.bin"), bytes);
    const QString tlsAt = QStringLiteral("ftp://erin:put-s3cret@localhost:%1/").arg(tlsServer.port());
    const QString plainAt = QStringLiteral("ftp://erin:put-s3cret@localhost:%1/").arg(plainServer.port());
    const QString goodFp = TlsCertificates::fingerprintOf(certs.good().cert);
    const struct {
        const char* name;
        QStringList args;
        int status;
        QString stored;     // below dir, the copy that must equal the source
        QStringList lines;  // lines standard error must hold
    } rows[] = {
        {"required, passive", {tlsAt + "a.bin", "--ftps=require", "--passive", "--cacert", certs.caFile()}, 0,
         "tls/a.bin", {"! TLS TLSv1.3, TLS_AES_256_GCM_SHA384", "> PROT P",
                       "! TLS data connection: TLSv1.3, TLS_AES_256_GCM_SHA384, session resumed", "< 226 Transfer complete."}},
        {"required, active, the certificate trusted by fingerprint",
         {tlsAt + "b.bin", "--ftps", "require", "--trust-fingerprint", goodFp}, 0, "tls/b.bin",
         {"! TLS TLSv1.3, TLS_AES_256_GCM_SHA384, certificate trusted by its fingerprint"}},
        {"required, the certificate refused", {tlsAt + "c.bin", "--ftps=require"}, 1, "",
         {"(--trust-fingerprint " + goodFp + " trusts it)",
          QStringLiteral("parcelwick-cli put: 500 Certificate of localhost:%1 not trusted: unable to get local issuer "
                         "certificate (Error #12202)")
              .arg(tlsServer.port())}},
        {"required, no TLS at the server", {plainAt + "d.bin", "--ftps=require"}, 1, "",
         {"! AUTH TLS refused, and TLS is required", "parcelwick-cli put: 530 Please login with USER and PASS."}},
        {"try, no TLS at the server", {plainAt + "e.bin", "--ftps=try"}, 0, "plain/e.bin",
         {"! AUTH TLS refused: the session goes on in plain text", "< 226 Transfer complete."}},
        {"an unknown mode", {plainAt + "f.bin", "--ftps=always"}, 2, "",
         {"parcelwick-cli put: --ftps takes off, try or require"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun r = RunCli(QStringList{"put", dir.filePath("source.bin")} + row.args);
        EXPECT_EQ(r.status, row.status) << r.err.toStdString();
        const QStringList errLines = r.err.split('\n', Qt::SkipEmptyParts);
        for (const QString& line : row.lines)
            EXPECT_TRUE(errLines.contains(line)) << line.toStdString() << "\nnot in\n" << r.err.toStdString();
        if (row.status == 1) {
            EXPECT_EQ(errLines.value(errLines.size() - 1), row.lines.last());
        }
        if (!row.stored.isEmpty()) {
            EXPECT_TRUE(ReadFileBytes(dir.filePath(row.stored)) == bytes);
        }
        EXPECT_FALSE(r.err.contains("put-s3cret"));
    }
}

// Parts served over HTTPS: with the CA the gather rebuilds the file; without it the
// server's certificate is shown once, refused, and the gather stops at once instead of
// trying the parts against it until the attempts run out.
TEST(CliTls, GatherOfPartsOverHttps) {
    QTemporaryDir dir;
    const QList<QByteArray> parts = {SeededBytes(300000, 1), SeededBytes(123457, 2)};
    ASSERT_TRUE(QDir().mkpath(dir.filePath("www")));
    WriteFileBytes(dir.filePath("www/s1.bin"), parts[0]);
    WriteFileBytes(dir.filePath("www/s2.bin"), parts[1]);
    NginxServer server(dir.filePath("www"));
    const TlsCertificates& certs = TlsCertificates::get();
    server.addTlsServer(certs.good().cert, certs.good().key);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QString manifest = dir.filePath("s.pwq");
    WriteFileBytes(manifest, ManifestFileText(ManifestLinesFor(
                                 "s.dat", parts, {server.tlsUrl("/s1.bin"), server.tlsUrl("/s2.bin")})));
    WriteFileBytes(dir.filePath("www/s.pwq"), ReadFileBytes(manifest));

    const CliRun refused = RunCli({"gather", manifest, "--save-path", dir.filePath("no")});
    EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
    EXPECT_EQ(refused.err.count("Trust this certificate? No"), 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("(--trust-fingerprint " + TlsCertificates::fingerprintOf(certs.good().cert)))
        << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains("attempt 3")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("part 1/2: Error:Certificate not trusted")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("The gather stopped: 0 of 2 parts done")) << refused.err.toStdString();

    const CliRun fetched =
        RunCli({"gather", server.tlsUrl("/s.pwq"), "--cacert", certs.caFile(), "--save-path", dir.filePath("yes")});
    const QString output = dir.filePath("yes/s.dat.dir/s.dat");
    EXPECT_EQ(fetched.status, 0) << fetched.err.toStdString();
    EXPECT_EQ(fetched.out, "Extracted " + output + " successfully!\n");
    EXPECT_TRUE(ReadFileBytes(output) == parts[0] + parts[1]);
}

}  // namespace
