// fdmem: pack a CSV file into a master file, unpack a master file to CSV, print a master file's header
// and checksums. Run without arguments for the usage.
#include "FdMemTool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const kUsage =
    "usage:\n"
    "  fdmem pack <in.csv> <out.fdmem> --kind <table kind> [--server <server type>] [--skip-bad]\n"
    "  fdmem pack <in.csv> <out.fdmem> --typed-header [--skip-bad]\n"
    "  fdmem unpack <in.fdmem> <out.csv> [--typed-header]\n"
    "  fdmem info <in.fdmem>\n"
    "\n"
    "--kind takes a table kind of the catalogue (dctCityW or CityW); the CSV's columns are matched to its\n"
    "fields by name without regard to letter case. --typed-header: the CSV's header line names each field\n"
    "with its type, name:type[(size)][!], for example CityNo:ftInteger! or CityName:ftWideString(35);\n"
    "unpack --typed-header writes such a header. Dates are yyyy-mm-dd, date-times yyyy-mm-dd hh:mm:ss.\n"
    "A CSV with bad records is not packed unless --skip-bad is given; every bad record is reported.\n";

}  // namespace

// Returns 2 for a command line it cannot use, otherwise the exit code of the command that ran.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    auto takeFlag = [&](const QString& flag) { return args.removeAll(flag) > 0; };
    // An absent option succeeds and leaves *value alone; only an option standing last, without a
    // value, fails. One occurrence is removed, so a repeated option stays in args and upsets the
    // size checks below.
    auto takeValue = [&](const QString& flag, QString* value) {
        const qsizetype i = args.indexOf(flag);
        if (i < 0) return true;
        if (i + 1 >= args.size()) return false;
        *value = args.at(i + 1);
        args.remove(i, 2);
        return true;
    };
    if (args.isEmpty()) {
        err << kUsage;
        return 2;
    }
    const QString command = args.takeFirst();
    // Options are taken out of args wherever they stand. What is left must be just the paths,
    // which the size tests below count.
    const bool typedHeader = takeFlag("--typed-header");
    const bool skipBad = takeFlag("--skip-bad");
    QString kind, server;
    if (!takeValue("--kind", &kind) || !takeValue("--server", &server)) {
        err << "missing value after --kind or --server\n" << kUsage;
        return 2;
    }
    // True when exactly one of --kind and --typed-header is given. With a kind and no typed header
    // it compares false with true and passes; with both, or with neither, the two sides are equal
    // and the usage is printed.
    if (command == "pack" && args.size() == 2 && (kind.isEmpty() != !typedHeader)) {
        fdmem::PackOptions options;
        options.skipBad = skipBad;
        // Without a kind, options.defs stays empty, which tells pack to take the types from the
        // header line.
        if (!kind.isEmpty()) {
            QString why;
            if (!fdmem::fieldDefsOfKind(kind, server, &options.defs, &why)) {
                err << why << Qt::endl;
                return 2;
            }
        }
        return fdmem::pack(args[0], args[1], options, out, err);
    }
    if (command == "unpack" && args.size() == 2 && kind.isEmpty())
        return fdmem::unpack(args[0], args[1], typedHeader, out, err);
    if (command == "info" && args.size() == 1 && kind.isEmpty() && !typedHeader)
        return fdmem::info(args[0], out, err);
    err << kUsage;
    return 2;
}
