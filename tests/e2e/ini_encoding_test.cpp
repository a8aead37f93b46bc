// Connection definition files as other systems write them, tried through the built program: a file in
// UTF-16 (with its byte order mark) or with CR-only line ends is read as written and the reset makes the
// database the file names; a file in a Windows code page is refused before anything is touched, naming the
// file and the line, and no database is made under a name the user never wrote.
#include "ResetToolRun.h"
#include "common/TestFiles.h"

#include <QDirIterator>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;
using testfiles::utf16WithMark;

namespace {

// Every file below `folder` with its size and time, to see that a refused run made or changed none. The
// reset's own lock file, taken before the checks, is no database and is left out.
QMap<QString, QPair<qint64, QDateTime>> filesBelow(const QString& folder) {
    QMap<QString, QPair<qint64, QDateTime>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().endsWith(QLatin1String(".reset-lock"))) continue;
        files.insert(it.filePath(), {it.fileInfo().size(), it.fileInfo().lastModified()});
    }
    return files;
}

}  // namespace

TEST(IniEncodings, AResetReadsTheDefinitionsAsWrittenOrRefusesThem) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.001));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    const QString defs = QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini"));
    QFile original(defs);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(original.readAll());
    original.close();

    // The World table's database moves to a name with a letter outside ASCII.
    const QString wanted = ws.dataRoot() + QStringLiteral("SQLite_3/Welt\u00E4.db3");
    QStringList lines = text.split(QLatin1Char('\n'));
    int databaseLine = 0;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1Char('[')))
            inSection = lines[i] == QLatin1String("[SQLite_3.CityW]");
        if (inSection && lines[i].startsWith(QLatin1String("Database="))) {
            lines[i] = QStringLiteral("Database=") + wanted;
            databaseLine = i + 1;
        }
    }
    ASSERT_GT(databaseLine, 0) << "no Database in [SQLite_3.CityW]";
    const QString edited = lines.join(QLatin1Char('\n'));

    const struct {
        const char* name;
        QByteArray bytes;
        QString error;  // empty: the reset runs and makes `wanted`
    } cases[] = {
        {"Windows code page", edited.toLatin1(),
         QStringLiteral("error=%1 line %2: not UTF-8 (convert it with iconv -f WINDOWS-1252 -t UTF-8)")
             .arg(defs)
             .arg(databaseLine)},
        {"UTF-16 LE with CR LF", utf16WithMark(QString(edited).replace(QLatin1Char('\n'), QStringLiteral("\r\n")), false), {}},
        {"UTF-16 BE", utf16WithMark(edited, true), {}},
        {"UTF-8 with CR-only line ends", QString(edited).replace(QLatin1Char('\n'), QLatin1Char('\r')).toUtf8(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(wanted);
        QFile file(defs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        const auto before = filesBelow(ws.dataRoot());

        const e2e::ProgramRun run = ws.reset(dst::dstSQLite_3, P::sdctWorld, 120000);
        if (c.error.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
            EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
            EXPECT_TRUE(QFileInfo(wanted).size() > 0) << "no database at " << wanted.toStdString();
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
            EXPECT_EQ(run.lastLine(), c.error) << run.describe().toStdString();
            EXPECT_EQ(filesBelow(ws.dataRoot()), before) << "a refused run made or changed a file";
        }
        // Whatever happened, no database carries a name the user did not write.
        const QStringList made = QDir(ws.dataRoot() + QStringLiteral("SQLite_3")).entryList({QStringLiteral("Welt*")});
        for (const QString& name : made) EXPECT_EQ(name, QStringLiteral("Welt\u00E4.db3"));
    }
}
