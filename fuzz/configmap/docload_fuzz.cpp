// Documents with any bytes: load with validation against a schema summary, variable reads, node paths
// and writing back.
#include "configmap/PelldorXmlDoc.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

using namespace configmap;

namespace {

const char* kSummary =
    "<XsdSummary contextSupported=\"true\" deleteEmptyNodes=\"true\"><PMKeybox><Variables><Var/></Variables>"
    "<KeyGroups><KeyGroup "
    "xsNameAttribute=\"name\"><Variables><Var/></Variables><Keys><Key2File/><Key2Folder/>"
    "<Key2Value/></Keys></KeyGroup></KeyGroups></PMKeybox></XsdSummary>";

QString workFile() {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/configmap_docload_fuzz_%1.xml").arg(::getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile f(workFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    for (bool withSummary : {false, true}) {
        TPelldorXmlDoc doc(workFile(), QStringLiteral("PMKeybox"), QStringLiteral("Dev"),
                           QStringLiteral("context"));
        QString error;
        if (withSummary && !doc.SetXsdSummary(QString::fromUtf8(kSummary), error)) __builtin_trap();
        try {
            if (!doc.LoadFile()) continue;
            doc.VarDelimitersInUse();
            doc.ZNodeAttr({}, {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
                          TContextUsage::cxOptional, QString(), QStringLiteral("filename"));
            doc.ZNode({}, {"KeyGroups/KeyGroup", "@name", "New", "Keys/Key2Value", "@name", "V"},
                      TContextUsage::cxRequired, true);
            pugi::xml_node deepest = doc.Root();
            while (deepest.first_child()) deepest = deepest.first_child();
            doc.XPathOfNode(deepest.type() == pugi::node_element ? deepest : deepest.parent());
            // A document that loaded, changed through the map's own paths, must save: the check that
            // refuses what would not read back must never refuse what the parser itself accepted.
            if (!doc.SaveFile() && doc.LastError().contains(QLatin1String("would not")))
                __builtin_trap();
        } catch (const EPelldorException&) {
        }
    }
    return 0;
}
