// A test suite's shared HTTPS server: one test PKI and one server for the whole suite (making the PKI
// runs openssl several times), and download settings that trust the suite's CA and give up on a stalled
// transfer quickly.
#pragma once

#include "download/HttpsTestServer.h"
#include "download/DownloadSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class HttpsServerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pkiDir = std::make_unique<QTemporaryDir>();
        QString error;
        ASSERT_TRUE(makeTestPki(s_pkiDir->path(), s_pki, error)) << error.toStdString();
        s_server = std::make_unique<HttpsTestServer>(s_pki.serverCert, s_pki.serverKey);
        ASSERT_TRUE(s_server->ok()) << s_server->error().toStdString();
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_pkiDir.reset();
    }

    // Installs settings that trust the test CA (with `baseAddress`, when given) and forgets earlier
    // requests.
    static void useServer(const QString& baseAddress = QString()) {
        download::DownloadSettings settings;
        if (!baseAddress.isEmpty()) settings.baseAddress = baseAddress;
        settings.caFile = s_pki.caCert;
        settings.stallTimeoutMs = 2000;
        download::setDownloadSettings(settings);
        s_server->clearRequests();
    }

    static inline std::unique_ptr<QTemporaryDir> s_pkiDir;
    static inline TestPki s_pki;
    static inline std::unique_ptr<HttpsTestServer> s_server;
};
