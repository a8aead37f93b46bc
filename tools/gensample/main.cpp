// gensample: writes the sample master files of every project below a sample-data root.
#include "SampleGenerator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

// Turns the command line into one Options value and hands it to the generator, with a callback
// that prints each progress line as it arrives. Arguments are read from left to right, so the
// later of two size options decides the scale. Exit code 2 means the arguments were refused before
// generation began, 1 that generation threw, 0 that it finished.
const char* const kUsage =
    "usage: gensample <sample-data root> [--size full|small|tiny] [--scale <fraction>] [--max-sequence <ini "
    "file>]\n"
    "\n"
    "Writes FDMem/ and CSV/ below the root with the master files of every sample project, the same bytes "
    "for\n"
    "the same options. --size small is 1% of the full record counts, tiny 0.1% (every table keeps at least "
    "7\n"
    "rows, Parts always 59); --scale sets the fraction itself. The highest key of every table goes into the\n"
    "max-sequence INI file (default: <root>/VxcMaxSequence_sample.ini); other sections there are kept.\n";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    gensample::Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option standing last has no value, so its branch is passed over. The root branch
        // takes nothing starting with "--", and the loop ends at the usage text.
        const bool hasValue = i + 1 < args.size();
        if (a == "--size" && hasValue) {
            const QString v = args[++i];
            if (v == "full")
                options.scale = 1.0;
            else if (v == "small")
                options.scale = 0.01;
            else if (v == "tiny")
                options.scale = 0.001;
            else {
                err << "unknown size \"" << v << "\"\n" << kUsage;
                return 2;
            }
        } else if (a == "--scale" && hasValue) {
            bool ok = false;
            options.scale = args[++i].toDouble(&ok);
            if (!ok || options.scale <= 0 || options.scale > 1) {
                err << "the scale must be a number above 0 and at most 1\n";
                return 2;
            }
        } else if (a == "--max-sequence" && hasValue) {
            options.maxSequenceFile = args[++i];
        } else if (!a.startsWith("--") && options.root.isEmpty()) {
            // Only the first bare argument becomes the root. A second one finds the root set and
            // is refused.
            options.root = a;
        } else {
            err << kUsage;
            return 2;
        }
    }
    if (options.root.isEmpty()) {
        err << kUsage;
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    try {
        // Qt::endl flushes after each line, so progress shows during a long run even when stdout
        // is a pipe.
        gensample::generate(options, [&](const QString& line) { out << line << Qt::endl; });
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    out << "done in " << timer.elapsed() / 1000.0 << " s" << Qt::endl;
    return 0;
}
