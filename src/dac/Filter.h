// Record filters of memory tables: a small expression language of our own, parsed and evaluated here
// (never handed to a database).
//
//   condition  := orTerm
//   orTerm     := andTerm { OR andTerm }
//   andTerm    := notTerm { AND notTerm }
//   notTerm    := NOT notTerm | '(' condition ')' | predicate
//   predicate  := operand compare operand          compare: = <> != < > <= >=
//               | operand [NOT] LIKE operand       % any run of characters, _ one character
//               | operand IS [NOT] NULL
//               | operand [NOT] IN '(' operand { ',' operand } ')'
//   operand    := field | number | 'text' | NULL | TRUE | FALSE
//   field      := letter or _ then letters, digits, _ ; or any name in [brackets]
//   number     := [-] digits [ . digits ] [ e [+-] digits ]
//   text       := single quotes, '' inside stands for one quote
//
// Keywords and field names are matched without regard to letter case; texts compare with regard to case
// (LIKE too). Comparisons follow SQL: anything compared with a null is unknown, and a row matches only
// when the whole condition is true. A text literal compared with a date, date-time, time or number field
// is read as that type ("2021-03-04", "2021-03-04 10:00:00"). An empty filter text matches every row.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RowSource.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace dac {

// What is wrong with a filter text, and where. what() reads
// "Invalid filter \"<text>\": <reason> at position <n>" (position 1-based, in characters; one past the
// last character when the text ends too early).
class FilterError : public std::runtime_error {
public:
    FilterError(const QString& text, int position, const QString& reason);
    int position() const { return m_position; }
    const QString& reason() const { return m_reason; }

private:
    int m_position;
    QString m_reason;
};

class Filter {
public:
    Filter();  // matches every row
    ~Filter();
    Filter(const Filter&);
    Filter& operator=(const Filter&);

    // Parses `text` for rows of `defs`. Throws FilterError for bad syntax, an unknown field, or a literal
    // that cannot be compared with its field.
    static Filter parse(const QString& text, const FieldDefs& defs);

    const QString& text() const { return m_text; }
    bool isEmpty() const { return !m_root; }
    // True when the condition holds for `row` (values in the order of the FieldDefs given to parse()).
    bool matches(const Row& row) const;

    struct Node;

private:
    QString m_text;
    std::shared_ptr<const Node> m_root;
};

}  // namespace dac
