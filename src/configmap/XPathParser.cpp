#include "configmap/XPathParser.h"

#include <QObject>

#include <algorithm>

namespace configmap {

namespace {

bool isNameChar(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           c.isSurrogate();
}

bool isForbiddenInAttributeName(QChar c) {
    return c == QLatin1Char('\t') || c == QLatin1Char(' ') || c == QLatin1Char('\'') ||
           c == QLatin1Char('/') || c == QLatin1Char('[') || c == QLatin1Char(']');
}

// Splits each test's definition into name and value; returns the error position or 0.
int splitAttributeTest(TXPathAttribute& test) {
    const QString& def = test.xaDefinition;
    const int start = test.xaDefinitionStartAt;
    const int eq = def.indexOf(QLatin1Char('='));
    if (eq < 0) return start + 1;
    const QString before = def.left(eq).trimmed();
    if (!before.startsWith(QLatin1Char('@'))) return start + 1;
    const QString name = before.mid(1);
    if (name.isEmpty()) return start + 1;
    for (int i = 0; i < name.size(); ++i) {
        if (isForbiddenInAttributeName(name.at(i))) return start + (i + 1) + 1;
    }
    const QString value = def.mid(eq + 1).trimmed();
    const int eqPos = eq + 1;  // 1-based
    if (value.isEmpty() || (value.at(0) != QLatin1Char('"') && value.at(0) != QLatin1Char('\'')))
        return start + eqPos + 1;
    if (value.size() < 2 || value.back() != value.front())
        return start + eqPos + static_cast<int>(value.size());
    test.xaAttributeID = name;
    test.xaAttributeValue = value.mid(1, value.size() - 2);
    return 0;
}

// Reads a path text one character at a time into steps, keeping its state from one character to the next:
//
//   InName       the step's name. A name character is appended; a blank or tab goes to AfterName; "/"
//                starts the next step (InName); "[@" starts an attribute test (InAttribute), "[" a
//                position (InPosition). A blank, "/" or "[" before any name character, or any other
//                character, is an error.
//   InAttribute  the test's text, up to an unquoted "]" (AfterName). A double quote toggles quoting; an
//                unquoted "@" once the step has two tests starts another one (stays InAttribute).
//   InPosition   the position's text, up to "]" (AfterName); one that is not an integer is an error.
//   AfterName    "/" starts the next step (InName), "[" an attribute test (InAttribute); anything else is
//                passed over.
// The text must not end in InAttribute or InPosition. Attribute tests are split into name and value after
// the whole text was read.
class PathScanner {
public:
    explicit PathScanner(TXPathElements& steps) : m_steps(steps) { m_steps.append(TXPathElement{}); }

    // Takes the character at index i; returns the 1-based position of an error, or 0.
    int take(const QString& text, int i) {
        const QChar c = text.at(i);
        const int pos = i + 1;
        switch (m_state) {
            case State::InName:
                return inName(text, i);
            case State::InAttribute:
                inAttribute(c, pos);
                return 0;
            case State::InPosition:
                return inPosition(c, pos);
            case State::AfterName:
                return afterName(c, pos);
        }
        return 0;
    }
    bool endedInsideBrackets() const { return m_state == State::InAttribute || m_state == State::InPosition; }

private:
    enum class State { InName, InAttribute, InPosition, AfterName };

    TXPathElement& step() { return m_steps.back(); }
    bool named() { return !step().xeTagName.isEmpty(); }

    int inName(const QString& text, int i) {
        const QChar c = text.at(i);
        const int pos = i + 1;
        if (isNameChar(c)) {
            step().xeTagName.append(c);
            return 0;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (!named()) return pos;
            m_state = State::AfterName;
            return 0;
        }
        if (c == QLatin1Char('/')) return startStep() ? 0 : pos;
        if (c != QLatin1Char('[') || !named()) return pos;
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('@')) {
            startTest(pos + 1);
        } else {
            m_positionText.clear();
            m_state = State::InPosition;
        }
        return 0;
    }

    void inAttribute(QChar c, int pos) {
        if (c == QLatin1Char('"')) {
            m_quoted = !m_quoted;
        } else if (c == QLatin1Char(']') && !m_quoted) {
            m_state = State::AfterName;
            return;
        } else if (c == QLatin1Char('@') && !m_quoted && step().xeAttributes.size() >= 2) {
            startTest(pos);
        }
        step().xeAttributes.back().xaDefinition.append(c);
    }

    int inPosition(QChar c, int pos) {
        if (c != QLatin1Char(']')) {
            m_positionText.append(c);
            return 0;
        }
        bool ok = false;
        const int value = m_positionText.trimmed().toInt(&ok);
        if (!ok) return pos;
        step().xeTagPos = value;
        m_state = State::AfterName;
        return 0;
    }

    int afterName(QChar c, int pos) {
        if (c == QLatin1Char('/')) return startStep() ? 0 : pos;
        if (c == QLatin1Char('[')) startTest(pos + 1);
        return 0;
    }

    // A step needs a name: "A//B" or "/[1]" could never match and would create nameless elements.
    bool startStep() {
        if (!named()) return false;
        m_steps.append(TXPathElement{});
        m_state = State::InName;
        return true;
    }

    void startTest(int atPos) {
        TXPathAttribute test;
        test.xaDefinitionStartAt = atPos;
        step().xeAttributes.append(test);
        m_quoted = false;
        m_state = State::InAttribute;
    }

    TXPathElements& m_steps;
    State m_state = State::InName;
    bool m_quoted = false;
    QString m_positionText;
};

// The rules on the whole text: a name character first, a name character or "]" last. The position of
// the fault, or 0.
int wholeTextError(const QString& text) {
    if (!isNameChar(text.front())) return 1;
    const QChar last = text.back();
    if (!isNameChar(last) && last != QLatin1Char(']')) return static_cast<int>(text.size());
    return 0;
}

int splitAttributeTests(TXPathElements& steps) {
    for (TXPathElement& step : steps) {
        for (TXPathAttribute& test : step.xeAttributes) {
            if (const int err = splitAttributeTest(test); err != 0) return err;
        }
    }
    return 0;
}

}  // namespace

bool ParseXPath(const QString& text, TXPathElements& steps, int& errorPos) {
    steps.clear();
    errorPos = 0;
    // A test that starts at the end ("A B[]") would report a place past the text; keep it on the text.
    auto fail = [&](int pos) {
        steps.clear();
        errorPos = std::min(pos, static_cast<int>(text.size()));
        return false;
    };
    if (text.isEmpty()) return true;
    if (const int err = wholeTextError(text); err != 0) return fail(err);
    PathScanner scanner(steps);
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        if (const int err = scanner.take(text, i); err != 0) return fail(err);
    }
    if (scanner.endedInsideBrackets()) return fail(n);
    if (const int err = splitAttributeTests(steps); err != 0) return fail(err);
    return true;
}

QString PathPartText(const QVariant& part) {
    switch (part.typeId()) {
        case QMetaType::Bool:
            return part.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::QObjectStar: {
            const QObject* obj = part.value<QObject*>();
            return obj ? QString::fromLatin1(obj->metaObject()->className()) : QString();
        }
        default:
            return part.toString();
    }
}

void TJoinedPath::appendPart(const QVariant& part) {
    const QString s = PathPartText(part);
    // The part after an attribute name is its value, taken literally: a value such as "@x" or one
    // holding "/", brackets or quotes names exactly that value. An empty value drops the test; it never
    // takes the following path piece as its value.
    if (hasPendingAttribute) {
        hasPendingAttribute = false;
        if (s.isEmpty()) {
            pendingAttribute = QString();
            return;
        }
        Segment seg;
        seg.isAttribute = true;
        seg.attrName = pendingAttribute;
        seg.attrValue = s;
        seg.offset = static_cast<int>(text.size());
        // Quote with the quote character the value does not hold; the value itself travels in the segment.
        const QChar q = s.contains(QLatin1Char('"')) ? QLatin1Char('\'') : QLatin1Char('"');
        text +=
            QStringLiteral("[@") + pendingAttribute + QStringLiteral("=") + q + s + q + QStringLiteral("]");
        seg.length = static_cast<int>(text.size()) - seg.offset;
        segments.append(seg);
        pendingAttribute = QString();
        return;
    }
    if (s.isEmpty()) return;
    if (s.startsWith(QLatin1Char('@'))) {
        pendingAttribute = s.mid(1);
        hasPendingAttribute = true;
        return;
    }
    QString piece = s;
    if (piece.endsWith(QLatin1Char('/'))) piece.chop(1);
    if (piece.isEmpty()) return;
    if (!text.isEmpty() && !piece.startsWith(QLatin1Char('/'))) piece.prepend(QLatin1Char('/'));
    Segment seg;
    seg.piece = piece;
    seg.offset = static_cast<int>(text.size());
    text += piece;
    segments.append(seg);
}

TJoinedPath JoinPathParts(const QVariantList& parts) {
    TJoinedPath path;
    for (const QVariant& part : parts) path.appendPart(part);
    return path;
}

bool ParseJoinedPath(const TJoinedPath& path, bool skipLeadingSlash, TXPathElements& steps, int& errorPos) {
    steps.clear();
    errorPos = 0;
    const int total = static_cast<int>(path.text.size());
    // Whole-text rules first, so that positions agree with those of a plain path text.
    {
        const int first = skipLeadingSlash ? 1 : 0;
        if (total > first && !isNameChar(path.text.at(first))) {
            errorPos = first + 1;
            return false;
        }
        if (total > first && !isNameChar(path.text.back()) && path.text.back() != QLatin1Char(']')) {
            errorPos = total;
            return false;
        }
    }
    for (int i = 0; i < path.segments.size(); ++i) {
        const TJoinedPath::Segment& seg = path.segments.at(i);
        if (seg.isAttribute) {
            if (steps.isEmpty()) {
                errorPos = seg.offset + 1;
                return false;
            }
            TXPathAttribute test;
            test.xaDefinition = path.text.mid(seg.offset + 1, seg.length - 2);
            test.xaDefinitionStartAt = seg.offset + 2;
            test.xaAttributeID = seg.attrName;
            test.xaAttributeValue = seg.attrValue;
            steps.back().xeAttributes.append(test);
            continue;
        }
        QString piece = seg.piece;
        int offset = seg.offset;
        if (piece.startsWith(QLatin1Char('/')) && (i > 0 || skipLeadingSlash)) {
            piece = piece.mid(1);
            ++offset;
        }
        TXPathElements pieceSteps;
        int pieceError = 0;
        if (piece.isEmpty() || !ParseXPath(piece, pieceSteps, pieceError)) {
            steps.clear();
            errorPos = offset + (piece.isEmpty() ? 0 : pieceError);
            if (errorPos < 1) errorPos = 1;
            return false;
        }
        for (TXPathElement& s : pieceSteps) {
            for (TXPathAttribute& a : s.xeAttributes) a.xaDefinitionStartAt += offset;
        }
        steps.append(pieceSteps);
    }
    return true;
}

}  // namespace configmap
