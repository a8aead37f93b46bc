// pelldorsmap: inspect and edit the configuration map from the command line.
//
//   pelldorsmap root
//   pelldorsmap keybox  <branch>                    path of the branch keybox and whether it loads
//   pelldorsmap context <branch>                    the default context the map sees
//   pelldorsmap get     <branch> <group> <key>      a key's value (--type, --context-usage)
//   pelldorsmap create-keybox <branch>
//   pelldorsmap save-key   <branch> <group> <key> <value>   (--type, --context, --user)
//   pelldorsmap delete-key <branch> <group> <key>           (--type, --context, --user)
//
// Exit codes: 0 done, 1 the map refused or failed (reason on stderr), 2 bad usage (an argument that is
// not UTF-8 included).
#include "configmap/ConfigMap.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace configmap;

namespace {

// Checks the raw arguments, parses them and runs one command against the map of one branch.
// Commands that read ask the map object and print the answer to stdout. Commands that change
// something go through the setup object and share one ending that reports its last error. Reasons
// for failure go to stderr, so a script can capture stdout by itself.
void out(const QString& text) { std::fprintf(stdout, "%s\n", text.toUtf8().constData()); }
// Like out(), encodes as UTF-8 whatever the locale, the same encoding the arguments must have.
void err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

// The match is exact and case-sensitive, so "File" is refused. On false, type keeps the value it
// had.
bool parseKeyType(const QString& text, TPelldorKeyType& type) {
    if (text == QLatin1String("file"))
        type = TPelldorKeyType::ktFile;
    else if (text == QLatin1String("folder"))
        type = TPelldorKeyType::ktFolder;
    else if (text == QLatin1String("value"))
        type = TPelldorKeyType::ktValue;
    else
        return false;
    return true;
}

bool parseContextUsage(const QString& text, TContextUsage& usage) {
    if (text == QLatin1String("none"))
        usage = TContextUsage::cxNone;
    else if (text == QLatin1String("optional"))
        usage = TContextUsage::cxOptional;
    else if (text == QLatin1String("required"))
        usage = TContextUsage::cxRequired;
    else
        return false;
    return true;
}

// Returns the exit code. The options are checked before the command is looked at, so a bad --type
// is refused even for "root", which does not use it.
int run(QCommandLineParser& parser) {
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    // The count includes the command word itself: "get" asks for 4, and the message then says 3
    // arguments were expected. Passing this check is also what makes the args.at() calls after it
    // stay in range.
    auto need = [&](int count) {
        if (args.size() == count) return true;
        err(QStringLiteral("%1: expected %2 argument(s); see --help").arg(command).arg(count - 1));
        return false;
    };
    TPelldorKeyType type = TPelldorKeyType::ktFile;
    if (!parseKeyType(parser.value(QStringLiteral("type")), type)) {
        err(QStringLiteral("--type must be file, folder or value"));
        return 2;
    }
    TContextUsage usage = TContextUsage::cxOptional;
    if (!parseContextUsage(parser.value(QStringLiteral("context-usage")), usage)) {
        err(QStringLiteral("--context-usage must be none, optional or required"));
        return 2;
    }
    const QString context = parser.value(QStringLiteral("context"));
    const QString user = parser.value(QStringLiteral("user"));

    // Handled before the branch setup below, because this command takes no branch.
    if (command == QLatin1String("root")) {
        if (!need(1)) return 2;
        const QString root = PelldorsMapEnvRoot();
        if (root.isEmpty()) {
            err(QStringLiteral("PelldorsMap environment variable not found"));
            return 1;
        }
        out(root);
        return 0;
    }
    if (args.size() < 2) {
        err(QStringLiteral("unknown or incomplete command; see --help"));
        return 2;
    }
    // A blank branch, group or key (or one of blanks and tabs only) would address some other element of
    // the map, never a new one.
    static const char* const kNames[] = {"branch", "group", "key"};
    // Only the names actually given are checked: one for "keybox", three for "get". The value of
    // save-key is at index 4 and is not checked, so it may be blank.
    for (int i = 1; i <= 3 && i < args.size(); ++i) {
        if (args.at(i).trimmed().isEmpty()) {
            err(QStringLiteral("%1: the %2 name cannot be blank").arg(command, QLatin1String(kNames[i - 1])));
            return 2;
        }
    }
    // The setup object lives until run() returns. The map pointer is obtained from it and is not
    // deleted here.
    std::unique_ptr<TPelldorsMapSetup> setup(TPelldorsMapSetup::CreateForBranch(nullptr, args.at(1)));
    TPelldorsMap* map = setup->Map();
    if (command == QLatin1String("keybox")) {
        if (!need(2)) return 2;
        // The path is printed before the load check, so the caller learns which file is meant even
        // when the exit code is 1.
        out(map->BranchKeybox());
        if (!map->BranchKeyboxXmlOK()) {
            err(map->BranchKeyboxWarnings());
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("context")) {
        if (!need(2)) return 2;
        out(map->DefaultMapContext());
        return 0;
    }
    if (command == QLatin1String("get")) {
        if (!need(4)) return 2;
        QString value;
        // parseKeyType lets only these three types through. The calls pass no user name, and
        // neither --context nor --user has an effect on "get"; only --context-usage does.
        switch (type) {
            case TPelldorKeyType::ktFile:
                value = map->KeyedFileName(args.at(2), args.at(3), usage, TUserNameUsage::usrNone, QString());
                break;
            case TPelldorKeyType::ktFolder:
                value = map->KeyedFolder(args.at(2), args.at(3), usage, TUserNameUsage::usrNone, QString());
                break;
            case TPelldorKeyType::ktValue:
                value = map->KeyedValue(args.at(2), args.at(3), usage, TUserNameUsage::usrNone, QString());
                break;
        }
        // Failure is told by the error text and not by an empty value: an empty value without an
        // error prints a blank line and exits with 0.
        if (!map->KeyLastError().isEmpty()) {
            err(map->KeyLastError());
            return 1;
        }
        out(value);
        return 0;
    }
    bool ok = false;
    if (command == QLatin1String("create-keybox")) {
        if (!need(2)) return 2;
        ok = setup->CreatePMKeybox(TKeyboxLocation::klBranch, false);
    } else if (command == QLatin1String("save-key")) {
        if (!need(5)) return 2;
        // For "save-key B G K V", args.at(1) is the branch B used above, 2 and 3 are the group and
        // the key, and 4 is the value V.
        ok = setup->SaveKeyEx(TKeyboxLocation::klBranch, args.at(2), type, args.at(3), context, user,
                              args.at(4));
    } else if (command == QLatin1String("delete-key")) {
        if (!need(4)) return 2;
        ok = setup->DeleteKeyEx(TKeyboxLocation::klBranch, args.at(2), type, args.at(3), context, user);
    } else {
        err(QStringLiteral("unknown command \"%1\"; see --help").arg(command));
        return 2;
    }
    // Shared by the three changing commands. The reason is read from the setup object, which did
    // the work, and not from the map.
    if (!ok) {
        err(setup->LastError());
        return 1;
    }
    return 0;
}

// The argument as a reader can see it: printable ASCII as it is, every other byte as \xNN.
QString visibleBytes(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        // Where char is signed, the byte E9 would be a negative number and would not give the two
        // hex digits wanted.
        const auto b = static_cast<unsigned char>(c);
        text += b >= 0x20 && b < 0x7F ? QString(QLatin1Char(c))
                                      : QStringLiteral("\\x") + QString::number(b, 16).rightJustified(2, u'0').toUpper();
    }
    return text;
}

// Qt would turn bytes that are not UTF-8 into U+FFFD, and a key would then be saved or looked up under
// a name nobody typed.
int refuseArgumentsNotUtf8(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // A round trip finds the bad bytes: a lone E9 decodes to U+FFFD, which encodes as EF BF BD
        // and no longer equals the input. A U+FFFD that was really typed comes back unchanged and
        // passes.
        if (QString::fromUtf8(arg).toUtf8() == arg) continue;
        err(QStringLiteral("Argument %1 is not UTF-8: \"%2\"").arg(i).arg(visibleBytes(arg)));
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to look at argv itself, since the arguments Qt hands out are already decoded and
    // the original bytes can no longer be told from them.
    if (const int refused = refuseArgumentsNotUtf8(argc, argv)) return refused;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelldorsmap"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Inspect and edit the configuration map below $PelldorsMap.\n\nCommands:\n"
                       "  root                                  show the map root\n"
                       "  keybox <branch>                       show the branch keybox and whether it loads\n"
                       "  context <branch>                      show the default context\n"
                       "  get <branch> <group> <key>            show a key's value\n"
                       "  create-keybox <branch>                create the branch keybox when missing\n"
                       "  save-key <branch> <group> <key> <value>\n"
                       "  delete-key <branch> <group> <key>"));
    parser.addHelpOption();
    // The defaults "file" and "optional" let run() parse both options without asking whether they
    // were given.
    parser.addOption({QStringLiteral("type"), QStringLiteral("Key type: file, folder or value."),
                      QStringLiteral("type"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("context-usage"), QStringLiteral("For get: none, optional or required."),
                      QStringLiteral("usage"), QStringLiteral("optional")});
    parser.addOption({QStringLiteral("context"),
                      QStringLiteral("For save-key/delete-key: the key's context."),
                      QStringLiteral("context")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("For save-key/delete-key: the key's user name."),
                      QStringLiteral("user")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see above)."));
    // Ends the program itself on --help or an unknown option. A value that starts with a dash is
    // read as an option unless "--" comes before it.
    parser.process(app);
    try {
        return run(parser);
    } catch (const std::exception& e) {
        err(QString::fromUtf8(e.what()));
        return 1;
    }
}
