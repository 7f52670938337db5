// SPDX-License-Identifier: MIT
// The web status server over loopback: what a browser receives for each kind of request, that
// the connection is always closed after the first data, the idle timeout, and the switching and
// error paths of the settings controls.
#include "addressfilter.h"
#include "loopbackpeer.h"
#include "statuspage.h"
#include "webserver.h"

#include "apperror.h"

#include <QTest>

#include <crypt.h>

#include <functional>
#include <memory>

namespace {

const std::string kRequestTail = " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";

std::string statusAnswer(const std::string &page)
{
    return HttpAnswer(THttpStatus::Ok, page);
}

std::string notFoundAnswer(const std::string &path)
{
    return HttpAnswer(THttpStatus::NotFound, BuildNotFoundPage(path));
}

// A bcrypt hash made now, at the lowest cost: the tests count bcrypt runs, they do not time them.
std::string bcryptHash(const std::string &password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting))
        return {};
    crypt_data data{};
    const char *hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
    return hash ? hash : "";
}

std::string basicHeader(const std::string &userPassword)
{
    return "Authorization: Basic " + QByteArray::fromStdString(userPassword).toBase64().toStdString() + "\r\n";
}

std::string statusLine(const std::string &answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

} // namespace

class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusPageWithHeaders();
    void paths_data();
    void paths();
    void closedWithoutAnswer_data();
    void closedWithoutAnswer();
    void twoRequestsInOneRead();
    void getAsLastWord();
    void postBodyHoldingGet();
    void machineEndpointsIgnoredHead_data();
    void machineEndpointsIgnoredHead();
    void manyGetWordsAreCapped();
    void furtherAnswersWaitForBacklog_data();
    void furtherAnswersWaitForBacklog();
    void largeAnswerArrivesWhole();
    void idleConnectionClosed();
    void switchingAndPort();
    void listenFailureKeepsEditEnabled();
    void clientErrorGoesToPanel();

    void configWithoutUsersChangesNoAnswer();
    void passwordlessRequestWhenUsersSet_data();
    void passwordlessRequestWhenUsersSet();
    void bcryptVariantsAccepted_data();
    void bcryptVariantsAccepted();
    void authorizationBelongsToItsRequest();
    void scrapesPayBcryptOnce();
    void failingAddressRefusedOthersServed();
    void rateLimitOverAllClients();

private:
    // Turns on Basic auth for alice (password "wonderland") and counts bcrypt runs.
    void requireLogin();
    // The answers to Request from Peer, through the read handler's logic without a socket.
    std::vector<std::string> answers(const std::string &request, const std::string &peer);

    // Sends request on a new connection and returns all bytes up to the server's close.
    std::string exchange(const std::string &request);

    std::unique_ptr<TWebServer> m_server;
    int m_port = 0;
    int32_t m_pageHits = 0;
    std::string m_page;
    std::vector<std::string> m_errors;
    // Reports of peers' doing: the log's, never a box's.
    std::vector<std::string> m_peerErrors;
    std::vector<std::string> m_statusTexts;
    TWebConfig m_config;
    int m_cryptCalls = 0;
};

void TestWebServer::init()
{
    m_errors.clear();
    m_peerErrors.clear();
    m_statusTexts.clear();
    m_pageHits = 0;
    SetErrorReporter([this](const std::string &message) { m_errors.push_back(message); });
    SetPeerErrorReporter([this](const std::string &message) { m_peerErrors.push_back(message); });
    m_server = std::make_unique<TWebServer>();
    m_server->StatusPage = [this] {
        TStatusPageInputs in;
        in.Router.Name = "office-gw";
        m_page = BuildStatusPage(in, m_pageHits);
        return m_page;
    };
    m_server->SetStatusText = [this](const std::string &text) { m_statusTexts.push_back(text); };
    m_server->edtWebAdminPortChange("0");
    QCOMPARE(m_server->chkWebAdminClick(true), false);
    QVERIFY(m_server->WebServerSocket.Active());
    m_port = m_server->WebServerSocket.Socket()->LocalPort();
    QVERIFY(m_port > 0);
}

void TestWebServer::cleanup()
{
    m_server.reset();
    m_config = {};
    m_cryptCalls = 0;
    SetErrorReporter({});
    SetPeerErrorReporter({});
}

std::string TestWebServer::exchange(const std::string &request)
{
    LoopbackPeer browser;
    if (!browser.connectTo(m_port) || !browser.send(request))
        return "(no connection)";
    if (!browser.waitClosed())
        return "(not closed)";
    return browser.takeInput();
}

void TestWebServer::statusPageWithHeaders()
{
    const std::string got = exchange("GET /" + kRequestTail);
    QCOMPARE(m_pageHits, 1);
    QVERIFY(m_page.find("<title>office-gw (0.0.0.0)") != std::string::npos);
    QCOMPARE(got, statusAnswer(m_page));
    QVERIFY(got.starts_with("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"));
    QVERIFY(m_errors.empty());
}

void TestWebServer::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("status");

    QTest::newRow("/index.html") << "/index.html" << true;
    QTest::newRow("/index.htm") << "/index.htm" << true;
    QTest::newRow("case matters") << "/INDEX.HTML" << false;
    QTest::newRow("no query string") << "/?x=1" << false;
    QTest::newRow("trailing slash") << "/index.html/" << false;
    QTest::newRow("no decoding") << "/%69ndex.html" << false;
    QTest::newRow("markup is escaped") << "/<script>alert(\"x\")</script>&" << false;
}

void TestWebServer::paths()
{
    QFETCH(QString, path);
    QFETCH(bool, status);

    const std::string got = exchange("GET " + path.toStdString() + kRequestTail);
    if (status) {
        QCOMPARE(got, statusAnswer(m_page));
        QCOMPARE(m_pageHits, 1);
    } else {
        QCOMPARE(got, notFoundAnswer(path.toStdString()));
        QCOMPARE(m_pageHits, 0);
        QVERIFY(got.find("<script>") == std::string::npos);
    }
}

void TestWebServer::closedWithoutAnswer_data()
{
    QTest::addColumn<QString>("request");

    QTest::newRow("lower-case get") << "get / HTTP/1.0\r\n\r\n";
    QTest::newRow("HEAD") << "HEAD / HTTP/1.0\r\n\r\n";
    QTest::newRow("only the letters GE") << "GE";
    QTest::newRow("tab after GET") << "GET\t/ HTTP/1.0\r\n\r\n";
    QTest::newRow("GET inside a word") << "XGET / HTTP/1.0\r\n\r\n";
}

void TestWebServer::closedWithoutAnswer()
{
    QFETCH(QString, request);
    QCOMPARE(exchange(request.toStdString()), std::string());
    QCOMPARE(m_pageHits, 0);
}

void TestWebServer::twoRequestsInOneRead()
{
    const std::string got = exchange("GET /" + kRequestTail + "GET /x" + kRequestTail);
    QCOMPARE(m_pageHits, 1);
    QCOMPARE(got, statusAnswer(m_page) + notFoundAnswer("/x"));
}

void TestWebServer::getAsLastWord()
{
    const std::string got = exchange("GET");
    QCOMPARE(got, notFoundAnswer(""));
    QVERIFY(got.ends_with("The requested URL  was not found\r</body>\r</html>\r"));
}

void TestWebServer::postBodyHoldingGet()
{
    const std::string body = "q= GET /";
    const std::string got =
        exchange("POST /form HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    QCOMPARE(got, statusAnswer(m_page));
    QCOMPARE(m_pageHits, 1);
}

void TestWebServer::machineEndpointsIgnoredHead_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("statusLine"); // empty: no answer at all
    QTest::addColumn<bool>("body");

    QTest::newRow("GET /metrics") << "GET /metrics"
                                  << "HTTP/1.0 200 OK" << true;
    QTest::newRow("HEAD /metrics") << "HEAD /metrics"
                                   << "HTTP/1.0 200 OK" << false;
    QTest::newRow("HEAD with a query") << "HEAD /status.json?x=1"
                                       << "HTTP/1.0 200 OK" << false;
    QTest::newRow("HEAD /calls.json") << "HEAD /calls.json?limit=1"
                                      << "HTTP/1.0 200 OK" << false;
    QTest::newRow("POST /metrics") << "POST /metrics"
                                   << "HTTP/1.0 405 Method Not Allowed" << true;
    QTest::newRow("DELETE /calls.json") << "DELETE /calls.json"
                                        << "HTTP/1.0 405 Method Not Allowed" << true;
    // The page's rules stay: other methods before other paths are words like the rest.
    QTest::newRow("HEAD /") << "HEAD /"
                            << "" << false;
    QTest::newRow("POST /") << "POST /"
                            << "" << false;
    QTest::newRow("HEAD of a 404 path") << "HEAD /metricsx"
                                        << "" << false;
    QTest::newRow("lower-case head") << "head /metrics"
                                     << "" << false;
    QTest::newRow("header naming the path") << "X-Path: /metrics"
                                            << "" << false;
}

void TestWebServer::machineEndpointsIgnoredHead()
{
    QFETCH(QString, request);
    QFETCH(QString, statusLine);
    QFETCH(bool, body);
    const std::string document = "linewatch_up 1\n";
    m_server->IsMachinePath = [](std::string_view path) {
        return path == "/metrics" || path.starts_with("/status.json") || path.starts_with("/calls.json");
    };
    m_server->IsExpensive = [](std::string_view path) { return path.starts_with("/calls.json"); };
    m_server->MachineAnswer = [&](std::string_view path, uint32_t) -> std::optional<std::string> {
        if (path == "/metricsx")
            return std::nullopt;
        return HttpAnswer(THttpStatus::Ok, "text/plain", document);
    };
    const std::string got = exchange(request.toStdString() + kRequestTail);
    QCOMPARE(m_pageHits, 0);
    if (statusLine.isEmpty()) {
        QCOMPARE(got, std::string());
        return;
    }
    QVERIFY2(got.starts_with(statusLine.toStdString() + "\r\n"), got.c_str());
    const size_t end = got.find("\r\n\r\n");
    QVERIFY(end != std::string::npos);
    QCOMPARE(got.size() > end + 4, body);
    if (statusLine.contains(QLatin1String("405")))
        QVERIFY(got.find("\r\nAllow: GET, HEAD\r\n") < end);
    else
        QCOMPARE(got, body ? HttpAnswer(THttpStatus::Ok, "text/plain", document)
                           : HttpAnswer(THttpStatus::Ok, "text/plain", document).substr(0, end + 4));
}

void TestWebServer::manyGetWordsAreCapped()
{
    std::string request;
    for (int k = 0; k < 5000; ++k)
        request += "GET / ";
    const std::string got = exchange(request);
    // The browser reads only after sending, so beyond the first answers the ones still waiting
    // for it stop the rest; the count caps them in any case.
    size_t count = 0;
    for (size_t at = got.find("HTTP/1.0 200 OK"); at != std::string::npos; at = got.find("HTTP/1.0 200 OK", at + 1))
        ++count;
    QVERIFY(count >= size_t(TWebServer::kAnswersAlwaysGiven));
    QVERIFY(count <= size_t(TWebServer::kMaxAnswersPerRead));
    QCOMPARE(size_t(m_pageHits), count);
    QVERIFY(got.ends_with(statusAnswer(m_page)));
}

void TestWebServer::furtherAnswersWaitForBacklog_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("backlog"); // -1: the caller knows none
    QTest::addColumn<int>("answers");
    const qint64 full = qint64(TWebServer::kAnswerBacklogBytes);
    QTest::newRow("backlog unknown") << 5000 << qint64(-1) << TWebServer::kMaxAnswersPerRead;
    QTest::newRow("peer takes everything") << 5000 << qint64(0) << TWebServer::kMaxAnswersPerRead;
    QTest::newRow("just below the bound") << 5000 << full - 1 << TWebServer::kMaxAnswersPerRead;
    QTest::newRow("peer takes nothing") << 5000 << full << TWebServer::kAnswersAlwaysGiven;
    QTest::newRow("two requests, peer takes nothing") << 2 << full << 2;
}

void TestWebServer::furtherAnswersWaitForBacklog()
{
    QFETCH(int, requests);
    QFETCH(qint64, backlog);
    QFETCH(int, answers);
    std::string request;
    for (int k = 0; k < requests; ++k)
        request += "GET /x" + kRequestTail;
    int sent = 0;
    std::function<std::size_t()> backlogOf;
    if (backlog >= 0)
        backlogOf = [backlog] { return std::size_t(backlog); };
    m_server->AnswerRequest(
        request, [] { return true; }, [&](const std::string &) { ++sent; }, backlogOf);
    QCOMPARE(sent, answers);
}

void TestWebServer::largeAnswerArrivesWhole()
{
    std::string big;
    for (int k = 0; big.size() < 200 * 1024; ++k)
        big += "<p>line " + std::to_string(k) + "</p>\r";
    m_server->StatusPage = [&] { return big; };

    LoopbackPeer browser;
    QVERIFY(browser.connectTo(m_port));
    QVERIFY(browser.send("GET /" + kRequestTail));
    QVERIFY(browser.waitClosed());
    const std::string got = browser.takeInput();
    QCOMPARE(got.size(), statusAnswer(big).size());
    QVERIFY(got == statusAnswer(big));
    QVERIFY(m_errors.empty());
}

void TestWebServer::idleConnectionClosed()
{
    m_server->SetIdleTimeout(200);
    LoopbackPeer idle;
    QVERIFY(idle.connectTo(m_port));
    QVERIFY(idle.waitClosed());
    QCOMPARE(idle.takeInput(), std::string());

    // The timeout does not disturb a connection that is answered, nor the listener.
    LoopbackPeer browser;
    QVERIFY(browser.connectTo(m_port));
    QVERIFY(browser.send("GET /"));
    QVERIFY(browser.waitClosed());
    QCOMPARE(browser.takeInput(), statusAnswer(m_page));
    QVERIFY(m_server->WebServerSocket.Active());
    QVERIFY(m_errors.empty());
}

void TestWebServer::switchingAndPort()
{
    // A connection still open when the server is switched off is closed with it.
    LoopbackPeer browser;
    QVERIFY(browser.connectTo(m_port));
    QTRY_COMPARE(m_server->WebServerSocket.Socket()->ActiveConnections(), 1);
    QCOMPARE(m_server->chkWebAdminClick(false), true);
    QVERIFY(!m_server->WebServerSocket.Active());
    QVERIFY(browser.waitClosed());

    // The port takes effect at the next switch-on; a bad text is reported and changes nothing.
    m_server->edtWebAdminPortChange("8O80");
    QCOMPARE(m_errors, std::vector<std::string>{"'8O80' is not a valid integer value"});
    m_server->edtWebAdminPortChange("");
    QCOMPARE(m_errors.back(), std::string("'' is not a valid integer value"));
    QCOMPARE(m_server->WebServerSocket.Port(), 0);

    m_server->edtWebAdminPortChange(std::to_string(m_port));
    QCOMPARE(m_server->WebServerSocket.Port(), m_port);
    QCOMPARE(m_server->chkWebAdminClick(true), false);
    QCOMPARE(exchange("GET / "), statusAnswer(m_page));
}

void TestWebServer::listenFailureKeepsEditEnabled()
{
    TWebServer second;
    second.edtWebAdminPortChange(std::to_string(m_port));
    QCOMPARE(second.chkWebAdminClick(true), true);
    QVERIFY(!second.WebServerSocket.Active());
    QCOMPARE(m_errors.size(), size_t(1));
    QVERIFY2(m_errors[0].find("on API 'bind'") != std::string::npos, m_errors[0].c_str());
    QCOMPARE(second.chkWebAdminClick(false), true);
    QCOMPARE(m_errors.size(), size_t(1));
}

void TestWebServer::clientErrorGoesToPanel()
{
    int code = 10054;
    m_server->WebServerSocketClientError(&m_server->WebServerSocket, nullptr, eeReceive, code);
    QCOMPARE(code, 10054);
    QCOMPARE(m_statusTexts, std::vector<std::string>{"HTTP Server Error: 10054"});

    // A browser that resets the connection: the panel names the error and the server listens on.
    m_statusTexts.clear();
    LoopbackPeer browser;
    QVERIFY(browser.connectTo(m_port));
    QTRY_COMPARE(m_server->WebServerSocket.Socket()->ActiveConnections(), 1);
    QVERIFY(browser.send("GE"));
    browser.abort();
    QTRY_VERIFY(m_server->WebServerSocket.Socket()->ActiveConnections() == 0);
    QVERIFY(m_server->WebServerSocket.Active());
    QCOMPARE(exchange("GET /"), statusAnswer(m_page));
}

void TestWebServer::requireLogin()
{
    static const std::string hash = bcryptHash("wonderland");
    QVERIFY(hash.starts_with("$2b$04$"));
    m_config.Users["alice"] = hash;
    m_config.Headers = {{"X-Frame-Options", "deny"}, {"Strict-Transport-Security", "max-age=60"}};
    m_server->WebConfig = [this] { return &m_config; };
    const auto crypt = m_server->BasicAuth.Crypt;
    m_server->BasicAuth.Crypt = [this, crypt](const std::string &phrase, const std::string &setting) {
        ++m_cryptCalls;
        return crypt(phrase, setting);
    };
}

std::vector<std::string> TestWebServer::answers(const std::string &request, const std::string &peer)
{
    std::vector<std::string> got;
    m_server->AnswerRequest(
        request, [] { return true; }, [&](const std::string &answer) { got.push_back(answer); }, {},
        ParseIPv4(peer).value_or(0));
    return got;
}

void TestWebServer::configWithoutUsersChangesNoAnswer()
{
    m_config.Tls = TWebTlsConfig{"/c.pem", "/k.pem", {}, {}, {}, {}, {}, true};
    m_server->WebConfig = [this] { return &m_config; };
    const std::string request = "GET /" + kRequestTail + "POST /f HTTP/1.0\r\nX: GET /x\r\n\r\n";
    QCOMPARE(exchange(request), statusAnswer(m_page) + notFoundAnswer("/x"));
}

void TestWebServer::passwordlessRequestWhenUsersSet_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QString>("status"); // the status line

    const QString right = QString::fromStdString(basicHeader("alice:wonderland"));
    for (const QString path : {"/", "/nothing", "/metrics"}) {
        const QString found = path == "/nothing" ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK";
        QTest::addRow("%s no header", qPrintable(path)) << path << ""
                                                        << "HTTP/1.0 401 Unauthorized";
        QTest::addRow("%s right", qPrintable(path)) << path << right << found;
    }
    QTest::newRow("wrong password") << "/" << QString::fromStdString(basicHeader("alice:wonderlan"))
                                    << "HTTP/1.0 401 Unauthorized";
    QTest::newRow("unknown user") << "/" << QString::fromStdString(basicHeader("bob:wonderland"))
                                  << "HTTP/1.0 401 Unauthorized";
    QTest::newRow("not base64") << "/"
                                << "Authorization: Basic !!!!\r\n"
                                << "HTTP/1.0 401 Unauthorized";
    QTest::newRow("another scheme") << "/"
                                    << "Authorization: Bearer YWxpY2U6d29uZGVybGFuZA==\r\n"
                                    << "HTTP/1.0 401 Unauthorized";
    QTest::newRow("name in lower case, spaces") << "/"
                                                << "authorization:   basic   YWxpY2U6d29uZGVybGFuZA==  \r\n"
                                                << "HTTP/1.0 200 OK";
    QTest::newRow("header over the cap") << "/"
                                         << "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==" + QString(2000, ' ') +
                                                "x\r\n"
                                         << "HTTP/1.0 401 Unauthorized";
}

void TestWebServer::passwordlessRequestWhenUsersSet()
{
    QFETCH(QString, path);
    QFETCH(QString, headers);
    QFETCH(QString, status);
    requireLogin();
    m_server->MachineAnswer = [](std::string_view p, uint32_t) -> std::optional<std::string> {
        if (p != "/metrics")
            return std::nullopt;
        return HttpAnswer(THttpStatus::Ok, "text/plain", "up 1\n");
    };

    const std::string got =
        exchange("GET " + path.toStdString() + " HTTP/1.0\r\nHost: x\r\n" + headers.toStdString() + "\r\n");
    QCOMPARE(QString::fromStdString(statusLine(got)), status);
    // The configured headers in every answer, refusals included.
    QVERIFY(got.starts_with(status.toStdString() +
                            "\r\nX-Frame-Options: deny\r\nStrict-Transport-Security: max-age=60\r\nContent-Type:"));
    if (got.starts_with("HTTP/1.0 401")) {
        QVERIFY(got.find("\r\nWWW-Authenticate: Basic realm=\"linewatch\"\r\n") != std::string::npos);
        QCOMPARE(m_pageHits, 0);
    }
    for (const std::string &error : m_peerErrors)
        QVERIFY(error.find("wonderlan") == std::string::npos); // never a password in the log
}

void TestWebServer::bcryptVariantsAccepted_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("2a") << "$2a$";
    QTest::newRow("2y, htpasswd's") << "$2y$";
}

void TestWebServer::bcryptVariantsAccepted()
{
    QFETCH(QString, prefix);
    requireLogin();
    // For an ASCII password the variants differ in their prefix only.
    m_config.Users["alice"].replace(0, 4, prefix.toStdString());
    const std::string request = "GET / HTTP/1.0\r\n" + basicHeader("alice:wonderland") + "\r\n";
    QCOMPARE(statusLine(answers(request, "10.0.0.1").at(0)), "HTTP/1.0 200 OK");
}

void TestWebServer::authorizationBelongsToItsRequest()
{
    requireLogin();
    const std::string right = basicHeader("alice:wonderland");
    std::vector<std::string> got = answers("GET / HTTP/1.0\r\n\r\nGET /x HTTP/1.0\r\n" + right + "\r\n", "10.0.0.1");
    QCOMPARE(got.size(), 2u);
    QCOMPARE(statusLine(got[0]), "HTTP/1.0 401 Unauthorized");
    QCOMPARE(statusLine(got[1]), "HTTP/1.0 404 Not Found");
    got = answers("GET /x HTTP/1.0\r\n" + right + "\r\nGET / HTTP/1.0\r\nX-Note: GET /\r\n\r\n", "10.0.0.1");
    QCOMPARE(got.size(), 2u); // a GET inside a header is no request of its own
    QCOMPARE(statusLine(got[0]), "HTTP/1.0 404 Not Found");
    QCOMPARE(statusLine(got[1]), "HTTP/1.0 401 Unauthorized");
}

void TestWebServer::scrapesPayBcryptOnce()
{
    requireLogin();
    const std::string request = "GET / HTTP/1.0\r\n" + basicHeader("alice:wonderland") + "\r\n";
    for (int k = 0; k < 100; ++k)
        QCOMPARE(statusLine(answers(request, "10.0.0.1").at(0)), "HTTP/1.0 200 OK");
    QCOMPARE(m_cryptCalls, 1);
    // A new hash for the user is checked anew; an unknown user pays a bcrypt too.
    m_config.Users["alice"] = bcryptHash("wonderland");
    QCOMPARE(statusLine(answers(request, "10.0.0.1").at(0)), "HTTP/1.0 200 OK");
    QCOMPARE(m_cryptCalls, 2);
    answers("GET / HTTP/1.0\r\n" + basicHeader("mallory:x") + "\r\n", "10.0.0.1");
    QCOMPARE(m_cryptCalls, 3);
}

void TestWebServer::failingAddressRefusedOthersServed()
{
    requireLogin();
    const std::string wrong = "GET / HTTP/1.0\r\n" + basicHeader("alice:guess") + "\r\n";
    const std::string right = "GET / HTTP/1.0\r\n" + basicHeader("alice:wonderland") + "\r\n";
    for (int k = 0; k < TBasicAuth::kFailuresBeforeRefusal; ++k)
        QCOMPARE(statusLine(answers(wrong, "10.0.0.1").at(0)), "HTTP/1.0 401 Unauthorized");
    const int cryptCalls = m_cryptCalls;
    for (const std::string &request : {wrong, right}) {
        const std::string got = answers(request, "10.0.0.1").at(0);
        QCOMPARE(statusLine(got), "HTTP/1.0 429 Too Many Requests");
        QVERIFY(got.find("\r\nRetry-After: 60\r\n") != std::string::npos ||
                got.find("\r\nRetry-After: 59\r\n") != std::string::npos);
    }
    QCOMPARE(m_cryptCalls, cryptCalls); // refused before any bcrypt
    QCOMPARE(statusLine(answers(wrong, "10.0.0.2").at(0)), "HTTP/1.0 401 Unauthorized");
    QCOMPARE(statusLine(answers(right, "10.0.0.2").at(0)), "HTTP/1.0 200 OK");
    // One log line per failing address, none with a password.
    QCOMPARE(m_peerErrors.size(), 2u);
    QVERIFY(m_peerErrors[0].find("10.0.0.1") != std::string::npos);
    QVERIFY(m_peerErrors[0].find("guess") == std::string::npos);
}

void TestWebServer::rateLimitOverAllClients()
{
    m_config.RateLimit = TWebRateLimit{3600 * 1000, 2};
    m_server->WebConfig = [this] { return &m_config; };
    QCOMPARE(statusLine(answers("GET / HTTP/1.0\r\n\r\n", "10.0.0.1").at(0)), "HTTP/1.0 200 OK");
    QCOMPARE(statusLine(answers("GET /x HTTP/1.0\r\n\r\n", "10.0.0.2").at(0)), "HTTP/1.0 404 Not Found");
    const std::string got = answers("GET / HTTP/1.0\r\n\r\n", "10.0.0.3").at(0);
    QCOMPARE(statusLine(got), "HTTP/1.0 429 Too Many Requests");
    QVERIFY(got.find("\r\nRetry-After: 3600\r\n") != std::string::npos);
    QCOMPARE(m_server->RateLimited(), 1);
    QCOMPARE(m_pageHits, 1);
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
