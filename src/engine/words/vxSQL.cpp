/*
 * Builds the SQL text for a words table: creating and dropping it, its indexes, and selecting,
 * inserting, changing and deleting its rows. A statement method checks the table name, notes the
 * kind of statement in FLastQuery, collects lines according to FSegmented and the optional field
 * sizes, and hands them to buildSQL, which joins them and lets FinishSQL and the AfterSQL handler
 * work on the result. The q methods give the same text to callers, mostly as a list of lines.
 * BeforeState has to run before CreateTableSQL if the column types are to suit the server, because
 * it writes them into FParams, where CreateTableSQL looks them up.
 */
#include "engine/words/vxSQL.h"

#include "dac/RdbmsKind.h"
#include "engine/vxErrors.h"
#include "engine/vxUtils.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <stdexcept>

namespace {

// Ends the lines in buildSQL and splits them in SQLToLines, so both must keep using this one
// constant.
const QString kCrLf = QStringLiteral("\r\n");

// Looks up the first "name=value" line, ignoring case in the name. A missing name, a line without
// "=" and an empty value all come back empty, so callers test isEmpty. The split is at the first
// "=", so "a=b=c" gives "b=c" for "a".
QString param(const QStringList& params, const QString& name) {
    for (const QString& line : params) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString n = eq < 0 ? line : line.left(eq);
        if (n.compare(name, Qt::CaseInsensitive) == 0) return eq < 0 ? QString() : line.mid(eq + 1);
    }
    return QString();
}

// Replaces the first line of that name or appends a new one. An empty value removes the line
// instead, which is how BeforeStateEx clears "Null". The search stops at the first match, so a
// later duplicate stays in the list.
void setParam(QStringList& params, const QString& name, const QString& value) {
    for (qsizetype i = 0; i < params.size(); ++i) {
        const qsizetype eq = params[i].indexOf(QLatin1Char('='));
        const QString n = eq < 0 ? params[i] : params[i].left(eq);
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            if (value.isEmpty()) {
                params.removeAt(i);
            } else {
                params[i] = name + QLatin1Char('=') + value;
            }
            return;
        }
    }
    if (!value.isEmpty()) params.append(name + QLatin1Char('=') + value);
}

// The word "Unused", in any case, counts the same as an empty character set or collation.
bool isUnused(const QString& s) {
    return s.isEmpty() || s.compare(QStringLiteral("Unused"), Qt::CaseInsensitive) == 0;
}

// A type parameter's value, or the default when it is not given; checked before it is spliced.
QString typeWord(const QStringList& params, const QString& name, const QString& fallback) {
    const QString v = param(params, name);
    const QString word = v.isEmpty() ? fallback : v;
    // The fallback goes through the same check as a given value, so a new default must also fit
    // IsTypeWord.
    if (!IsTypeWord(word)) VxRaiseError(kVxErrInvalidParameter);
    return word;
}

}  // namespace

QString WordsQueryName(TWordsQueries q) {
    // Indexed by the numeric value of the enumerator, so the names must stay in the order of
    // TWordsQueries and the bound 9 below must follow the array length. A value outside the range
    // reads as wqNone.
    static const char* const kNames[] = {"wqNone",        "wqDelete",     "wqEdit",
                                         "wqGotoWord1",   "wqGotoWord2",  "wqInsert",
                                         "wqPrepareScan", "wqProperties", "wqUpdate"};
    const int i = int(q);
    return i >= 0 && i < 9 ? QString::fromLatin1(kNames[i]) : QStringLiteral("wqNone");
}

QStringList SQLToLines(const QString& Text) {
    QStringList lines = Text.split(kCrLf);
    // buildSQL ends the last line with a line break too, so the split leaves one empty piece at
    // the end: "A\r\nB\r\n" gives "A", "B", "". Dropping it leaves the two real lines, and an
    // empty text becomes an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Accepts words separated by single spaces, with an optional length at the end: "NOT NULL",
// "DECIMAL(10,2)" and "VARBINARY(MAX)" pass, while "DECIMAL(10, 2)" and "VARBINARY (MAX)" fail on
// the extra space. Type names are spliced into CREATE TABLE without quotes, so punctuation such as
// ";" or "'" has to be refused here.
bool IsTypeWord(const QString& Text) {
    static const QRegularExpression kType(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*( [A-Za-z0-9_]+)*(\\((\\d+(,\\d+)?|MAX|max)\\))?$"));
    return kType.match(Text).hasMatch();
}

TvxWordsSQLLink::TvxWordsSQLLink(QObject* AOwner) : TvxWordsDataSetLink(AOwner) {
    FSeparator = QLatin1Char(',');
    InitFieldNames();
    FParamCh = QLatin1Char(':');
    FQuoteCh = QLatin1Char('\'');
    InitSQL();
}

TvxWordsSQLLink::~TvxWordsSQLLink() = default;

// The base class resets first and the defaults of this class go on top. A quote character or
// uppercase flag set by BeforeStateEx is lost here and comes back when BeforeState configures the
// link again.
void TvxWordsSQLLink::Reset() {
    TvxWordsDataSetLink::Reset();
    FLastQuery = TWordsQueries::wqNone;
    FParamCh = QLatin1Char(':');
    FQuoteCh = QLatin1Char('\'');
    FSeparator = QLatin1Char(',');
    FUppercase = false;
    InitFieldNames();
}

// Like sqEdit and sqUpdate below, this just records which statement is current and reports
// success; the text itself comes from InsertSQL.
bool TvxWordsSQLLink::sqInsert() {
    FLastQuery = TWordsQueries::wqInsert;
    return true;
}

bool TvxWordsSQLLink::sqEdit() {
    FLastQuery = TWordsQueries::wqEdit;
    return true;
}

bool TvxWordsSQLLink::sqUpdate() {
    FLastQuery = TWordsQueries::wqUpdate;
    return true;
}

// The table name goes into the statements without quotes, so it must be a plain word. Statement
// methods take the name from here and not straight from GetDataSetName.
QString TvxWordsSQLLink::checkedTableName() {
    const QString t = GetDataSetName(1);
    if (!dac::isPlainWord(t)) VxRaiseError(kVxErrInvalidParameter);
    return t;
}

// Uppercasing covers the whole statement, parameter names and quoted literals included, so a scan
// pattern changes with it. AfterSQL comes second and therefore sees the text in its final case.
void TvxWordsSQLLink::FinishSQL(QString& Builder) {
    if (FUppercase) {
        for (QChar& c : Builder) c = QChar(vxUpperCaseOf(c.unicode()));
    }
    if (AfterSQL) AfterSQL(this, Builder);
}

// SB is a member reused by every statement, so the lock is held from clearing it until the result
// is copied out. The AfterSQL handler runs inside that lock, called from FinishSQL.
QString TvxWordsSQLLink::buildSQL(const QStringList& lines) {
    QMutexLocker guard(&FCS);
    SB.clear();
    for (const QString& line : lines) {
        SB.append(line);
        SB.append(kCrLf);
    }
    FinishSQL(SB);
    return SB;
}

// Indexes -------------------------------------------------------------------------------------------------

QString TvxWordsSQLLink::qAddLikeIndexName(const QString& APrefix, const QString& ATablename) {
    // The table name is part of the index name because many servers keep index names unique across
    // a schema: "vxWord" and table "Terms" give "vxWordTerms", which does not clash with the index
    // of a second words table.
    return APrefix + ATablename;
}
QString TvxWordsSQLLink::qAddReverseIndexName(const QString& APrefix, const QString& ATablename) {
    return APrefix + ATablename;
}
QString TvxWordsSQLLink::qAddWordIndexName(const QString& APrefix, const QString& ATablename) {
    return APrefix + ATablename;
}

// The one unique index of the three: the server refuses a second row with the same values in
// FWordFields. The like and reverse indexes allow duplicates.
QString TvxWordsSQLLink::WordIndexSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqNone;
    return buildSQL({QStringLiteral("CREATE UNIQUE INDEX ") + qAddWordIndexName(QStringLiteral("vxWord"), t),
                     QStringLiteral("ON ") + t, QLatin1Char('(') + FWordFields + QLatin1Char(')')});
}

QString TvxWordsSQLLink::LikeIndexSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqNone;
    return buildSQL({QStringLiteral("CREATE INDEX ") + qAddLikeIndexName(QStringLiteral("vxLike"), t),
                     QStringLiteral("ON ") + t, QLatin1Char('(') + FLikeFields + QLatin1Char(')')});
}

QString TvxWordsSQLLink::ReverseIndexSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqNone;
    return buildSQL({QStringLiteral("CREATE INDEX ") + qAddReverseIndexName(QStringLiteral("vxReverse"), t),
                     QStringLiteral("ON ") + t, QLatin1Char('(') + FReverseFields + QLatin1Char(')')});
}

// The q methods replace the caller's list; lines already in it are lost.
void TvxWordsSQLLink::qAddWordIndex(QStringList& SQL) { SQL = SQLToLines(WordIndexSQL()); }
void TvxWordsSQLLink::qAddLikeIndex(QStringList& SQL) { SQL = SQLToLines(LikeIndexSQL()); }
// Unlike its two neighbours, this one hands over a single string with its line breaks still in it.
void TvxWordsSQLLink::qAddReverseIndex(QString& SQL) { SQL = ReverseIndexSQL(); }

// Table ---------------------------------------------------------------------------------------------------

QString TvxWordsSQLLink::DropTableSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqNone;
    // There is no existence test in the statement, so the server reports an error when the table
    // is missing.
    return buildSQL({QStringLiteral("DROP TABLE ") + t});
}

void TvxWordsSQLLink::qDropTable(QStringList& SQL) { SQL = SQLToLines(DropTableSQL()); }

// The server kind comes from the IvxBridgeAttributes side of the concrete class; a link class
// without that interface gets a std::runtime_error before any text is built. The column types come
// from FParams, with the fallbacks below for types that are not given.
QString TvxWordsSQLLink::CreateTableSQL(const QString& CharacterSet, const QString& Collation) {
    auto* attributes = dynamic_cast<IvxBridgeAttributes*>(this);
    if (!attributes) {
        throw std::runtime_error((QString::fromLatin1(metaObject()->className()) +
                                  QStringLiteral(" does not yet support IvxBridgeAttributes. TO-DO!"))
                                     .toStdString());
    }
    const int32_t k = attributes->VxcRDBMSKind();
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqNone;
    // Both names are spliced without quotes, so they must be plain words unless they are unused.
    if (!isUnused(CharacterSet) && !dac::isPlainWord(CharacterSet)) VxRaiseError(kVxErrInvalidParameter);
    if (!isUnused(Collation) && !dac::isPlainWord(Collation)) VxRaiseError(kVxErrInvalidParameter);

    // Kinds 8 and 9 get no CHARACTER SET clause even when one is passed in; a collation is still
    // written for them.
    const QString cs = (isUnused(CharacterSet) || k == 8 || k == 9)
                           ? QString()
                           : QStringLiteral(" CHARACTER SET ") + CharacterSet + QLatin1Char(' ');
    // A unique word column would refuse the second segment of a word.
    const QString unique = (k == 10 && !FSegmented) ? QStringLiteral(" UNIQUE ") : QString();
    const QString collate = isUnused(Collation) ? QString() : QStringLiteral(" COLLATE ") + Collation;
    const QString nullParam = param(FParams, QStringLiteral("Null"));
    // The value may be more than one word, such as "NOT NULL", hence the type check and not the
    // plain word check.
    if (!nullParam.isEmpty() && !IsTypeWord(nullParam)) VxRaiseError(kVxErrInvalidParameter);
    const QString nul = nullParam.isEmpty() ? QString() : QLatin1Char(' ') + nullParam;
    // BeforeStateEx sets these parameters for the kinds it knows. For kind 4 it gives VARCHAR and
    // CHAR but no byte type, so B becomes BLOB unless FParams already holds another one.
    const QString S = typeWord(FParams, QStringLiteral("vxftString"), QStringLiteral("NVARCHAR"));
    const QString F = typeWord(FParams, QStringLiteral("vxftFixedChar"), QStringLiteral("NCHAR"));
    const QString B = typeWord(FParams, QStringLiteral("vxftVarBytes"), QStringLiteral("BLOB"));
    const QString G = typeWord(FParams, QStringLiteral("vxftSmallInt"), QStringLiteral("INTEGER"));
    const QString Z = typeWord(FParams, QStringLiteral("vxftInteger"), QStringLiteral("INTEGER"));

    QStringList lines;
    lines << QStringLiteral("CREATE TABLE ") + t;
    // The column order from here on is a contract with InsertSQL, which in most layouts sends its
    // values without naming columns. A column added, moved or made optional here needs the same
    // change there. With a word size of 64 and no options set, this line reads " (vxWord
    // NVARCHAR(64),".
    lines << QStringLiteral(" (vxWord ") + S + QLatin1Char('(') + QString::number(FWordFieldSize) +
                 QLatin1Char(')') + cs + unique + collate + nul + QLatin1Char(',');
    if (FReverseFieldSize > 0)
        lines << QStringLiteral("  vxReverse ") + S + QLatin1Char('(') + QString::number(FReverseFieldSize) +
                     QLatin1Char(')') + cs + QStringLiteral(" ,");
    if (FSegmented) lines << QStringLiteral("  vxSegment ") + G + QLatin1Char(' ') + nul + QLatin1Char(',');
    lines << QStringLiteral("  vxCount INTEGER ") + nul + QLatin1Char(',');
    if (FLikeFieldSize > 0)
        lines << QStringLiteral("  vxLike ") + S + QLatin1Char('(') + QString::number(FLikeFieldSize) +
                     QLatin1Char(')') + cs + collate + nul + QLatin1Char(',');
    lines << QStringLiteral("  vxSize ") + Z + QLatin1Char(',');
    if (FCharFieldSize > 0) {
        // Building the statement also sets this field: three bytes for every four characters, the
        // ratio of Base64 text. The product comes before the division, so 64 gives 48 and 10 gives
        // 30 / 4 = 7. Without a vxChar column the old value stays.
        FCharFieldBytes = FCharFieldSize * 3 / 4;
        lines << QStringLiteral("  vxChar ") + F + QLatin1Char('(') + QString::number(FCharFieldSize) +
                     QLatin1Char(')') + nul + cs + collate + QLatin1Char(',');
    }
    // vxBlob is present in every layout and comes last, so it closes the list and the optional
    // columns above can all end in a comma.
    lines << QStringLiteral("  vxBlob ") + B + nul + QLatin1Char(')');
    return buildSQL(lines);
}

void TvxWordsSQLLink::qCreateTable(QStringList& SQL, const QString& CharacterSet, const QString& Collation) {
    SQL = SQLToLines(CreateTableSQL(CharacterSet, Collation));
}

// Rows ----------------------------------------------------------------------------------------------------

QString TvxWordsSQLLink::GotoWordSQL(int32_t Segment) {
    const QString t = checkedTableName();
    QStringList lines{QStringLiteral("SELECT * FROM ") + t,
                      QStringLiteral("WHERE vxWord = ") + FParamCh + QStringLiteral("vxWord")};
    // A negative Segment asks for all segments of the word, in whatever order the server returns
    // them. FLastQuery tells the two forms apart: wqGotoWord2 has a vxSegment parameter to fill,
    // wqGotoWord1 has just vxWord. Without segments the argument is ignored.
    if (FSegmented && Segment >= 0) {
        lines << QStringLiteral(" AND vxSegment = ") + FParamCh + QStringLiteral("vxSegment");
        FLastQuery = TWordsQueries::wqGotoWord2;
    } else {
        FLastQuery = TWordsQueries::wqGotoWord1;
    }
    return buildSQL(lines);
}

void TvxWordsSQLLink::qGotoWord(QStringList& SQL, int32_t Segment) { SQL = SQLToLines(GotoWordSQL(Segment)); }

QString TvxWordsSQLLink::InsertSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqInsert;
    const QString P = FParamCh;
    QStringList lines;
    if (FSegmented && FReverseFieldSize > 0) {
        // The table puts vxReverse before vxSegment; naming the columns keeps every value in its own.
        QString cols = QStringLiteral("vxWord, vxSegment, vxReverse, vxCount");
        if (FLikeFieldSize > 0) cols += QStringLiteral(", vxLike");
        cols += QStringLiteral(", vxSize");
        if (FCharFieldSize > 0) cols += QStringLiteral(", vxChar");
        cols += QStringLiteral(", vxBlob");
        lines << QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (") + cols +
                     QStringLiteral(") VALUES (");
    } else {
        // No columns are named here, so the values must follow the order of CREATE TABLE. They do,
        // since at most one of vxSegment and vxReverse is present in this branch.
        lines << QStringLiteral("INSERT INTO ") + t + QStringLiteral(" VALUES (");
    }
    // These lines must keep the order of cols above: word, segment, reverse, count, like, size,
    // char, blob. An optional value appears under the same condition as its column; otherwise the
    // counts differ and the server refuses the row.
    lines << QLatin1Char(' ') + P + QStringLiteral("vxWord,");
    if (FSegmented) lines << QLatin1Char(' ') + P + QStringLiteral("vxSegment,");
    if (FReverseFieldSize > 0) lines << QLatin1Char(' ') + P + QStringLiteral("vxReverse,");
    lines << QLatin1Char(' ') + P + QStringLiteral("vxCount,");
    if (FLikeFieldSize > 0) lines << QLatin1Char(' ') + P + QStringLiteral("vxLike,");
    lines << QLatin1Char(' ') + P + QStringLiteral("vxSize,");
    if (FCharFieldSize > 0) lines << QLatin1Char(' ') + P + QStringLiteral("vxChar,");
    lines << QLatin1Char(' ') + P + QStringLiteral("vxBlob)");
    return buildSQL(lines);
}

void TvxWordsSQLLink::qInsert(QStringList& SQL) { SQL = SQLToLines(InsertSQL()); }

QString TvxWordsSQLLink::UpdateSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqUpdate;
    const QString P = FParamCh;
    QStringList lines{QStringLiteral("UPDATE ") + t,
                      QStringLiteral("SET vxCount = ") + P + QStringLiteral("vxCount,"),
                      QStringLiteral(" vxSize = ") + P + QStringLiteral("vxSize,")};
    if (FLikeFieldSize > 0) lines << QStringLiteral(" vxLike = ") + P + QStringLiteral("vxLike,");
    if (FCharFieldSize > 0) lines << QStringLiteral(" vxChar = ") + P + QStringLiteral("vxChar,");
    // Always written and always last in the SET list, so the optional assignments before it can
    // end in a comma.
    lines << QStringLiteral(" vxBlob = ") + P + QStringLiteral("vxBlob");
    lines << QStringLiteral("WHERE vxWord = ") + P + QStringLiteral("vxWord");
    if (FSegmented) lines << QStringLiteral(" AND vxSegment = ") + P + QStringLiteral("vxSegment");
    if (FLikeFieldSize > 0) lines << QStringLiteral(" AND vxLike = ") + P + QStringLiteral("vxLike");
    return buildSQL(lines);
}

void TvxWordsSQLLink::qUpdate(QStringList& SQL) { SQL = SQLToLines(UpdateSQL()); }

// Unlike UpdateSQL, this leaves vxLike out of both SET and WHERE: the row is found by its word,
// plus its segment when segmented, and its vxLike value stays as stored.
QString TvxWordsSQLLink::EditSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqEdit;
    const QString P = FParamCh;
    QStringList lines{QStringLiteral("UPDATE ") + t,
                      QStringLiteral("SET vxCount = ") + P + QStringLiteral("vxCount,"),
                      QStringLiteral(" vxSize = ") + P + QStringLiteral("vxSize,")};
    if (FCharFieldSize > 0) lines << QStringLiteral(" vxChar = ") + P + QStringLiteral("vxChar,");
    lines << QStringLiteral(" vxBlob = ") + P + QStringLiteral("vxBlob");
    lines << QStringLiteral("WHERE vxWord = ") + P + QStringLiteral("vxWord");
    if (FSegmented) lines << QStringLiteral(" AND vxSegment = ") + P + QStringLiteral("vxSegment");
    return buildSQL(lines);
}

void TvxWordsSQLLink::qEdit(QStringList& SQL) { SQL = SQLToLines(EditSQL()); }

QString TvxWordsSQLLink::DeleteSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqDelete;
    QStringList lines{QStringLiteral("DELETE FROM ") + t,
                      QStringLiteral("WHERE vxWord = ") + FParamCh + QStringLiteral("vxWord")};
    // With segments, one run removes one segment, so deleting a whole word takes a run for each of
    // its segments.
    if (FSegmented) lines << QStringLiteral(" AND vxSegment = ") + FParamCh + QStringLiteral("vxSegment");
    return buildSQL(lines);
}

void TvxWordsSQLLink::qDelete(QStringList& SQL) { SQL = SQLToLines(DeleteSQL()); }

// Inserts a row with just the word, its size and its blob, plus the segment when segmented. The
// columns are named, so the statement fits a table with or without the optional ones, and those
// left out take their default.
QString TvxWordsSQLLink::PropertiesSQL() {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqProperties;
    const QString P = FParamCh;
    QString second;
    if (FSegmented) {
        // The line break inside this string makes qProperties return three lines, although
        // buildSQL receives two.
        second = QStringLiteral("(vxWord, vxSegment, vxSize, vxBlob)") + kCrLf + QStringLiteral("VALUES(") +
                 P + QStringLiteral("vxWord") + QStringLiteral(", ") + P + QStringLiteral("vxSegment") +
                 QStringLiteral(", ") + P + QStringLiteral("vxSize") + QStringLiteral(" ,") + P +
                 QStringLiteral("vxBlob") + QLatin1Char(')');
    } else {
        second = QStringLiteral("(vxWord, vxSize, vxBlob)") + kCrLf + QStringLiteral("VALUES(") + P +
                 QStringLiteral("vxWord") + QStringLiteral(", ") + P + QStringLiteral("vxSize") +
                 QStringLiteral(" ,") + P + QStringLiteral("vxBlob") + QLatin1Char(')');
    }
    return buildSQL({QStringLiteral("INSERT INTO ") + t, second});
}

void TvxWordsSQLLink::qProperties(QStringList& SQL) { SQL = SQLToLines(PropertiesSQL()); }

// Turns the caller's wildcards into those of LIKE and picks the filtered column and the sorting by
// FOrder. S is used as it comes: for orLike and orReverse the caller must pass it in the form
// stored in that column, since nothing here folds or reverses it.
QString TvxWordsSQLLink::PrepareScanSQL(const QString& S, QChar AnyChar, QChar OneChar) {
    const QString t = checkedTableName();
    FLastQuery = TWordsQueries::wqPrepareScan;
    QString pattern = S;
    QString op = QStringLiteral(" = ");
    // Without a wildcard the scan is an exact comparison, and the pattern is left as it is.
    if (S.contains(AnyChar) || S.contains(OneChar)) {
        op = QStringLiteral(" LIKE ");
        // The single-character wildcard has to go first. With OneChar "%" and AnyChar "*", the
        // text "%*" becomes "_*" and then "_%"; the other way round it would become "%%" and end
        // as "__".
        pattern = ReplaceAll(QString(OneChar), QStringLiteral("_"), pattern);
        pattern = ReplaceAll(QString(AnyChar), QStringLiteral("%"), pattern);
    }
    QString inner = pattern;
    // A quote inside a literal is written twice, so o'clock becomes 'o''clock'. This works on a
    // copy because the test for a bare "%" below needs the unescaped pattern.
    inner.replace(FQuoteCh, QString(FQuoteCh) + FQuoteCh);
    // MySQL and MariaDB also escape with a backslash inside a literal; doubled, it cannot end the literal.
    auto* attributes = dynamic_cast<IvxBridgeAttributes*>(this);
    if (attributes && attributes->VxcRDBMSKind() == 4)
        inner.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    const QString literal = FQuoteCh + inner + FQuoteCh;
    QStringList lines{QStringLiteral("SELECT * FROM ") + t};
    switch (FOrder) {
        case TOrder::orWord:
            // A lone any-character wildcard has become "%" and matches every word, so the filter
            // is left out and the whole table is read in word order.
            if (pattern != QStringLiteral("%")) lines << QStringLiteral("WHERE vxWord") + op + literal;
            lines << QStringLiteral("ORDER BY vxWord");
            break;
        case TOrder::orLike:
            // The filter stays even for "%", which leaves out rows whose vxLike is null, as LIKE
            // does not match null. The vxReverse branch behaves the same way.
            lines << QStringLiteral("WHERE vxLike") + op + literal;
            lines << QStringLiteral("ORDER BY ") + FLikeFields;
            break;
        case TOrder::orReverse:
            lines << QStringLiteral("WHERE vxReverse") + op + literal;
            lines << QStringLiteral("ORDER BY ") + FReverseFields;
            break;
        // The pattern is not used here: the whole table is read, unsorted.
        case TOrder::orNone:
            break;
    }
    return buildSQL(lines);
}

void TvxWordsSQLLink::qPrepareScan(QStringList& SQL, const QString& S, QChar AnyChar, QChar OneChar) {
    SQL = SQLToLines(PrepareScanSQL(S, AnyChar, OneChar));
}

// Server adjustment ---------------------------------------------------------------------------------------

void TvxWordsSQLLink::BeforeStateEx(TEngineState AState, int32_t iRDBMSKind, QStringList& yParams,
                                    QChar& QuoteCh, bool& FlagUppercase, QString& AVXParam_CharacterSet,
                                    QString& AVXParam_Collation) {
    // Both results start empty, and kind 4 in state esMake is the one case that fills them.
    AVXParam_CharacterSet.clear();
    AVXParam_Collation.clear();
    const QChar apostrophe = QLatin1Char('\'');
    // Column types matter when the table is made, so the other states leave yParams alone; for
    // kind 3 an update or search still sets the quote character and turns uppercase off.
    if (AState != TEngineState::esMake) {
        if ((AState == TEngineState::esUpdate || AState == TEngineState::esSearch) && iRDBMSKind == 3) {
            QuoteCh = apostrophe;
            FlagUppercase = false;
        }
        return;
    }
    // A null pointer leaves that parameter as it was, while a given type replaces the caller's
    // own. "Null" is removed each time, so for the kinds listed below CreateTableSQL writes no
    // null clause.
    auto types = [&yParams](const char* fixed, const char* str, const char* bytes) {
        if (fixed) setParam(yParams, QStringLiteral("vxftFixedChar"), QString::fromLatin1(fixed));
        if (str) setParam(yParams, QStringLiteral("vxftString"), QString::fromLatin1(str));
        if (bytes) setParam(yParams, QStringLiteral("vxftVarBytes"), QString::fromLatin1(bytes));
        setParam(yParams, QStringLiteral("Null"), QString());
    };
    switch (iRDBMSKind) {
        case 8:
        case 9:
            types("CHAR", "VARCHAR", "BLOB");
            break;
        case 3:
            QuoteCh = apostrophe;
            FlagUppercase = false;
            types("TEXT", "TEXT", "LONGBINARY");
            break;
        case 2:
            QuoteCh = apostrophe;
            FlagUppercase = false;
            types("NChar", "NVarChar", "VARBINARY(MAX)");
            break;
        case 1:
            QuoteCh = apostrophe;
            FlagUppercase = false;
            types("CHAR", "VARCHAR2", "CLOB");
            break;
        case 11:
            // As with kinds 8 and 9, the quote character and the uppercase flag keep their current
            // values. The fixed type is not set either, so CreateTableSQL falls back to NCHAR when
            // FParams has none.
            types(nullptr, "VARCHAR", "BYTEA");
            break;
        case 4:
            QuoteCh = apostrophe;
            FlagUppercase = false;
            types("CHAR", "VARCHAR", nullptr);
            AVXParam_CharacterSet = QStringLiteral("utf8mb4");
            // A binary collation compares code points, so words differing in case or accent count
            // as different in the unique word index.
            AVXParam_Collation = QStringLiteral("utf8mb4_bin");
            break;
        // Other kinds keep the caller's parameters, and CreateTableSQL fills the gaps with its
        // fallbacks.
        default:
            break;
    }
}

void TvxWordsSQLLink::BeforeState(TvxEngine* Engine, TEngineState AState) {
    if (GetDataSetName(1).isEmpty()) VxRaiseError(kVxErrMissingTableName);
    if (FDataSet) {
        if (AState == TEngineState::esMake) FLastQuery = TWordsQueries::wqNone;
        // Updates and searches start in word order, whatever order an earlier scan left behind.
        if (AState == TEngineState::esUpdate || AState == TEngineState::esSearch) SetOrder(TOrder::orWord);
    }
    bool autoConfig = ParamAsBoolean(QStringLiteral("AutoConfig"), true);
    // Once the link is initialized, updates and searches keep the current settings, so changes
    // made since then are not overwritten. Making a table configures again each time unless the
    // AutoConfig parameter is off.
    if ((AState == TEngineState::esUpdate || AState == TEngineState::esSearch) && FInitialized)
        autoConfig = false;
    QString characterSet;
    QString collation;
    if (autoConfig) {
        auto* attributes = dynamic_cast<IvxBridgeAttributes*>(this);
        if (!attributes) VxRaiseError(kVxErrDatasetNotSupported);
        // FParams, FQuoteCh and FUppercase are passed by reference, so what is chosen here lasts
        // beyond this call and shapes the statements built later.
        BeforeStateEx(AState, attributes->VxcRDBMSKind(), FParams, FQuoteCh, FUppercase, characterSet,
                      collation);
    }
    // Runs without automatic configuration as well; both values are then empty.
    SetVXParam_CharacterSet(characterSet);
    SetVXParam_Collation(collation);
    // The base class comes last, so its work for the state starts with the table name checked and
    // the server settings in place.
    TvxWordsDataSetLink::BeforeState(Engine, AState);
}

void TvxWordsSQLLink::AfterState(TvxEngine* Engine, TEngineState AState) {
    TvxWordsDataSetLink::AfterState(Engine, AState);
}
