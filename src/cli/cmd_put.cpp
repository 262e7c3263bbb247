// parcelwick-cli put: one upload through TFtpClient, as the upload run sends one part
// (connect and log in, binary type, store, quit), with the protocol lines on stderr.
#include "cli/cli_command.h"
#include "cli/command_line.h"
#include "cli/progress_line.h"
#include "cli/tls_options.h"
#include "ftp/ftp_client.h"
#include "ftp/password_mask.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

#include <optional>

namespace {

const char Usage[] =
    "usage: parcelwick-cli put [-q] FILE ftp://USER:PASSWORD@HOST[:PORT]/[DIR/]NAME [--passive] [--timeout S]\n"
    "                          [--ftps=off|try|require] [--cacert FILE] [--insecure] [--trust-fingerprint SHA256]\n"
    "\n"
    "Uploads FILE by FTP as DIR/NAME below the account's login directory, as \"Send File\"\n"
    "sends one part: log in, binary type, store, quit. The protocol lines go to standard\n"
    "error with the password shown as ****. USER and PASSWORD are percent-decoded; when\n"
    "the URL leaves them out they come from PARCELWICK_FTP_USER and PARCELWICK_FTP_PASSWORD\n"
    "(which keeps them out of the process list).\n"
    "\n"
    "  --passive    the client opens the data connection (EPSV, else PASV): through NAT\n"
    "  --timeout S  seconds without progress before a step is given up (default 30)\n"
    "  --ftps MODE  FTP over TLS (AUTH TLS, then PBSZ 0 and PROT P), MODE off, try or require:\n"
    "               off (the default) sends everything in plain text; try uses TLS when the\n"
    "               server offers it and says so when it does not; require fails unless the\n"
    "               server speaks TLS\n"
    PW_CLI_TLS_OPTIONS_HELP PW_CLI_QUIET_OPTION_HELP PW_CLI_COMMON_OPTIONS_HELP
    "\n"
    "exit status: 0 when the server confirmed the stored file (226 or 250), 1 when the\n"
    "login, the store or the connection failed (TLS required but refused, a certificate\n"
    "refused among them), 2 for a usage error.";

int usageError(const QString& text) { return CliUsageFailure("put", text, Usage); }

int fail(const QString& reason) {
    CliErr("parcelwick-cli put: " + reason);
    return 1;
}

int runPut(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption passiveOption("passive");
    const QCommandLineOption timeoutOption("timeout", "", "S", "30");
    const QCommandLineOption ftpsOption("ftps", "", "MODE", "off");
    const QCommandLineOption quiet(QStringList{"q", "quiet"});
    const CliTlsOptions tls;
    parser.addOption(passiveOption);
    parser.addOption(timeoutOption);
    parser.addOption(ftpsOption);
    tls.addTo(parser);
    if (const auto exit = ParseCommandArguments(parser, "put", Usage, args, {2, 2}, &quiet))
        return *exit;
    const std::optional<TFtpTlsMode> tlsMode = FtpTlsModeNamed(parser.value(ftpsOption));
    if (!tlsMode)
        return usageError("--ftps takes off, try or require");
    if (const auto exit = tls.apply(parser, "put", Usage))
        return *exit;
    bool timeoutIsNumber = false;
    const int timeout = parser.value(timeoutOption).toInt(&timeoutIsNumber);
    if (!timeoutIsNumber || timeout < 0)
        return usageError("--timeout needs a whole number of seconds");

    const QString file = parser.positionalArguments().at(0);
    const QUrl url(parser.positionalArguments().at(1), QUrl::StrictMode);
    QString remotePath = url.path(QUrl::FullyDecoded);
    while (remotePath.startsWith('/'))
        remotePath.remove(0, 1);
    if (!url.isValid() || url.scheme() != QLatin1String("ftp") || url.host().isEmpty() || remotePath.isEmpty() ||
        remotePath.endsWith('/'))
        return usageError("the URL must be ftp://USER:PASSWORD@HOST[:PORT]/[DIR/]NAME");
    QString user = url.userName(QUrl::FullyDecoded);
    QString password = url.password(QUrl::FullyDecoded);
    if (user.isEmpty())
        user = qEnvironmentVariable("PARCELWICK_FTP_USER");
    if (password.isEmpty())
        password = qEnvironmentVariable("PARCELWICK_FTP_PASSWORD");
    if (user.isEmpty() || password.isEmpty())
        return usageError("no user or password (in the URL, or PARCELWICK_FTP_USER and PARCELWICK_FTP_PASSWORD)");
    const QFileInfo local(file);
    if (!local.isFile())
        return fail("cannot read " + file);

    TFtpClient client;
    client.SetHostName(url.host());
    client.SetPort(QString::number(url.port(21)));
    client.SetUserName(user);
    client.SetPassWord(password);
    client.SetPassive(parser.isSet(passiveOption));
    client.SetTlsMode(*tlsMode);
    client.SetTimeout(timeout);
    client.SetLocalFileName(file);
    client.SetHostFileName(remotePath);

    ProgressLine progress("put " + local.fileName(), local.size(), parser.isSet(quiet));
    client.OnDisplay = [&](TCustomFtpClient*, QString& line) {
        progress.finish();
        CliErr(MaskPassword(line, password));
    };
    client.OnProgress = [&](TCustomFtpClient*, qint64 count, bool&) { progress.update(count); };

    QString reason;
    if (!client.Connect()) {
        reason = client.ErrorMessage();
        // A refused login (or TLS required and refused): nothing more goes to the server
        // but QUIT.
        if (client.Connected())
            client.Quit();
        else
            ShowRefusedCertificates();
        return fail(reason.isEmpty() ? QStringLiteral("not connected") : MaskPassword(reason, password));
    }
    if (!client.SendTypeBinary())
        reason = client.ErrorMessage();
    const bool stored = client.Put() && (client.StatusCode() == 226 || client.StatusCode() == 250);
    if (!stored && reason.isEmpty())
        reason = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    client.Quit();
    progress.finish();
    if (!stored)
        return fail(MaskPassword(reason, password));
    return 0;
}

const CliCommandRegistration registration({"put", "upload one file by FTP", Usage, runPut, true});

}  // namespace
