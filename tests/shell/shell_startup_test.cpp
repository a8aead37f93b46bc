// The program's process-wide objects: made in their order under their names in both forms, published
// through their pointers, and freed in the reverse order before the application object goes.
#include "import/ImportSampleProject.h"
#include "shell/StartUp.h"
#include "support/CSLog.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QList<QObject*> published() {
    return {dmK, dfmK_Ent, dmFDImport, DataModuleDownload, DataModuleFDMemInputOutput, fmVxcResetDataMain};
}

QStringList valuesOf(const CSLogCapture& capture, const QString& msg) {
    QStringList values;
    for (const CSLogRecord& r : capture.records())
        if (r.msg == msg) values << r.value;
    return values;
}

TEST(StartUp, ProcessObjectsMadeInOrderAndFreedInReverse) {
    const QStringList modules{"dmK", "dfmK_Ent", "dmFDImport", "DataModuleDownload", "DataModuleFDMemInputOutput"};
    const struct {
        const char* name;
        TStartUpForm form;
        QStringList objects;
    } cases[] = {
        {"console form", TStartUpForm::Console, modules},
        {"window form", TStartUpForm::Window, modules + QStringList{"fmVxcResetDataMain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (QObject* o : published()) ASSERT_EQ(o, nullptr);
        CSLogCapture capture;
        QStringList destroyed;
        {
            TProcessObjects objects(c.form);
            EXPECT_EQ(valuesOf(capture, QStringLiteral("Process-wide object created")), c.objects);
            QStringList names;
            for (QObject* o : published()) {
                if (!o) continue;
                names << o->objectName();
                // Nothing owns them but the start-up: a parent would free them out of order.
                EXPECT_EQ(o->parent(), nullptr) << o->objectName().toStdString();
                QObject::connect(o, &QObject::destroyed, [&destroyed, name = o->objectName()] { destroyed << name; });
            }
            EXPECT_EQ(names, c.objects);
            EXPECT_EQ(objects.window(), fmVxcResetDataMain);
            EXPECT_EQ(objects.download(), DataModuleDownload);
            EXPECT_EQ(dfmK_Ent->FDPhysODBCDriverLink1->DriverName(), QStringLiteral("QODBC"));
        }
        QStringList reversed(c.objects.rbegin(), c.objects.rend());
        EXPECT_EQ(destroyed, reversed);
        EXPECT_EQ(valuesOf(capture, QStringLiteral("Process-wide object freed")), reversed);
        for (QObject* o : published()) EXPECT_EQ(o, nullptr);
    }
}

// A holder whose object the program has made already leaves it alone, and the import fails plainly
// without the modules instead of making its own.
TEST(StartUp, ImportUsesTheProgramsModules) {
    {
        TProcessObjects objects(TStartUpForm::Console);
        TdmK* const made = dmK;
        TdmFDImport* const csv = dmFDImport;
        {
            vximport::TImportModules modules;
            EXPECT_EQ(dmK, made);
            EXPECT_EQ(dmFDImport, csv);
        }
        EXPECT_EQ(dmK, made);
        EXPECT_EQ(dmFDImport, csv);
    }
    QList<TTableMoveSummary> tables;
    const QString error = vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3,
                                                   TDatabaseContentType::dctContentsFoodb, nullptr, tables);
    EXPECT_TRUE(error.contains(QStringLiteral("The import modules do not exist"))) << error.toStdString();
    EXPECT_EQ(dmFDImport, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The definitions loaded at start-up are this test's own, never the user's.
    QTemporaryDir xdg;
    qputenv("XDG_CONFIG_HOME", (xdg.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (xdg.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
