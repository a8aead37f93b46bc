/*
 * Turns a filter text into a tree of conditions and evaluates it against rows. Filter::parse runs
 * a recursive-descent Parser with one token of lookahead: advance() cuts tokens, orTerm, andTerm
 * and notTerm build the logical nodes, and predicate() builds the leaves. While parsing, field
 * names become row indexes and literals are converted to suit the field they are compared with, so
 * a mismatch throws FilterError there. Filter::matches walks the Node tree, reduces values to Cmp
 * and combines results in the three-valued Tri. The tree keeps no reference to the text or the
 * field definitions, but rows must keep the same field order.
 */
#include "dac/Filter.h"

#include "support/Utilities.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <vector>

namespace dac {

// The position and the bare reason are stored beside the full sentence of what(), so a caller can
// point at the spot without taking the sentence apart.
FilterError::FilterError(const QString& text, int position, const QString& reason)
    : std::runtime_error(QStringLiteral("Invalid filter \"%1\": %2 at position %3")
                             .arg(QuotedUserValue(text), reason)
                             .arg(position)
                             .toStdString()),
      m_position(position),
      m_reason(reason) {}

namespace {

enum class Tri { False, True, Unknown };

// Unknown stays Unknown when negated. With a null Price, neither Price > 5 nor NOT Price > 5
// selects the row.
Tri notOf(Tri t) { return t == Tri::Unknown ? t : (t == Tri::True ? Tri::False : Tri::True); }

// A value reduced to what comparisons need.
struct Cmp {
    // Tells which member holds the value: i for Int, Moment (milliseconds) and Bool (0 or 1), d
    // for Num, s for Text. The default Null stands for a missing value.
    enum Kind { Null, Int, Num, Text, Moment, Bool } kind = Null;
    qint64 i = 0;
    double d = 0;
    QString s;
};

// The comparison family of a field type; literals are converted into it.
enum class Family { Number, Text, Moment, Bool, Bytes, None };

// Fields of different types may be compared when they share a family, so an ftInteger field can
// stand against an ftFloat one.
Family familyOf(FieldType t) {
    switch (t) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            return Family::Text;
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
        case FieldType::ftLargeint:
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
        case FieldType::ftBCD:
            return Family::Number;
        case FieldType::ftDate:
        case FieldType::ftTime:
        case FieldType::ftDateTime:
            return Family::Moment;
        case FieldType::ftBoolean:
            return Family::Bool;
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            return Family::Bytes;
        case FieldType::ftUnknown:
            break;
    }
    return Family::None;
}

// The choice follows the type stored in the variant, not the declared type of the field. Types
// without a case of their own are compared as their text.
Cmp toCmp(const QVariant& v) {
    Cmp c;
    if (!v.isValid() || v.isNull()) return c;
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
            c.kind = Cmp::Int;
            c.i = v.toLongLong();
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            c.kind = Cmp::Num;
            c.d = v.toDouble();
            break;
        case QMetaType::Bool:
            c.kind = Cmp::Bool;
            c.i = v.toBool() ? 1 : 0;
            break;
        case QMetaType::QDate:
            c.kind = Cmp::Moment;
            // A day has 86400000 milliseconds, and a date counts as its own midnight. It therefore
            // equals a QDateTime at 00:00 of that day and lies 36000000 below one at 10:00.
            c.i = v.toDate().toJulianDay() * 86400000LL;
            break;
        case QMetaType::QTime:
            c.kind = Cmp::Moment;
            c.i = v.toTime().msecsSinceStartOfDay();
            break;
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            c.kind = Cmp::Moment;
            // Takes the date and clock time as the value itself gives them; nothing is converted
            // between time zones.
            c.i = dt.date().toJulianDay() * 86400000LL + dt.time().msecsSinceStartOfDay();
            break;
        }
        default:
            c.kind = Cmp::Text;
            c.s = v.toString();
    }
    return c;
}

// -1, 0, 1; `ok` false when the two cannot be compared (the parser prevents that for fields).
int compare(const Cmp& a, const Cmp& b, bool* ok) {
    *ok = true;
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // Two integers are compared as qint64 and stay exact: 9007199254740993 and 9007199254740992
    // differ here but would be equal as doubles.
    if (a.kind == Cmp::Int && b.kind == Cmp::Int) return sign(a.i, b.i);
    if ((a.kind == Cmp::Int || a.kind == Cmp::Num) && (b.kind == Cmp::Int || b.kind == Cmp::Num)) {
        const double x = a.kind == Cmp::Int ? double(a.i) : a.d;
        const double y = b.kind == Cmp::Int ? double(b.i) : b.d;
        return sign(x, y);
    }
    if (a.kind != b.kind) {
        *ok = false;
        // This 0 does not mean equal; a caller has to look at `ok` before it uses the result.
        return 0;
    }
    // QStringView::compare may return any negative or positive number, so sign() brings it to -1,
    // 0 or 1.
    if (a.kind == Cmp::Text) return sign(QStringView(a.s).compare(b.s, Qt::CaseSensitive), 0);
    // Moment and Bool both live in i, with false below true. Two Nulls would also get here and
    // come out equal, which is why eval() tests for Null before it calls.
    return sign(a.i, b.i);
}

// LIKE with % and _, on whole strings, case-sensitive; iterative with one backtrack point per %.
bool likeMatch(QStringView s, QStringView p) {
    // starP is the pattern position of the last % met, or -1 before the first one; starS is where
    // in the text the run covered by that % currently ends.
    qsizetype si = 0, pi = 0, starP = -1, starS = 0;
    while (si < s.size()) {
        // The literal comparison leaves out %, otherwise a % in the text would use up the wildcard
        // as if it were an ordinary character.
        if (pi < p.size() && (p[pi] == u'_' || (p[pi] != u'%' && p[pi] == s[si]))) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == u'%') {
            starP = pi++;
            starS = si;
        } else if (starP >= 0) {
            // Lets the last % cover one more character and tries the rest of the pattern again.
            // For "aab" and "%ab", the first a matches, the second a fails against b, so % takes
            // the first a and "ab" then matches. Earlier % signs need no retry, since the last one
            // can absorb whatever they would have.
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'%') ++pi;
    // Trailing % signs can match nothing and were skipped above. Anything else left in the pattern
    // means that the text ended too early.
    return pi == p.size();
}

}  // namespace

// One condition of the tree. And and Or use left and right, Not uses left alone; Compare uses cmp,
// a and b; Like uses a, b and negate; IsNull uses a and negate; In uses a, list and negate. Nodes
// are reached through pointers to const once linked, so evaluating a row changes nothing in them.
struct Filter::Node {
    enum Op { And, Or, Not, Compare, Like, IsNull, In } op = Compare;
    enum CmpOp { Eq, Ne, Lt, Gt, Le, Ge } cmp = Eq;
    bool negate = false;
    struct Operand {
        int field = -1;  // index into the row, or -1 for a literal
        QVariant literal;
    };
    Operand a, b;
    std::vector<Operand> list;
    std::shared_ptr<const Node> left, right;

    static QVariant valueOf(const Operand& o, const Row& row) {
        if (o.field < 0) return o.literal;
        // A row shorter than the field definitions reads as null in the missing places.
        return o.field < row.size() ? row.at(o.field) : QVariant();
    }

    // Recurses through left and right, so the stack depth follows the height of the tree; the
    // parser's kMaxDepth and kMaxTerms bound that height.
    Tri eval(const Row& row) const {
        switch (op) {
            case And: {
                const Tri l = left->eval(row);
                // False decides an AND whatever the other side says, so Unknown AND False is
                // False. An Unknown left side still needs the right one evaluated.
                if (l == Tri::False) return l;
                const Tri r = right->eval(row);
                if (r == Tri::False) return r;
                return (l == Tri::True && r == Tri::True) ? Tri::True : Tri::Unknown;
            }
            case Or: {
                const Tri l = left->eval(row);
                // The mirror image of AND: True decides, so Unknown OR True is True, while Unknown
                // OR False stays Unknown.
                if (l == Tri::True) return l;
                const Tri r = right->eval(row);
                if (r == Tri::True) return r;
                return (l == Tri::False && r == Tri::False) ? Tri::False : Tri::Unknown;
            }
            case Not:
                return notOf(left->eval(row));
            case IsNull: {
                const QVariant v = valueOf(a, row);
                const bool isNull = !v.isValid() || v.isNull();
                // This test has no Unknown result. `!=` on the two flags acts as an exclusive or:
                // a null value gives True for IS NULL and False for IS NOT NULL.
                return (isNull != negate) ? Tri::True : Tri::False;
            }
            case Compare: {
                const Cmp x = toCmp(valueOf(a, row)), y = toCmp(valueOf(b, row));
                // Holds for every operator, so Price = NULL and Price <> NULL are both Unknown; IS
                // NULL is the way to ask for nulls.
                if (x.kind == Cmp::Null || y.kind == Cmp::Null) return Tri::Unknown;
                bool ok = false;
                const int c = compare(x, y, &ok);
                if (!ok) return Tri::Unknown;
                bool r = false;
                switch (cmp) {
                    case Eq:
                        r = c == 0;
                        break;
                    case Ne:
                        r = c != 0;
                        break;
                    case Lt:
                        r = c < 0;
                        break;
                    case Gt:
                        r = c > 0;
                        break;
                    case Le:
                        r = c <= 0;
                        break;
                    case Ge:
                        r = c >= 0;
                        break;
                }
                return r ? Tri::True : Tri::False;
            }
            case Like: {
                const QVariant v = valueOf(a, row), p = valueOf(b, row);
                // Returns before negate is looked at, so NOT LIKE on a null does not select the
                // row either.
                if (!v.isValid() || v.isNull() || !p.isValid() || p.isNull()) return Tri::Unknown;
                const bool m = likeMatch(v.toString(), p.toString());
                return (m != negate) ? Tri::True : Tri::False;
            }
            case In: {
                const Cmp x = toCmp(valueOf(a, row));
                if (x.kind == Cmp::Null) return Tri::Unknown;
                // A null in the list must not end the search, because a later item may still
                // match: 3 IN (NULL, 3) is True.
                bool sawNull = false;
                for (const Operand& o : list) {
                    const Cmp y = toCmp(valueOf(o, row));
                    if (y.kind == Cmp::Null) {
                        sawNull = true;
                        continue;
                    }
                    bool ok = false;
                    // compare() also returns 0 for values it cannot compare, so `ok` has to be
                    // read after the call and be true for a match.
                    if (compare(x, y, &ok) == 0 && ok) return negate ? Tri::False : Tri::True;
                }
                // Without a match, a null item leaves the answer open: 3 IN (1, NULL) and 3 NOT IN
                // (1, NULL) are both Unknown, whereas 3 NOT IN (1, 2) is True.
                if (sawNull) return Tri::Unknown;
                return negate ? Tri::True : Tri::False;
            }
        }
        return Tri::Unknown;
    }
};

namespace {

struct Token {
    enum Kind { End, Name, Keyword, Number, Text, Symbol } kind = End;
    QString text;  // name, keyword (upper case), symbol, or the text's value
    int pos = 0;   // 1-based
    int length = 0;
};

// Works on references, so the text and the definitions must outlive the parser. The grammar
// methods expect m_tok to be their first token and leave it at the first token they did not use.
// An error throws and ends the parse; there is no recovery.
class Parser {
public:
    Parser(const QString& text, const FieldDefs& defs) : m_src(text), m_defs(defs) { advance(); }

    std::shared_ptr<const Filter::Node> parseAll() {
        auto n = orTerm();
        // The grammar stops at the first token it cannot use, so leftovers must be refused here:
        // "a = 1 b = 2" fails on the name b at position 7.
        if (m_tok.kind != Token::End) error(m_tok.pos, QStringLiteral("unexpected %1").arg(describe(m_tok)));
        return n;
    }

private:
    using Node = Filter::Node;
    using NodePtr = std::shared_ptr<Node>;

    // An operand while it is being checked. Just `op` goes into the tree; the rest serves type
    // checks and messages. At most one flag is set, and none is for a field.
    struct Operand {
        Node::Operand op;
        int pos = 0;
        QString shown;
        bool isNullLiteral = false;
        bool isNumberLiteral = false;
        bool isTextLiteral = false;
        bool isBoolLiteral = false;
    };

    [[noreturn]] void error(int pos, const QString& reason) const { throw FilterError(m_src, pos, reason); }

    static QString describe(const Token& t) {
        switch (t.kind) {
            case Token::End:
                return QStringLiteral("end of the text");
            case Token::Text:
                return QStringLiteral("text '%1'").arg(t.text);
            case Token::Number:
                return QStringLiteral("number %1").arg(t.text);
            case Token::Keyword:
                return QStringLiteral("keyword %1").arg(t.text);
            case Token::Name:
                return QStringLiteral("name \"%1\"").arg(t.text);
            case Token::Symbol:
                return QStringLiteral("\"%1\"").arg(t.text);
        }
        return QString();
    }

    bool isKeyword(const char* kw) const {
        return m_tok.kind == Token::Keyword && m_tok.text == QLatin1String(kw);
    }
    bool isSymbol(const char* s) const {
        return m_tok.kind == Token::Symbol && m_tok.text == QLatin1String(s);
    }

    // `what` describes the expected symbol for the message, which also names the token found
    // instead.
    void expectSymbol(const char* s, const QString& what) {
        if (!isSymbol(s))
            error(m_tok.pos, QStringLiteral("expected %1, found %2").arg(what, describe(m_tok)));
        advance();
    }

    // Replaces m_tok with the next token and moves m_at behind it. Lexical errors are thrown from
    // here, so even the constructor, which reads the first token, can throw FilterError.
    void advance() {
        const qsizetype n = m_src.size();
        while (m_at < n && m_src[m_at].isSpace()) ++m_at;
        Token t;
        t.pos = int(m_at) + 1;
        if (m_at >= n) {
            // A new Token already has kind End, and m_at stays where it is, so further calls at
            // the end give End again.
            m_tok = t;
            return;
        }
        const QChar c = m_src[m_at];
        const qsizetype start = m_at;
        auto isNameStart = [](QChar ch) { return ch.isLetter() || ch == u'_'; };
        auto isNameChar = [](QChar ch) { return ch.isLetterOrNumber() || ch == u'_' || ch == u'$'; };
        if (isNameStart(c)) {
            while (m_at < n && isNameChar(m_src[m_at])) ++m_at;
            t.text = m_src.mid(start, m_at - start);
            static const char* const kKeywords[] = {"AND",  "OR", "NOT",  "LIKE", "IS",
                                                    "NULL", "IN", "TRUE", "FALSE"};
            // Only the comparison uses upper case; a plain name keeps its spelling for messages.
            // Since names in brackets skip this step, [Like] or [In] can be used as a field name.
            const QString upper = t.text.toUpper();
            t.kind = Token::Name;
            for (const char* kw : kKeywords)
                if (upper == QLatin1String(kw)) t.kind = Token::Keyword, t.text = upper;
        } else if (c == u'[') {
            const qsizetype close = m_src.indexOf(u']', m_at + 1);
            if (close < 0) error(t.pos, QStringLiteral("field name in [ ] is not closed"));
            t.kind = Token::Name;
            t.text = m_src.mid(m_at + 1, close - m_at - 1);
            if (t.text.trimmed().isEmpty()) error(t.pos, QStringLiteral("empty field name in [ ]"));
            m_at = close + 1;
        } else if (c.isDigit() || (c == u'.' && m_at + 1 < n && m_src[m_at + 1].isDigit())) {
            auto digits = [&] {
                qsizetype d = 0;
                while (m_at < n && m_src[m_at] >= u'0' && m_src[m_at] <= u'9') ++m_at, ++d;
                return d;
            };
            digits();
            if (m_at < n && m_src[m_at] == u'.') {
                ++m_at;
                digits();
            }
            if (m_at < n && (m_src[m_at] == u'e' || m_src[m_at] == u'E')) {
                ++m_at;
                if (m_at < n && (m_src[m_at] == u'+' || m_src[m_at] == u'-')) ++m_at;
                // A sign may follow the e, but at least one digit must come after it. "1e+" is
                // reported at position 4, where the digit was expected.
                if (digits() == 0) error(int(m_at) + 1, QStringLiteral("exponent without digits"));
            }
            // Without this check "12abc" would split into the number 12 and the name abc and give
            // a less direct message.
            if (m_at < n && (m_src[m_at].isLetter() || m_src[m_at] == u'_'))
                error(int(m_at) + 1,
                      QStringLiteral("unexpected character '%1' after a number").arg(m_src[m_at]));
            t.kind = Token::Number;
            t.text = m_src.mid(start, m_at - start);
        } else if (c == u'\'') {
            QString value;
            ++m_at;
            for (;;) {
                // Reported at the opening quote, not at the end of the text where the missing
                // quote was noticed.
                if (m_at >= n) error(t.pos, QStringLiteral("text in quotes is not closed"));
                if (m_src[m_at] == u'\'') {
                    // Two quotes in a row stand for one and do not end the text, so 'it''s' yields
                    // it's.
                    if (m_at + 1 < n && m_src[m_at + 1] == u'\'') {
                        value += u'\'';
                        m_at += 2;
                        continue;
                    }
                    ++m_at;
                    break;
                }
                value += m_src[m_at++];
            }
            t.kind = Token::Text;
            t.text = value;
        } else {
            // Order matters: two-character symbols come first, otherwise "<=" would be cut into
            // "<" and "=".
            static const char* const kSymbols[] = {"<>", "!=", "<=", ">=", "=", "<", ">", "(", ")", ",", "-"};
            for (const char* s : kSymbols) {
                const QLatin1String sym(s);
                if (QStringView(m_src).mid(m_at).startsWith(sym)) {
                    t.kind = Token::Symbol;
                    t.text = sym;
                    m_at += sym.size();
                    break;
                }
            }
            if (t.kind != Token::Symbol) error(t.pos, QStringLiteral("unexpected character '%1'").arg(c));
        }
        t.length = int(m_at - start);
        m_tok = t;
    }

    // OR binds weakest because its operands are whole AND chains: a = 1 OR b = 2 AND c = 3 groups
    // the last two. The loop makes each new node the parent of the previous one, so a chain grows
    // down the left side, one level per term.
    NodePtr orTerm() {
        NodePtr left = andTerm();
        while (isKeyword("OR")) {
            advance();
            auto n = std::make_shared<Node>();
            n->op = Node::Or;
            n->left = left;
            n->right = andTerm();
            left = n;
        }
        return left;
    }

    NodePtr andTerm() {
        NodePtr left = notTerm();
        while (isKeyword("AND")) {
            advance();
            auto n = std::make_shared<Node>();
            n->op = Node::And;
            n->left = left;
            n->right = notTerm();
            left = n;
        }
        return left;
    }

    // Guards the recursion of NOT and parentheses.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) {
            // Each level of NOT or parentheses counts one, and so does the predicate inside. 255
            // opening parentheses around a comparison reach 256 and pass; one more is refused.
            if (++p.m_depth > kMaxDepth)
                p.error(p.m_tok.pos, QStringLiteral("nested more than %1 deep").arg(kMaxDepth));
        }
        ~Depth() { --p.m_depth; }
    };
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxTerms = 1000;

    NodePtr notTerm() {
        Depth guard(*this);
        if (isKeyword("NOT")) {
            advance();
            auto n = std::make_shared<Node>();
            n->op = Node::Not;
            // Calls itself and not orTerm(), so NOT covers just the next condition: NOT a = 1 AND
            // b = 2 reads as (NOT a = 1) AND b = 2.
            n->left = notTerm();
            return n;
        }
        if (isSymbol("(")) {
            const int open = m_tok.pos;
            advance();
            NodePtr inner = orTerm();
            if (!isSymbol(")"))
                error(m_tok.pos, QStringLiteral("expected \")\" to close \"(\" at position %1, found %2")
                                     .arg(open)
                                     .arg(describe(m_tok)));
            advance();
            return inner;
        }
        return predicate();
    }

    // Resolves a name to its row index or a literal to a value. Nothing is converted yet, since
    // the type to convert to depends on the other operand, which may not have been read; adapt()
    // does that later.
    Operand operand() {
        Operand o;
        o.pos = m_tok.pos;
        switch (m_tok.kind) {
            case Token::Name: {
                // Trimming lets [ Price ] find the field Price.
                const int idx = m_defs.indexOf(m_tok.text.trimmed());
                if (idx < 0) error(m_tok.pos, QStringLiteral("unknown field \"%1\"").arg(m_tok.text));
                o.op.field = idx;
                o.shown = m_defs.at(idx).name;
                advance();
                return o;
            }
            case Token::Text:
                o.op.literal = m_tok.text;
                o.isTextLiteral = true;
                o.shown = QStringLiteral("'%1'").arg(m_tok.text);
                advance();
                return o;
            case Token::Symbol:
                if (m_tok.text == u"-") {
                    // The minus is a token of its own, so blanks may stand between it and the
                    // number. o.pos keeps pointing at the minus.
                    advance();
                    if (m_tok.kind != Token::Number)
                        error(m_tok.pos,
                              QStringLiteral("expected a number after \"-\", found %1").arg(describe(m_tok)));
                    return number(o, true);
                }
                break;
            case Token::Number:
                return number(o, false);
            case Token::Keyword:
                if (m_tok.text == u"NULL") {
                    // The literal stays an invalid QVariant, which toCmp() reduces to Null.
                    o.isNullLiteral = true;
                    o.shown = QStringLiteral("NULL");
                    advance();
                    return o;
                }
                if (m_tok.text == u"TRUE" || m_tok.text == u"FALSE") {
                    o.op.literal = m_tok.text == u"TRUE";
                    o.isBoolLiteral = true;
                    o.shown = m_tok.text;
                    advance();
                    return o;
                }
                break;
            case Token::End:
                break;
        }
        // error() does not return, so no value is needed for the tokens that end up here.
        error(m_tok.pos, QStringLiteral("expected a field name or a value, found %1").arg(describe(m_tok)));
    }

    Operand number(Operand o, bool negative) {
        // The sign is joined before the conversion because the lowest 64-bit integer has no
        // positive counterpart: -9223372036854775808 fits, 9223372036854775808 does not.
        const QString text = (negative ? QStringLiteral("-") : QString()) + m_tok.text;
        bool ok = false;
        const qlonglong i = text.toLongLong(&ok);
        if (ok) {
            o.op.literal = QVariant::fromValue(i);
        } else {
            // Fractions, exponents and integers beyond 64 bits arrive here. The C locale makes the
            // point the decimal separator whatever the user's settings are.
            const double d = QLocale::c().toDouble(text, &ok);
            if (!ok) error(m_tok.pos, QStringLiteral("bad number %1").arg(text));
            o.op.literal = d;
        }
        o.isNumberLiteral = true;
        o.shown = text;
        advance();
        return o;
    }

    // Makes `lit` comparable with the field of `other`; an error when it cannot be.
    void adapt(Operand& lit, const Operand& other) {
        // Acts only on a literal facing a field. Callers therefore call it once in each direction,
        // and both Price = 5 and 5 = Price are handled. NULL needs no conversion, as it compares
        // as Unknown with any type.
        if (lit.op.field >= 0 || lit.isNullLiteral || other.op.field < 0) return;
        const FieldDef& f = m_defs.at(other.op.field);
        const Family fam = familyOf(f.type);
        const QString where = QStringLiteral("field \"%1\" (%2)").arg(f.name, fieldTypeName(f.type));
        if (fam == Family::Text) {
            if (!lit.isTextLiteral)
                error(lit.pos, QStringLiteral("%1 cannot be compared with text %2; write it in quotes")
                                   .arg(lit.shown, where));
            return;
        }
        if (fam == Family::Bytes) error(other.pos, QStringLiteral("%1 cannot be compared").arg(where));
        if (fam == Family::Bool) {
            if (lit.isBoolLiteral) return;
            // The numbers 0 and 1 may stand for false and true. They must become real booleans
            // here, since compare() refuses an Int against a Bool and the row would never match.
            if (lit.isNumberLiteral &&
                (lit.op.literal == QVariant::fromValue(0LL) || lit.op.literal == QVariant::fromValue(1LL))) {
                lit.op.literal = lit.op.literal.toLongLong() == 1;
                return;
            }
            error(lit.pos, QStringLiteral("%1 is not a boolean for %2").arg(lit.shown, where));
        }
        if (lit.isBoolLiteral)
            error(lit.pos, QStringLiteral("%1 cannot be compared with %2").arg(lit.shown, where));
        if (fam == Family::Number) {
            if (lit.isNumberLiteral) return;
            QVariant v;
            if (!valueFromText(lit.op.literal.toString(), FieldType::ftFloat, &v, nullptr))
                error(lit.pos, QStringLiteral("%1 is not a number for %2").arg(lit.shown, where));
            lit.op.literal = v;
            return;
        }
        // A moment: dates, times and date-times are written as quoted texts.
        if (!lit.isTextLiteral)
            error(lit.pos, QStringLiteral("%1 is not a %2 for %3; write it in quotes")
                               .arg(lit.shown, QStringLiteral("date or time"), where));
        QVariant v;
        QString why;
        // A date-time field also takes a bare date. "2021-03-04" has 10 characters and is read as
        // a date, "2021-03-04 10:00:00" has 19 and is read as a date-time.
        FieldType readAs = f.type;
        if (f.type == FieldType::ftDateTime && lit.op.literal.toString().trimmed().size() == 10)
            readAs = FieldType::ftDate;
        if (!valueFromText(lit.op.literal.toString(), readAs, &v, &why))
            error(lit.pos, QStringLiteral("%1 for %2").arg(why, where));
        lit.op.literal = v;
    }

    // Two fields cannot be converted while parsing, so their families must agree. Binary fields
    // are refused even against each other.
    void checkFieldPair(const Operand& a, const Operand& b) {
        if (a.op.field < 0 || b.op.field < 0) return;
        const FieldDef& fa = m_defs.at(a.op.field);
        const FieldDef& fb = m_defs.at(b.op.field);
        const Family x = familyOf(fa.type), y = familyOf(fb.type);
        if (x != y || x == Family::Bytes)
            error(b.pos, QStringLiteral("field \"%1\" (%2) cannot be compared with field \"%3\" (%4)")
                             .arg(fa.name, fieldTypeName(fa.type), fb.name, fieldTypeName(fb.type)));
    }

    // adapt() leaves two literals alone, so 1 = 'a' is caught here. The flags are compared, not
    // the stored types: 1 = 1.5 passes although one is an integer and the other a double.
    void checkLiteralPair(const Operand& a, const Operand& b) {
        if (a.op.field >= 0 || b.op.field >= 0 || a.isNullLiteral || b.isNullLiteral) return;
        const bool sameKind = (a.isTextLiteral && b.isTextLiteral) ||
                              (a.isNumberLiteral && b.isNumberLiteral) ||
                              (a.isBoolLiteral && b.isBoolLiteral);
        if (!sameKind) error(b.pos, QStringLiteral("%1 cannot be compared with %2").arg(a.shown, b.shown));
    }

    NodePtr predicate() {
        // AND and OR chains are evaluated recursively too, so their length is bounded as well.
        if (++m_terms > kMaxTerms) error(m_tok.pos, QStringLiteral("more than %1 conditions").arg(kMaxTerms));
        Operand a = operand();
        auto n = std::make_shared<Node>();
        if (isKeyword("IS")) {
            advance();
            // No type check is made for IS NULL, so it also works on binary fields, which cannot
            // be compared otherwise.
            n->op = Node::IsNull;
            if (isKeyword("NOT")) {
                n->negate = true;
                advance();
            }
            if (!isKeyword("NULL"))
                error(m_tok.pos, QStringLiteral("expected NULL after IS, found %1").arg(describe(m_tok)));
            advance();
            n->a = a.op;
            return n;
        }
        bool negate = false;
        if (isKeyword("NOT")) {
            negate = true;
            advance();
            if (!isKeyword("LIKE") && !isKeyword("IN"))
                error(m_tok.pos,
                      QStringLiteral("expected LIKE or IN after NOT, found %1").arg(describe(m_tok)));
        }
        if (isKeyword("LIKE")) {
            advance();
            Operand p = operand();
            // The pattern may also come from a field or be NULL; numbers and booleans are refused.
            if (!p.isTextLiteral && p.op.field < 0 && !p.isNullLiteral)
                error(p.pos,
                      QStringLiteral("expected a pattern in quotes after LIKE, found %1").arg(p.shown));
            if (a.op.field >= 0 && familyOf(m_defs.at(a.op.field).type) != Family::Text)
                error(a.pos, QStringLiteral("LIKE needs a text field; \"%1\" is %2")
                                 .arg(m_defs.at(a.op.field).name, fieldTypeName(m_defs.at(a.op.field).type)));
            n->op = Node::Like;
            n->negate = negate;
            n->a = a.op;
            n->b = p.op;
            return n;
        }
        if (isKeyword("IN")) {
            advance();
            expectSymbol("(", QStringLiteral("\"(\" after IN"));
            n->op = Node::In;
            n->negate = negate;
            for (;;) {
                Operand item = operand();
                // Each item is checked against `a` by itself, so one list may mix literals, fields
                // and NULL.
                adapt(item, a);
                adapt(a, item);
                checkFieldPair(a, item);
                checkLiteralPair(a, item);
                n->list.push_back(item.op);
                if (isSymbol(",")) {
                    advance();
                    continue;
                }
                expectSymbol(")", QStringLiteral("\",\" or \")\" in the IN list"));
                break;
            }
            // Stored after the loop because adapt(a, item) may have converted `a` when it is a
            // literal.
            n->a = a.op;
            return n;
        }
        static const struct {
            const char* text;
            Node::CmpOp op;
        } kOps[] = {{"=", Node::Eq}, {"<>", Node::Ne}, {"!=", Node::Ne}, {"<", Node::Lt},
                    {">", Node::Gt}, {"<=", Node::Le}, {">=", Node::Ge}};
        bool found = false;
        // advance() has already cut the longest symbol, so at most one entry fits. "<>" and "!="
        // mean the same.
        for (const auto& o : kOps)
            if (isSymbol(o.text)) n->cmp = o.op, found = true;
        if (!found)
            error(
                m_tok.pos,
                QStringLiteral("expected a comparison (=, <>, <, >, <=, >=, LIKE, IN, IS) after %1, found %2")
                    .arg(a.shown, describe(m_tok)));
        advance();
        Operand b = operand();
        // Conversion comes before the operands are copied into the node below; otherwise the tree
        // would keep the unconverted literals.
        adapt(b, a);
        adapt(a, b);
        checkFieldPair(a, b);
        checkLiteralPair(a, b);
        n->op = Node::Compare;
        n->a = a.op;
        n->b = b.op;
        return n;
    }

    const QString& m_src;
    const FieldDefs& m_defs;
    qsizetype m_at = 0;
    Token m_tok;
    int m_depth = 0;
    int m_terms = 0;
};

}  // namespace

Filter::Filter() = default;
Filter::~Filter() = default;
// A copy shares the tree with the original through the shared pointer, which works because the
// tree is const after parsing.
Filter::Filter(const Filter&) = default;
Filter& Filter::operator=(const Filter&) = default;

Filter Filter::parse(const QString& text, const FieldDefs& defs) {
    Filter f;
    f.m_text = text;
    // Blank text leaves m_root empty, which matches() takes as "every row". m_text still keeps the
    // text as given.
    if (text.trimmed().isEmpty()) return f;
    Parser p(text, defs);
    f.m_root = p.parseAll();
    return f;
}

// Unknown counts as no match here; inside the tree it has to stay distinct from False, or NOT
// would turn it into a match.
bool Filter::matches(const Row& row) const { return !m_root || m_root->eval(row) == Tri::True; }

}  // namespace dac
