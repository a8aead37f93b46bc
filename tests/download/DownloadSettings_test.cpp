#include "download/DownloadSettings.h"

#include "common/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace download;

namespace {

class DownloadSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        unsetenv(kDownloadBaseEnvVar);
    }
    void TearDown() override { unsetenv(kDownloadBaseEnvVar); }

    QString write(const QByteArray& text) {
        const QString path = m_dir.filePath(QString::fromLatin1(kDownloadSettingsFileName));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(DownloadSettingsFile, KeysOfTheDownloadSectionAreRead) {
    const DownloadSettings settings = readDownloadSettings(write(
        "[Other]\nBaseAddress=https://wrong.example\n[Download]\nBaseAddress = https://mirror.example:8443/"
        "\nCAFile=/etc/ssl/private-mirror.pem\nStallTimeoutSeconds=0.5\n"));
    EXPECT_EQ(settings.baseAddress, QStringLiteral("https://mirror.example:8443/"));
    EXPECT_EQ(settings.caFile, QStringLiteral("/etc/ssl/private-mirror.pem"));
    EXPECT_EQ(settings.stallTimeoutMs, 500);
}

TEST_F(DownloadSettingsFile, MissingFileOrBadValuesKeepTheDefaults) {
    for (const QString& path :
         {m_dir.filePath(QStringLiteral("none.ini")), write("[Download]\nStallTimeoutSeconds=-3\n"),
          write("[Download]\nStallTimeoutSeconds=soon\n")}) {
        SCOPED_TRACE(path.toStdString());
        const DownloadSettings settings = readDownloadSettings(path);
        EXPECT_EQ(settings.baseAddress, QString::fromLatin1(kDefaultDownloadBase));
        EXPECT_TRUE(settings.caFile.isEmpty());
        EXPECT_EQ(settings.stallTimeoutMs, kDefaultStallTimeoutMs);
    }
}

TEST_F(DownloadSettingsFile, ReadLikeEveryOtherIniFile) {
    // Long lines and ";" come back whole; CR-only line ends and UTF-16 are read; Latin-1 is refused.
    const QByteArray longPath = "/etc/ssl/" + QByteArray(300, 'c') + ";mirror.pem";
    DownloadSettings settings =
        readDownloadSettings(write("[Download]\rCAFile=" + longPath + "\rStallTimeoutSeconds=2\r"));
    EXPECT_TRUE(settings.errorText.isEmpty()) << settings.errorText.toStdString();
    EXPECT_EQ(settings.caFile, QString::fromLatin1(longPath));
    EXPECT_EQ(settings.stallTimeoutMs, 2000);

    const QByteArray utf16 =
        testfiles::utf16WithMark(QStringLiteral("[Download]\r\nStallTimeoutSeconds=3\r\n"), false);
    EXPECT_EQ(readDownloadSettings(write(utf16)).stallTimeoutMs, 3000);

    const QString latin1 = write("[Download]\nCAFile=/etc/ssl/priv\xE9.pem\n");
    settings = readDownloadSettings(latin1);
    EXPECT_EQ(settings.errorText, latin1 + QStringLiteral(" line 2: not UTF-8 (convert it with iconv -f "
                                                          "WINDOWS-1252 -t UTF-8)"));
    EXPECT_TRUE(settings.caFile.isEmpty());
}

TEST_F(DownloadSettingsFile, EnvironmentOverridesTheBaseAddress) {
    setenv(kDownloadBaseEnvVar, "https://env.example", 1);
    EXPECT_EQ(readDownloadSettings(write("[Download]\nBaseAddress=https://file.example\n")).baseAddress,
              QStringLiteral("https://env.example"));
}

TEST_F(DownloadSettingsFile, DefaultFileLiesInTheConfigurationFolder) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/tmp/vx-config-home", 1);
    EXPECT_EQ(defaultDownloadSettingsFile(),
              QStringLiteral("/tmp/vx-config-home/Zentrolab/Verlox/config_ini/VxcResetSampleData.ini"));
    if (saved.isNull()) {
        unsetenv("XDG_CONFIG_HOME");
    } else {
        setenv("XDG_CONFIG_HOME", saved.constData(), 1);
    }
}

TEST(CheckedDownloadBase, OnlyHttpsAddressesWithAHostPass) {
    const struct {
        const char* given;
        const char* result;  // empty: refused
    } cases[] = {
        {"https://downloads.verlox.example", "https://downloads.verlox.example"},
        {"https://mirror.example:8443/verlox//", "https://mirror.example:8443/verlox"},
        {" https://127.0.0.1:4443 ", "https://127.0.0.1:4443"},
        {"http://downloads.verlox.example", ""},
        {"ftp://downloads.verlox.example", ""},
        {"https://", ""},
        {"downloads.verlox.example", ""},
        {"https://user:secret@mirror.example", ""},
        {"https://mirror.example/?a=b", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        QString error;
        const QString base = checkedDownloadBase(QString::fromLatin1(c.given), error);
        EXPECT_EQ(base, QString::fromLatin1(c.result));
        EXPECT_EQ(error.isEmpty(), !base.isEmpty()) << error.toStdString();
    }
}

}  // namespace
