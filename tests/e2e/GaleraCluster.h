// The three-node MariaDB Galera cluster scripts/test-servers.sh started beside the other test servers (its
// VX_GALERA_ lines): where its nodes listen, a session of the test's own on a node, the script that kills
// and restarts a node, and the lock that keeps the tests that change a node's state from meeting.
#pragma once

#include "ResetToolRun.h"

#include <QLockFile>
#include <QSqlDatabase>
#include <QUuid>

namespace e2e {

class GaleraCluster {
public:
    GaleraCluster() {
        for (int node = 1; node <= 3; ++node)
            if (port(node).isEmpty())
                m_unavailable =
                    QStringLiteral(
                        "no Galera cluster: VX_GALERA_PORT_%1 unset (scripts/test-servers.sh start "
                        "sets up one where mariadb-server, galera-4 and rsync are installed)")
                        .arg(node);
    }

    QString unavailable() const { return m_unavailable; }  // why the tests skip
    static QString port(int node) {
        return qEnvironmentVariable(QStringLiteral("VX_GALERA_PORT_%1").arg(node).toUtf8());
    }
    static QString user() { return qEnvironmentVariable("VX_GALERA_USER"); }
    static QString password() { return qEnvironmentVariable("VX_GALERA_PASSWORD"); }
    // The cluster's folder, which scripts/test-galera.sh takes.
    static QString folder() {
        return qEnvironmentVariable("VX_TEST_SERVERS_DIR") + QStringLiteral("/galera");
    }

    // Points the workspace's tool runs (through the definitions VxcInitConfig then writes) at `node`.
    static void useNode(Workspace& ws, int node) {
        ws.setEnv("VXC_MYSQL_SERVER", QStringLiteral("127.0.0.1"));
        ws.setEnv("VXC_MYSQL_PORT", port(node));
        ws.setEnv("VXC_MYSQL_USER", user());
        ws.setPassword(TDatabaseServerType::dstMySQL_8, password());
    }

    // Rewrites the port of every definition that names node `from` to node `to`'s, in `defs`.
    static void pointDefinitions(const QString& defs, int from, int to) {
        QFile file(defs);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << defs.toStdString();
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        const QRegularExpression nodePort(QStringLiteral("^Port=%1$").arg(port(from)),
                                          QRegularExpression::MultilineOption);
        ASSERT_TRUE(text.contains(nodePort)) << "no definition names node " << from;
        text.replace(nodePort, QStringLiteral("Port=") + port(to));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // The workspace's definitions (in the current XDG_CONFIG_HOME), moved from node `from` to node `to`.
    static void pointDefinitionsAt(int from, int to) {
        pointDefinitions(QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini")),
                         from, to);
    }

    // Runs scripts/test-galera.sh `command` on `node` (kill, restart).
    static ProgramRun script(const QString& command, int node) {
        return runProgram(QStringLiteral("bash"),
                          {QStringLiteral(VX_E2E_GALERA_SCRIPT), command, folder(), QString::number(node)},
                          900000);
    }

    // A session of the test's own on `node`, as the suite's user; closed with the object.
    class Session {
    public:
        explicit Session(int node) : m_name(QUuid::createUuid().toString()) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port(node).toInt());
            db.setUserName(user());
            db.setPassword(password());
            if (!db.open()) m_error = db.lastError().text();
        }
        ~Session() {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        QString error() const { return m_error; }
        // The first column of the first row of `sql`; empty (and the error in error()) when it fails.
        QString value(const QString& sql) {
            QSqlQuery query(QSqlDatabase::database(m_name, false));
            if (!query.exec(sql)) {
                m_error = query.lastError().text();
                return QString();
            }
            return query.next() ? query.value(0).toString() : QString();
        }
        bool exec(const QString& sql) {
            QSqlQuery query(QSqlDatabase::database(m_name, false));
            if (query.exec(sql)) return true;
            m_error = query.lastError().text();
            return false;
        }

    private:
        QString m_name;
        QString m_error;
    };

    // Held by a test that changes a node (its settings, or whether it runs) for its whole length, so that
    // test programs run side by side never see one another's changes. A holder that died leaves it stale.
    static std::unique_ptr<QLockFile> lockNodeChanges() {
        auto lock = std::make_unique<QLockFile>(folder() + QStringLiteral("/node-changes.lock"));
        lock->setStaleLockTime(0);
        if (!lock->lock()) return nullptr;
        return lock;
    }

private:
    QString m_unavailable;
};

}  // namespace e2e
