/*
 * Generates repeatable sample tables and writes them as master files, CSV files or both. generate
 * runs one writer function per table; each builds rows from random numbers seeded by table and row
 * number, passes them to a TableOut, and hands back the highest key it used. The TableOut must be
 * finished after its last row, since that completes the files. The collected keys go into an ini
 * file at the very end. The recipe tables are tied together by recipe number and by a language
 * that follows from it.
 */
#include "SampleGenerator.h"

#include "catalog/SampleFieldDefs.h"
#include "catalog/SampleTypes.h"
#include "dac/CsvReader.h"
#include "dac/MasterFile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace gensample {

using dac::FieldDefs;
using dac::Row;

namespace {

// ------------------------------------------------------------------ determinism

// splitmix64: each row draws from its own stream, so a row never depends on how many draws the rows
// before it made.
class Rng {
public:
    // The multiplications are done before the XOR. Row + 1 keeps row 0 from contributing nothing
    // to the seed. Each use below passes its own table number; two tables sharing one would draw
    // identical streams, and changing one changes that table's data.
    Rng(quint64 table, quint64 row)
        : m_s(table * 0x9E3779B97F4A7C15ull ^ (row + 1) * 0xBF58476D1CE4E5B9ull) {}
    // Moves the state on by a fixed step and returns a scrambled copy of it. The arithmetic relies
    // on unsigned 64-bit wrap-around, so these types must stay unsigned.
    quint64 next() {
        quint64 z = (m_s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(10, 400) takes the remainder by 391, which is 0 to 390, and
    // adds 10. hi must not be below lo; hi = lo - 1 would divide by zero.
    int range(int lo, int hi) { return lo + int(next() % quint64(hi - lo + 1)); }
    // Draws 1 to 100, so chance(30) is true for 1 to 30. It uses up one draw whether it comes out
    // true or false.
    bool chance(int percent) { return range(1, 100) <= percent; }
    // A value with two decimals, exact as the text it prints as.
    double money(int lo, int hi) { return double(range(lo * 100, hi * 100)) / 100.0; }
    // Takes the length from the array's type, so lists can grow without a count to update. Adding
    // an entry still changes which entry the existing draws select.
    template <typename T, size_t N>
    const T& pick(const T (&a)[N]) {
        return a[next() % N];
    }

private:
    // The whole state of the stream; a copied Rng would repeat the same draws.
    quint64 m_s;
};

// For literals with letters beyond ASCII, which QString::fromLatin1 would garble.
QString str(const char* utf8) { return QString::fromUtf8(utf8); }

// Pads 7 to "07" but does not shorten longer numbers, hence the year % 100 at its call in
// writeRailAccidents.
QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// ------------------------------------------------------------------ output

// One table written to its master file and, when asked, to a CSV file with the same rows.
class TableOut {
public:
    // An empty path switches that output off. The fields come from the catalogue for SQLite, and
    // their order is the order in which the writer functions must list their values.
    TableOut(TDatabaseContentType kind, const QString& fdmemPath, const QString& csvPath)
        : m_fdmemPath(fdmemPath), m_csvPath(csvPath) {
        SharedFieldDefs(m_defs, TDatabaseServerType::dstSQLite_3, kind, false);
        if (!fdmemPath.isEmpty()) {
            // The folder is created before the writer is given a path in it.
            QDir().mkpath(QFileInfo(fdmemPath).absolutePath());
            m_writer = std::make_unique<dac::MasterFileWriter>(fdmemPath, m_defs);
        }
        if (!csvPath.isEmpty()) {
            QDir().mkpath(QFileInfo(csvPath).absolutePath());
            // The target is replaced only by commit() in finish(), so a run that throws midway
            // leaves an earlier CSV in place.
            m_csv = std::make_unique<QSaveFile>(csvPath);
            if (!m_csv->open(QIODevice::WriteOnly))
                throw std::runtime_error(
                    (csvPath + ": cannot create: " + m_csv->errorString()).toStdString());
            QStringList names;
            for (const auto& f : m_defs) names << f.name;
            // The header waits in the buffer with the rows, so a table without rows still gets its
            // header line when finish() flushes.
            m_buffer = dac::CsvReader::formatHeader(names);
        }
    }

    const FieldDefs& defs() const { return m_defs; }

    // Both outputs get the same row, which is what keeps the master file and the CSV equal. The
    // count check catches a writer function that has fallen out of step with the catalogue; it
    // cannot notice two values in swapped places.
    void write(const Row& row) {
        if (row.size() != m_defs.count())
            throw std::logic_error(QStringLiteral("%1 values for %2 fields of %3")
                                       .arg(row.size())
                                       .arg(m_defs.count())
                                       .arg(m_fdmemPath + m_csvPath)
                                       .toStdString());
        if (m_writer) m_writer->writeRow(row);
        if (m_csv) {
            m_buffer += dac::CsvReader::formatRecord(row, m_defs);
            // Rows are gathered until the buffer exceeds 1048576 bytes, which saves a file write
            // for each row.
            if (m_buffer.size() > (1 << 20)) flushCsv();
        }
        ++m_rows;
    }

    // Must be called once after the last row. The rest of the CSV has to be flushed before
    // commit(), which moves the finished file to its final name; without this call the CSV never
    // appears.
    void finish(const std::function<void(const QString&)>& progress) {
        if (m_writer) {
            m_writer->finish();
            progress(QStringLiteral("%1: %2 rows").arg(m_fdmemPath).arg(m_rows));
        }
        if (m_csv) {
            flushCsv();
            if (!m_csv->commit())
                throw std::runtime_error(
                    (m_csvPath + ": cannot write: " + m_csv->errorString()).toStdString());
            progress(QStringLiteral("%1: %2 rows").arg(m_csvPath).arg(m_rows));
        }
    }

private:
    // Treats a short write as a failure too. Callers make sure that m_csv exists.
    void flushCsv() {
        if (m_csv->write(m_buffer) != m_buffer.size())
            throw std::runtime_error((m_csvPath + ": cannot write: " + m_csv->errorString()).toStdString());
        // Emptied only after a full write; otherwise the same rows would go out again with the
        // next flush.
        m_buffer.clear();
    }

    QString m_fdmemPath, m_csvPath;
    // Filled first in the constructor, as the master-file writer, the CSV header and each record
    // are built from it.
    FieldDefs m_defs;
    // Null when no master file was asked for.
    std::unique_ptr<dac::MasterFileWriter> m_writer;
    // Null when no CSV was asked for; write() and finish() test it for that reason.
    std::unique_ptr<QSaveFile> m_csv;
    QByteArray m_buffer;
    // Counts rows handed to write(), whichever outputs are on, and serves only the progress
    // messages.
    qint64 m_rows = 0;
};

// Cuts a value to a field's size (in characters), as the servers would refuse a longer one.
QString fit(const QString& s, int size) { return size > 0 && s.size() > size ? s.left(size).trimmed() : s; }

// ------------------------------------------------------------------ Parts

void writeParts(int count, TableOut& out, qint64* lastKey) {
    // "Regulator System" is listed twice among the 24 entries, so it is drawn twice as often as
    // the others.
    static const char* const kItems[] = {
        "Dive kayak",           "Underwater Diver Vehicle",
        "Regulator System",     "Second Stage Regulator",
        "Regulator System",     "Alternate Inflation Reg",
        "Tank Sling",           "Stabilizing Vest",
        "Diving Computer",      "Depth/Pressure Gauge",
        "Compass Console",      "Sports Knife",
        "Dive Light",           "Fins Blue",
        "Mask Clear",           "Snorkel",
        "Wet Suit 3mm",         "Dry Suit",
        "Weight Belt",          "Dive Flag",
        "Buoyancy Compensator", "Underwater Camera",
        "Strobe Light",         "Gear Bag",
    };
    // Each row adds 10 to 400, so the first key lies between 910 and 1300 and the keys rise
    // without duplicates. The last one is therefore the highest. Because they add up, a change to
    // one row's step moves the keys of the rows after it.
    qint64 partno = 900;
    for (int i = 0; i < count; ++i) {
        Rng r(1, quint64(i));
        QString description;
        // The first and last rows have fixed descriptions at any row count; with a single row the
        // first one wins. These two rows draw nothing here, so their later values start earlier in
        // their streams.
        if (i == 0)
            description = str("Dive kayak");
        else if (i == count - 1)
            description = str("Air Compressor");
        else
            description =
                str(r.pick(kItems)) + (r.chance(30) ? QStringLiteral(" %1").arg(r.range(2, 9)) : QString());
        // Drawn after the description, so adding or removing a draw above changes this step and
        // with it the later part numbers.
        partno += r.range(10, 400);
        const double cost = r.money(5, 1500);
        // A braced list is evaluated from left to right, which fixes the order of the draws in it;
        // moving an entry changes the data. The last value is the cost times 1.6, rounded to
        // cents: 12.34 gives 19.744 and is stored as 19.74.
        out.write({int(partno), r.range(1300, 9000), fit(description, 30), r.range(0, 120), r.range(0, 40),
                   cost, std::round(cost * 1.6 * 100.0) / 100.0});
    }
    *lastKey = partno;
}

// ------------------------------------------------------------------ RailAccident

void writeRailAccidents(int count, TableOut& out, qint64* lastKey) {
    static const char* const kRailroads[] = {"ATSF", "BN",  "CSX", "UP", "NS",   "CR",  "SP",
                                             "CNW",  "SOO", "KCS", "IC", "BNSF", "AMTK"};
    static const char* const kStates[] = {"TX", "IL", "CA", "OH", "PA", "GA", "IN",
                                          "MO", "KS", "NE", "NY", "LA", "AL", "WA"};
    static const char* const kStations[] = {
        "KANSAS CITY", "HOUSTON", "CHICAGO", "BARSTOW", "NORTH PLATTE", "ALLIANCE", "ROSEVILLE",  "ATLANTA",
        "CONWAY",      "SELKIRK", "ELKHART", "MEMPHIS", "BIRMINGHAM",   "SPOKANE",  "FORT WORTH", "ST LOUIS"};
    static const char* const kDivisions[] = {"GULF",    "TWIN CITIES",  "KANSAS",    "LOS ANGELES",
                                             "ATLANTA", "POWDER RIVER", "NORTHWEST", "CHICAGO",
                                             "TEXAS",   "ALBANY"};
    static const char* const kCounties[] = {"HARRIS", "COOK",  "SAN BERNARDINO", "LUCAS",    "ALLEGHENY",
                                            "FULTON", "LAKE",  "JACKSON",        "SEDGWICK", "LINCOLN",
                                            "ALBANY", "CADDO", "JEFFERSON",      "SPOKANE"};
    // Also the source of the second, often missing, cause and of the third one; the draws are
    // independent, so one row can repeat a code.
    static const char* const kCauses[] = {"T110", "T207", "T220", "H702", "H704", "H307",
                                          "M405", "M599", "E4AC", "S001", "H599"};
    static const char* const kTracks[] = {"MAIN 1", "MAIN 2",         "YARD 3",     "SIDING",
                                          "LEAD",   "INDUSTRY TRACK", "RECEIVING 7"};
    static const char* const kMethods[] = {"RR REPORT", "ESTIMATED", "FRA INVESTIGATION", "SELF REPORTED"};
    static const char* const kSentences[] = {
        "TRAIN STRUCK A TRACTOR TRAILER STALLED ON THE CROSSING.",
        "THE 14TH CAR DERAILED DUE TO A BROKEN RAIL UNDER THE TRAIN.",
        "CREW FAILED TO STOP SHORT OF A RED SIGNAL AND STRUCK THE REAR OF A STANDING TRAIN.",
        "ENGINE SIDESWIPED A CUT OF CARS FOULING THE YARD LEAD.",
        "A WIDE GAGE CONDITION CAUSED 6 LOADED HOPPERS TO DERAIL.",
        "SWITCH WAS LEFT LINED FOR THE SIDING AFTER WORK WAS COMPLETED.",
        "HOT BOX DETECTOR ALARM, AXLE JOURNAL FAILED BEFORE THE TRAIN COULD BE STOPPED.",
        "EMPLOYEE WAS INJURED WHILE ALIGNING A HAND OPERATED SWITCH.",
        "HEAVY RAIN WASHED OUT THE ROADBED AHEAD OF THE TRAIN.",
        "TRAIN WAS SHOVING INTO TRACK 7 WITHOUT A CREW MEMBER AT THE LEADING END.",
        "HAZARDOUS MATERIAL CAR WAS BREACHED, NO RELEASE OF PRODUCT.",
        "THE CROSSING GATES WERE WORKING AS INTENDED AT THE TIME OF THE ACCIDENT.",
    };
    for (int i = 0; i < count; ++i) {
        Rng r(2, quint64(i));
        // Spreads the rows evenly and in rising order over 1975 to 2012: with 1000 rows, row 500
        // gets 1975 + 19 = 1994 and row 999 gets 1975 + 37 = 2012. The 64-bit product keeps a
        // large row number times 38 from overflowing.
        const int year = 1975 + int(qint64(i) * 38 / count);
        // Stopping at day 28 gives a valid date in any month, February included.
        const int month = r.range(1, 12), day = r.range(1, 28);
        QString narrative;
        // One to six sentences, picked independently, so a sentence can occur twice in one
        // narrative.
        const int sentences = r.range(1, 6);
        for (int k = 0; k < sentences; ++k)
            narrative += (k ? QStringLiteral(" ") : QString()) + str(r.pick(kSentences));
        // The row carries the year in two forms: two digits here, so 2003 becomes "03", and all
        // four further down the list.
        const QString yy = twoDigits(year % 100), mm = twoDigits(month);
        // Rows from before 2000 get null in the two coordinate fields appended at the end.
        const bool located = year >= 2000;
        // The list is purely positional: 52 values here, then 15 narrative pieces and 2
        // coordinates, 69 in all. An entry added, dropped or moved shifts those after it into
        // other fields, and TableOut::write only notices a wrong total. The optional second cause
        // becomes null, whereas the rare counts fall back to 0.
        Row row{
            i + 1,
            yy,
            mm,
            str(r.pick(kRailroads)),
            QStringLiteral("%1%2").arg(QChar(u'A' + r.range(0, 25))).arg(r.range(100000, 999999999)).left(10),
            yy,
            mm,
            twoDigits(day),
            double(r.range(1, 12)),
            double(r.range(0, 59)),
            r.chance(50) ? QStringLiteral("AM") : QStringLiteral("PM"),
            twoDigits(r.range(1, 13)),
            double(r.range(1, 120)),
            double(r.range(0, 20)),
            double(r.range(0, 4)),
            double(r.chance(3) ? r.range(10, 900) : 0),
            str(r.pick(kDivisions)),
            str(r.pick(kStations)),
            QStringLiteral("%1.%2").arg(r.range(0, 999)).arg(r.range(0, 9)),
            str(r.pick(kStates)),
            double(r.range(-15, 105)),
            QString::number(r.range(1, 4)),
            QString::number(r.range(1, 6)),
            QString::number(r.range(1, 4)),
            double(r.range(100, 14000)),
            str(r.pick(kTracks)),
            str(r.pick(kCauses)),
            r.chance(40) ? str(r.pick(kCauses)) : QVariant(),
            str(r.pick(kCauses)),
            QString::number(r.range(1, 4)),
            QString::number(r.range(5, 79)),
            double(r.range(1000, 2500000)),
            double(r.chance(10) ? r.range(1, 12) : 0),
            double(r.chance(2) ? r.range(1, 3) : 0),
            QStringLiteral("1"),
            QStringLiteral("0"),
            QStringLiteral("1"),
            QString::number(r.range(0, 2)),
            twoDigits(r.range(0, 12)),
            twoDigits(r.range(0, 59)),
            twoDigits(r.range(0, 12)),
            QString::number(r.range(1, 99999)),
            str(r.pick(kMethods)),
            double(narrative.size()),
            QString::number(year),
            0.0,
            double(r.chance(3) ? r.range(1, 5) : 0),
            0.0,
            double(r.chance(4) ? 1 : 0),
            str(r.pick(kCounties)),
            r.chance(2) ? QStringLiteral("1") : QStringLiteral("0"),
            r.chance(1) ? QStringLiteral("1") : QStringLiteral("0")};
        // Cuts the narrative into 15 fields of up to 110 characters, without regard to word ends.
        // A text of 250 characters fills pieces of 110, 110 and 30. Six sentences stay far below
        // the 1650 characters that fit, so nothing is cut off.
        for (int k = 0; k < 15; ++k) {
            const QString piece = narrative.mid(k * 110, 110);
            // mid() past the end gives an empty string, which is stored as null so that unused
            // pieces differ from empty text. A value is appended either way, since the coordinates
            // must land after exactly 15 pieces.
            row.append(piece.isEmpty() ? QVariant() : QVariant(piece));
        }
        // Dividing whole millionths by 1e6 gives 25 to 48 with at most six decimals.
        row.append(located ? QVariant(double(r.range(25000000, 48000000)) / 1e6) : QVariant());
        // Negative, from -75 to -122, for degrees west.
        row.append(located ? QVariant(-double(r.range(75000000, 122000000)) / 1e6) : QVariant());
        out.write(row);
    }
    *lastKey = count;
}

// ------------------------------------------------------------------ World cities

struct City {
    // UTF-8 text that is converted with str().
    const char* name;
    // Plain ASCII, as writeCities reads it with fromLatin1.
    const char* code;
    const char* district;
};

void writeCities(int count, TableOut& out, qint64* lastKey) {
    // Rows take these entries in order, so inserting one shifts the rows behind it; append instead
    // if they should keep their values. Within this function the name hides the kCities row count
    // that generate() uses.
    static const City kCities[] = {
        {"Qandahar", "AFG", "Qandahar"},
        {"Herat", "AFG", "Herat"},
        {"Amsterdam", "NLD", "Noord-Holland"},
        {"Rotterdam", "NLD", "Zuid-Holland"},
        {"Tirana", "ALB", "Tirana"},
        {"Alger", "DZA", "Alger"},
        {"Luanda", "AGO", "Luanda"},
        {"Buenos Aires", "ARG", "Distrito Federal"},
        {"Córdoba", "ARG", "Córdoba"},
        {"Yerevan", "ARM", "Yerevan"},
        {"Sydney", "AUS", "New South Wales"},
        {"Wien", "AUT", "Wien"},
        {"Baku", "AZE", "Baki"},
        {"Dhaka", "BGD", "Dhaka"},
        {"Bruxelles [Brussel]", "BEL", "Bryssel"},
        {"São Paulo", "BRA", "São Paulo"},
        {"Rio de Janeiro", "BRA", "Rio de Janeiro"},
        {"Brasília", "BRA", "Distrito Federal"},
        {"Sofija", "BGR", "Grad Sofija"},
        {"Santiago de Chile", "CHL", "Santiago"},
        {"San José", "CRI", "San José"},
        {"Praha", "CZE", "Hlavní mesto Praha"},
        {"Brno", "CZE", "Jizní Morava"},
        {"København", "DNK", "København"},
        {"Cairo", "EGY", "Kairo"},
        {"Tallinn", "EST", "Harjumaa"},
        {"Helsinki [Helsingfors]", "FIN", "Newmaa"},
        {"Paris", "FRA", "Île-de-France"},
        {"Lyon", "FRA", "Rhône-Alpes"},
        {"Tbilisi", "GEO", "Tbilisi"},
        {"Berlin", "DEU", "Berliini"},
        {"München", "DEU", "Baijeri"},
        {"Köln", "DEU", "Nordrhein-Westfalen"},
        {"Athenai", "GRC", "Attika"},
        {"Budapest", "HUN", "Budapest"},
        {"Debrecen", "HUN", "Hajdú-Bihar"},
        {"Reykjavík", "ISL", "Höfuðborgarsvæði"},
        {"Mumbai (Bombay)", "IND", "Maharashtra"},
        {"Delhi", "IND", "Delhi"},
        {"Jakarta", "IDN", "Jakarta Raya"},
        {"Teheran", "IRN", "Teheran"},
        {"Dublin", "IRL", "Leinster"},
        {"Jerusalem", "ISR", "Jerusalem"},
        {"Roma", "ITA", "Latium"},
        {"Milano", "ITA", "Lombardia"},
        {"Tokyo", "JPN", "Tokyo-to"},
        {"Osaka", "JPN", "Osaka"},
        {"Almaty", "KAZ", "Almaty Qalasy"},
        {"Nairobi", "KEN", "Nairobi"},
        {"Riga", "LVA", "Riika"},
        {"Vilnius", "LTU", "Vilna"},
        {"Ciudad de México", "MEX", "Distrito Federal"},
        {"Guadalajara", "MEX", "Jalisco"},
        {"Chisinau", "MDA", "Chisinau"},
        {"Casablanca", "MAR", "Casablanca"},
        {"Oslo", "NOR", "Oslo"},
        {"Lima", "PER", "Lima"},
        {"Manila", "PHL", "National Capital Reg"},
        {"Warszawa", "POL", "Mazowieckie"},
        {"Kraków", "POL", "Malopolskie"},
        {"Łódź", "POL", "Łódzkie"},
        {"Lisboa", "PRT", "Lisboa"},
        {"Porto", "PRT", "Porto"},
        {"Bucuresti", "ROM", "Bukarest"},
        {"Moscow", "RUS", "Moscow (City)"},
        {"St Petersburg", "RUS", "Pietari"},
        {"Riyadh", "SAU", "Riyadh"},
        {"Dakar", "SEN", "Cap-Vert"},
        {"Beograd", "SRB", "Central Serbia"},
        {"Novi Sad", "SRB", "Vojvodina"},
        {"Niš", "SRB", "Central Serbia"},
        {"Bratislava", "SVK", "Bratislava"},
        {"Ljubljana", "SVN", "Osrednjeslovenska"},
        {"Cape Town", "ZAF", "Western Cape"},
        {"Seoul", "KOR", "Seoul"},
        {"Madrid", "ESP", "Madrid"},
        {"Barcelona", "ESP", "Katalonia"},
        {"Sevilla", "ESP", "Andalusia"},
        {"Stockholm", "SWE", "Lisboa"},
        {"Göteborg [Gothenburg]", "SWE", "West Götanmaan län"},
        {"Zürich", "CHE", "Zürich"},
        {"Genève", "CHE", "Geneve"},
        {"Bangkok", "THA", "Bangkok"},
        {"Tunis", "TUN", "Tunis"},
        {"Istanbul", "TUR", "Istanbul"},
        {"Ankara", "TUR", "Ankara"},
        {"Kyiv", "UKR", "Kiova"},
        {"Dubai", "ARE", "Dubai"},
        {"London", "GBR", "England"},
        {"Edinburgh", "GBR", "Scotland"},
        {"New York", "USA", "New York"},
        {"Los Angeles", "USA", "California"},
        {"Chicago", "USA", "Illinois"},
        {"Montevideo", "URY", "Montevideo"},
        {"Toskent", "UZB", "Toskent Shahri"},
        {"Caracas", "VEN", "Distrito Federal"},
        {"Hanoi", "VNM", "Hanoi"},
        {"Ho Chi Minh City", "VNM", "Ho Chi Minh City"},
        {"Harare", "ZWE", "Harare"},
    };
    // Some beginnings end in a blank and so give names of two words: "San " with "ra" and "ville"
    // becomes "San raville".
    static const char* const kStarts[] = {"Ka",  "Ri",  "Mo",    "San ",    "Lo",  "Ve",    "Ter",   "Bra",
                                          "Zel", "Dun", "Ha",    "Ost",     "Mar", "Kel",   "Vi",    "No",
                                          "Pra", "Sol", "Novi ", "Gornji ", "Bel", "Szent", "Port ", "Nueva ",
                                          "Ša",  "Če",  "Žu",    "Kő",      "Ça"};
    // The empty entry lets a beginning and an ending meet directly, as in "Kaburg".
    static const char* const kMiddles[] = {"ra",  "li", "ven", "dor", "mi", "sa", "ko",
                                           "ber", "ta", "lo",  "ni",  "ga", ""};
    static const char* const kEnds[] = {"ville", "burg", "polis", "ovo",  "ica", "ar",  "ena",
                                        "stad",  "ton",  "ino",   "ec",   "ów",  "ány", "ópolis",
                                        "ões",   "čani", "háza",  "ești", "köy", "grad"};
    for (int i = 0; i < count; ++i) {
        Rng r(3, quint64(i));
        QString name, code, district;
        // The first and last rows are fixed whatever the row count; with only one row it is Kabul.
        if (i == 0) {
            name = QStringLiteral("Kabul"), code = QStringLiteral("AFG"), district = QStringLiteral("Kabol");
        } else if (i == count - 1) {
            name = str("Zaječar"), code = QStringLiteral("SRB"), district = QStringLiteral("Central Serbia");
        } else {
            // Row index 1 takes entry 0, and after the last entry the list starts again. Code and
            // district always come from the same entry, so they fit each other even where the name
            // is invented.
            const City& c = kCities[size_t(i - 1) % std::size(kCities)];
            code = QString::fromLatin1(c.code);
            district = str(c.district);
            // The first pass through the list uses the real names; later passes put an invented
            // name with the entry's code and district, which avoids repeating the whole list.
            if (size_t(i - 1) < std::size(kCities))
                name = str(c.name);
            else
                name = str(r.pick(kStarts)) + str(r.pick(kMiddles)) + str(r.pick(kEnds));
        }
        // The sizes 35 and 20 are in characters, not UTF-8 bytes.
        out.write({i + 1, fit(name, 35), code, fit(district, 20)});
    }
    *lastKey = count;
}

// ------------------------------------------------------------------ Foodb contents (CSV only)

void writeContents(int count, TableOut& out, qint64* lastKey) {
    static const char* const kFoods[][2] = {
        {"Apple", "Malus pumila"},
        {"Banana", "Musa acuminata"},
        {"Garlic", "Allium sativum"},
        {"Tomato", "Solanum lycopersicum"},
        {"Soy bean", "Glycine max"},
        {"Rice", "Oryza sativa"},
        {"Coffee", "Coffea arabica"},
        {"Cocoa bean", "Theobroma cacao"},
        {"Carrot", "Daucus carota ssp. sativus"},
        {"Orange", "Citrus sinensis"},
        {"Broccoli", "Brassica oleracea var. italica"},
        {"Potato", "Solanum tuberosum"},
        {"Jalapeño pepper", "Capsicum annuum"},
        {"Açaí", "Euterpe oleracea"},
    };
    // Hides the kParts row count that scaledCount compares with, for the length of this function.
    static const char* const kParts[] = {"Fruit", "Seed", "Leaf", "Root", "Bean", "Whole plant", "Peel"};
    static const char* const kCompounds[] = {
        "Quercetin", "Ascorbic acid",        "Caffeine",    "Beta-Carotene",    "Calcium, Ca",
        "Protein",   "Fiber, total dietary", "Vitamin B-6", "Chlorogenic acid", "Lycopene",
        "Iron, Fe",  "(-)-Epicatechin",      "Water"};
    static const char* const kUnits[] = {"mg/100 g", "mg/100g", "ug/100g", "g/100 g"};
    // Some of these hold commas, quotes or a line break, which a CSV can carry only inside a
    // quoted field, so the CSV of this table has records running over two lines.
    static const char* const kCitations[] = {
        "USDA National Nutrient Database for Standard Reference, Release 24",
        "Phenol-Explorer 3.6",
        "DFC codes",
        "Bhagwat, S., Haytowitz, D.B., Holden, J.M. \"USDA Database for the Flavonoid Content of Selected "
        "Foods, Release 3\" (2011)",
        "Kuhnert, N., Jaiswal, R., et al.\nJ. Agric. Food Chem. 58 (2010) 1234-1240",
        "Duke's Phytochemical and Ethnobotanical Databases",
    };
    static const char* const kCitationTypes[] = {"DATABASE", "ARTICLE", "EXPERIMENTAL", "PREDICTED"};
    static const char* const kMethods[] = {"HPLC", "GC-MS", "Spectrophotometry", "Calculated"};
    for (int i = 0; i < count; ++i) {
        Rng r(4, quint64(i));
        // An index is drawn instead of using pick() because three values depend on it: the number
        // food * 37 + 1 and both names. Index 2 always gives 75, "Garlic" and "Allium sativum".
        const size_t food = size_t(r.range(0, int(std::size(kFoods)) - 1));
        // Gives 0.001 to 5000 in steps of a thousandth.
        const double content = double(r.range(1, 5000000)) / 1000.0;
        // Drawn once and used twice, so the lower bound (half the content) and the upper bound
        // (one and a half times it) are either both present or both null.
        const bool ranged = r.chance(30);
        const QDateTime created(QDate(2011, 9, 21).addDays(r.range(0, 900)),
                                QTime(r.range(0, 23), r.range(0, 59), r.range(0, 59)), Qt::UTC);
        // Stored as text with a literal " UTC" behind it. The same text fills two neighbouring
        // fields of the row. In the pattern, MM is the month and mm the minute.
        const QString createdText =
            created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
        out.write({i + 1,
                   r.range(1, 30000),
                   r.chance(70) ? QStringLiteral("Compound") : QStringLiteral("Nutrient"),
                   int(food) * 37 + 1,
                   QString::number(r.range(1000, 99999)),
                   str(kFoods[food][0]),
                   str(kFoods[food][1]),
                   r.chance(10) ? QVariant() : QVariant(str(r.pick(kParts))),
                   QString::number(r.range(1, 999)),
                   str(r.pick(kCompounds)),
                   content,
                   ranged ? QVariant(content * 0.5) : QVariant(),
                   ranged ? QVariant(content * 1.5) : QVariant(),
                   str(r.pick(kUnits)),
                   str(r.pick(kCitations)),
                   str(r.pick(kCitationTypes)),
                   r.chance(50) ? QVariant(r.range(1, 40)) : QVariant(),
                   r.chance(50) ? QVariant(r.range(1, 40)) : QVariant(),
                   createdText,
                   createdText,
                   r.chance(40) ? QVariant(str(r.pick(kMethods))) : QVariant(),
                   r.chance(20) ? QVariant(QStringLiteral("{%1}").arg(str(r.pick(kUnits)))) : QVariant(),
                   r.chance(80) ? QVariant(content * 10.0) : QVariant()});
    }
    *lastKey = count;
}

// ------------------------------------------------------------------ Recipe

// The language order of the recipe tables: every cycle starts with "en" and ends with "ru".
const char* const kLingvos[] = {"en", "ar", "de", "es", "hu", "pt", "ru"};
// The length of both kLingvos and kLanguages. An index must mean the same language in both, as the
// writers take the code from one and the texts from the other.
constexpr int kLangs = 7;

// The texts of one language. The array lengths are fixed, and an initializer with too few texts
// still compiles and leaves null pointers at the end, so a new entry has to be added to each
// language.
struct Language {
    // The index identifies the category across languages: entry 1 is soups in each of them.
    const char* categories[12];
    const char* dishes[8];
    const char* adjectives[6];
    // True where the adjective follows the dish, as in "Tarta de manzana clásica"; false gives
    // "Klassischer Apfelkuchen".
    bool adjectiveAfter;
    const char* description;  // %1 title, %2 minutes
    // Written so that they make sense in any order, since writeRecipeTexts may start with any of
    // them.
    const char* steps[6];
    // The position decides the amount: writeIngredients gives the first five in grams and counts
    // the last five.
    const char* ingredients[10];
};

// In the order of kLingvos: en, ar, de, es, hu, pt, ru.
const Language kLanguages[kLangs] = {
    {{"Desserts", "Soups", "Salads", "Main Dishes", "Breads", "Drinks", "Appetizers", "Breakfast",
      "Vegetarian", "Seafood", "Cakes", "Sauces"},
     {"Apple Pie", "Chicken Soup", "Potato Salad", "Beef Stew", "Banana Bread", "Lemonade", "Stuffed Peppers",
      "Pancakes"},
     {"Classic", "Easy", "Grandma's", "Spicy", "Homemade", "Quick"},
     false,
     "%1 - a family favourite, ready in %2 minutes.",
     {"Preheat the oven to 180 °C.", "Mix the dry ingredients in a large bowl.",
      "Add the eggs and stir until smooth.", "Cook over medium heat for 20 minutes.",
      "Season with salt and pepper.", "Serve warm."},
     {"flour", "sugar", "eggs", "butter", "milk", "salt", "onion", "garlic cloves", "tomatoes", "olive oil"}},
    {{"حلويات", "شوربات", "سلطات", "أطباق رئيسية", "خبز", "مشروبات", "مقبلات", "فطور", "نباتي",
      "مأكولات بحرية", "كعك", "صلصات"},
     {"فطيرة التفاح", "شوربة الدجاج", "سلطة البطاطس", "يخنة اللحم", "خبز الموز", "عصير الليمون", "فلفل محشي",
      "فطائر"},
     {"كلاسيكية", "سهلة", "على طريقة الجدة", "حارة", "منزلية", "سريعة"},
     true,
     "%1 - طبق مفضل للعائلة، جاهز خلال %2 دقيقة.",
     {"سخّن الفرن إلى 180 درجة.", "اخلط المكونات الجافة في وعاء كبير.",
      "أضف البيض وحرّك حتى يصبح المزيج ناعماً.", "اطبخ على نار متوسطة لمدة 20 دقيقة.", "تبّل بالملح والفلفل.",
      "قدّمه دافئاً."},
     {"دقيق", "سكر", "بيض", "زبدة", "حليب", "ملح", "بصل", "فصوص ثوم", "طماطم", "زيت زيتون"}},
    {{"Desserts", "Suppen", "Salate", "Hauptgerichte", "Brot", "Getränke", "Vorspeisen", "Frühstück",
      "Vegetarisch", "Meeresfrüchte", "Kuchen", "Soßen"},
     {"Apfelkuchen", "Hühnersuppe", "Kartoffelsalat", "Rindergulasch", "Bananenbrot", "Limonade",
      "Gefüllte Paprika", "Pfannkuchen"},
     {"Klassischer", "Einfacher", "Omas", "Würziger", "Hausgemachter", "Schneller"},
     false,
     "%1 - ein Familienliebling, fertig in %2 Minuten.",
     {"Den Ofen auf 180 °C vorheizen.", "Die trockenen Zutaten in einer großen Schüssel mischen.",
      "Die Eier hinzufügen und glatt rühren.", "Bei mittlerer Hitze 20 Minuten garen.",
      "Mit Salz und Pfeffer würzen.", "Warm servieren."},
     {"Mehl", "Zucker", "Eier", "Butter", "Milch", "Salz", "Zwiebel", "Knoblauchzehen", "Tomaten",
      "Olivenöl"}},
    {{"Postres", "Sopas", "Ensaladas", "Platos principales", "Panes", "Bebidas", "Entrantes", "Desayuno",
      "Vegetariano", "Mariscos", "Pasteles", "Salsas"},
     {"Tarta de manzana", "Sopa de pollo", "Ensalada de patatas", "Estofado de ternera", "Pan de plátano",
      "Limonada", "Pimientos rellenos", "Tortitas"},
     {"clásica", "fácil", "de la abuela", "picante", "casera", "rápida"},
     true,
     "%1: un favorito familiar, listo en %2 minutos.",
     {"Precalienta el horno a 180 °C.", "Mezcla los ingredientes secos en un bol grande.",
      "Añade los huevos y remueve hasta que quede suave.", "Cocina a fuego medio durante 20 minutos.",
      "Sazona con sal y pimienta.", "Sirve caliente."},
     {"harina", "azúcar", "huevos", "mantequilla", "leche", "sal", "cebolla", "dientes de ajo", "tomates",
      "aceite de oliva"}},
    {{"Desszertek", "Levesek", "Saláták", "Főételek", "Kenyerek", "Italok", "Előételek", "Reggeli",
      "Vegetáriánus", "Tenger gyümölcsei", "Sütemények", "Mártások"},
     {"almás pite", "húsleves", "krumplisaláta", "marhapörkölt", "banánkenyér", "limonádé", "töltött paprika",
      "palacsinta"},
     {"Klasszikus", "Egyszerű", "Nagymama-féle", "Csípős", "Házi", "Gyors"},
     false,
     "%1 - a család kedvence, %2 perc alatt elkészül.",
     {"Melegítsd elő a sütőt 180 °C-ra.", "Keverd össze a száraz hozzávalókat egy nagy tálban.",
      "Add hozzá a tojásokat, és keverd simára.", "Közepes lángon főzd 20 percig.", "Sózd és borsozd.",
      "Melegen tálald."},
     {"liszt", "cukor", "tojás", "vaj", "tej", "só", "hagyma", "gerezd fokhagyma", "paradicsom",
      "olívaolaj"}},
    {{"Sobremesas", "Sopas", "Saladas", "Pratos principais", "Pães", "Bebidas", "Entradas", "Café da manhã",
      "Vegetariano", "Frutos do mar", "Bolos", "Molhos"},
     {"Torta de maçã", "Canja de galinha", "Salada de batata", "Ensopado de carne", "Pão de banana",
      "Limonada", "Pimentões recheados", "Panquecas"},
     {"clássica", "fácil", "da vovó", "picante", "caseira", "rápida"},
     true,
     "%1: um favorito da família, pronto em %2 minutos.",
     {"Pré-aqueça o forno a 180 °C.", "Misture os ingredientes secos numa tigela grande.",
      "Junte os ovos e mexa até ficar homogéneo.", "Cozinhe em lume médio durante 20 minutos.",
      "Tempere com sal e pimenta.", "Sirva quente."},
     {"farinha", "açúcar", "ovos", "manteiga", "leite", "sal", "cebola", "dentes de alho", "tomates",
      "azeite"}},
    {{"Десерты", "Супы", "Салаты", "Основные блюда", "Хлеб", "Напитки", "Закуски", "Завтрак",
      "Вегетарианское", "Морепродукты", "Торты", "Соусы"},
     {"яблочный пирог", "куриный суп", "картофельный салат", "говяжье рагу", "банановый хлеб", "лимонад",
      "фаршированный перец", "блины"},
     {"Классический", "Простой", "Бабушкин", "Острый", "Домашний", "Быстрый"},
     false,
     "%1 — любимое блюдо всей семьи, готово за %2 минут.",
     {"Разогрейте духовку до 180 °C.", "Смешайте сухие ингредиенты в большой миске.",
      "Добавьте яйца и перемешайте до однородности.", "Готовьте на среднем огне 20 минут.",
      "Посолите и поперчите.", "Подавайте тёплым."},
     {"мука", "сахар", "яйца", "сливочное масло", "молоко", "соль", "лук", "зубчика чеснока", "помидоры",
      "оливковое масло"}},
};

// Must equal the length of Language::categories, which writeCategories indexes up to this count.
// writeRecipeBases also uses it to keep its category numbers within those written.
constexpr int kCategoryCount = 12;

// Takes the index counted from 0, not the key counted from 1: index 0 is "en", 6 is "ru" and 7 is
// "en" again. The recipe writers all rely on it, so the language of a recipe agrees across their
// tables.
int recipeLanguage(int recipeIndex) { return recipeIndex % kLangs; }

// Writes 12 categories in 7 languages, 84 rows at any scale and without random draws. The key is
// running while the second value is shared by the seven translations: "Suppen", category 2 in the
// third language, gets key 10.
void writeCategories(TableOut& out, qint64* lastKey) {
    int key = 0;
    for (int idx = 0; idx < kCategoryCount; ++idx)
        for (int l = 0; l < kLangs; ++l) {
            ++key;
            out.write({key, idx + 1, fit(str(kLanguages[l].categories[idx]), 45),
                       QString::fromLatin1(kLingvos[l])});
        }
    *lastKey = key;
}

// Has its own stream, so the title follows from the recipe index alone and asking for it uses up
// none of the caller's draws.
QString recipeTitle(int recipe) {
    Rng r(50, quint64(recipe));
    const Language& lang = kLanguages[recipeLanguage(recipe)];
    const QString dish = str(r.pick(lang.dishes)), adj = str(r.pick(lang.adjectives));
    return lang.adjectiveAfter ? dish + QLatin1Char(' ') + adj : adj + QLatin1Char(' ') + dish;
}

// One row per recipe in index order, with the key i + 1 that the text and ingredient rows repeat
// to refer to it.
void writeRecipeBases(int count, TableOut& out, qint64* lastKey) {
    static const char* const kSources[] = {"allrecipes", "chefkoch.de",        "recetasgratis.net",
                                           "nosalty.hu", "tudogostoso.com.br", "povar.ru",
                                           "cookpad",    "bbcgoodfood"};
    static const char* const kCreators[] = {
        "Anna Schmidt",    "José García", "Olga Ivanova", "Kovács Eszter", "Maria Silva",
        "Fatima Al-Sayed", "John Miller", "Zoë Dubois",   "Jörg Müller",   "Ana Sousa"};
    static const char* const kYields[] = {"4 servings", "6 servings", "1 loaf",
                                          "12 pieces",  "2 portions", "8 slices"};
    // In UTC, so adding multiples of 86400 seconds moves by whole days, without daylight-saving
    // shifts.
    const QDateTime base(QDate(2008, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        Rng r(51, quint64(i));
        // Multiples of five: 5 to 60 minutes of preparation and 0 to 120 of cooking. A cooking
        // time of 0 is stored as null, while the total is always given.
        const int prep = r.range(1, 12) * 5, cook = r.range(0, 24) * 5;
        // A moment within the 5001 days from the base date; the second factor adds the time of
        // day, at most 23:59:59.
        const QDateTime published = base.addSecs(qint64(r.range(0, 5000)) * 86400 + r.range(0, 86399));
        const QString slug = QStringLiteral("recipe-%1").arg(i + 1);
        QString oid;
        // Three draws of 32 bits at eight hex digits each make 24 digits; the zero padding keeps
        // that length for small values.
        for (int k = 0; k < 3; ++k)
            oid += QStringLiteral("%1").arg(r.next() & 0xFFFFFFFFull, 8, 16, QLatin1Char('0'));
        // The category is kept in 1 to 12: index 3 with a draw of 2 gives 17 % 12 + 1 = 6. The
        // last value depends on the index only and rises with it, 2000 rows a day one second apart
        // from 03:00: index 4321 gets 2023-05-03 03:05:21. The optional modification date is 1 to
        // 900 days after publication, so it never comes before it.
        out.write({i + 1, oid, (i * 5 + r.range(0, 4)) % kCategoryCount + 1,
                   QStringLiteral("https://recipes.example.org/%1/%2")
                       .arg(QString::fromLatin1(kLingvos[recipeLanguage(i)]), slug),
                   str(r.pick(kSources)), str(r.pick(kYields)), QStringLiteral("PT%1M").arg(prep),
                   cook ? QVariant(QStringLiteral("PT%1M").arg(cook)) : QVariant(),
                   QStringLiteral("PT%1M").arg(prep + cook),
                   r.chance(80) ? QVariant(QStringLiteral("https://img.recipes.example.org/%1.jpg").arg(slug))
                                : QVariant(),
                   str(r.pick(kCreators)), published,
                   r.chance(60) ? QVariant(published.addDays(r.range(1, 900))) : QVariant(),
                   QDateTime(QDate(2023, 5, 1).addDays(i / 2000), QTime(3, 0).addSecs(i % 2000), Qt::UTC)});
    }
    *lastKey = count;
}

// Writes one text per recipe, in that recipe's own language only, so the text key and the recipe
// key are the same number.
void writeRecipeTexts(int count, TableOut& out, qint64* lastKey) {
    for (int i = 0; i < count; ++i) {
        Rng r(52, quint64(i));
        const Language& lang = kLanguages[recipeLanguage(i)];
        const QString title = recipeTitle(i);
        QString steps;
        const int n = r.range(3, 6);
        // Starts at step i % 6 and wraps round: index 4 with three steps takes steps 4, 5 and 0.
        // With at most six steps none is repeated. The lines are numbered from 1 in any case.
        for (int k = 0; k < n; ++k)
            steps += QStringLiteral("%1. %2\n").arg(k + 1).arg(str(lang.steps[(k + i) % 6]));
        // The title is cut to 65 characters in its own field but goes whole into the description.
        // The minutes, 10 to 90, are drawn here and are not the sum of the times in
        // writeRecipeBases. trimmed() removes the line break after the last step.
        out.write({i + 1, i + 1, QString::fromLatin1(kLingvos[recipeLanguage(i)]), fit(title, 65),
                   str(lang.description).arg(title).arg(r.range(2, 18) * 5), steps.trimmed()});
    }
    *lastKey = count;
}

// Takes the number of recipes, not of rows. Each recipe has 2 to 8 lines, so the running key ends
// well above the recipe count, and a change in one recipe's line count moves the keys of those
// after it.
void writeIngredients(int recipes, TableOut& out, qint64* lastKey) {
    int key = 0;
    for (int i = 0; i < recipes; ++i) {
        Rng r(53, quint64(i));
        const Language& lang = kLanguages[recipeLanguage(i)];
        const int lines = r.range(2, 8);
        for (int line = 1; line <= lines; ++line) {
            // The upper limit 9 must follow the length of Language::ingredients. Items are drawn
            // independently, so a recipe can list one twice.
            const int item = r.range(0, 9);
            // Items 0 to 4 get 25 to 500 g in steps of 25; the others get a count of 1 to 4.
            const QString amount =
                item < 5 ? QStringLiteral("%1 g").arg(r.range(1, 20) * 25) : QString::number(r.range(1, 4));
            // The key is raised as the first value of the row; the fourth value is the line
            // number, which starts again at 1 for each recipe.
            out.write({++key, i + 1, QString::fromLatin1(kLingvos[recipeLanguage(i)]), line,
                       amount + QLatin1Char(' ') + str(lang.ingredients[item])});
        }
    }
    *lastKey = key;
}

// ------------------------------------------------------------------ Publications

void writePublications(int count, TableOut& out, qint64* lastKey) {
    static const char* const kTopics[] = {"Quantum transport",
                                          "Machine learning",
                                          "Climate variability",
                                          "Protein folding",
                                          "Graphene",
                                          "Neural coding",
                                          "Soil microbiomes",
                                          "Ocean acidification",
                                          "Topological insulators",
                                          "Wildfire dynamics",
                                          "Gene regulation",
                                          "Dark matter",
                                          "Coral reef resilience",
                                          "Entropy",
                                          "Leadership"};
    static const char* const kContexts[] = {
        "sparse networks",           "Arctic sea ice",    "urban watersheds",
        "two-dimensional materials", "K-12 classrooms",   "semiarid grasslands",
        "superconducting qubits",    "coastal estuaries", "undergraduate research programs"};
    static const char* const kMethods[] = {"Bayesian inference", "deep neural networks",
                                           "finite element analysis", "field experiments",
                                           "Monte Carlo simulation"};
    static const char* const kSurnames[] = {"Müller",  "García",   "Nguyễn",  "Kowalski", "Smith", "Chen",
                                            "O'Brien", "Ødegaard", "Popescu", "Åström",   "Novák", "Jones",
                                            "Patel",   "Kim",      "Silva",   "Yılmaz"};
    static const char* const kGiven[] = {"Anna", "José",   "Wei",  "Jörg", "Fatima", "Liam",
                                         "Zoë",  "Mateus", "Olga", "Sven", "Priya",  "Chloé"};
    // Journal and publisher are kept as a pair and drawn with one index, so they stay matched.
    static const char* const kJournals[][2] = {
        {"Physical Review B", "American Physical Society"},
        {"Nature Communications", "Springer Nature"},
        {"Journal of Climate", "American Meteorological Society"},
        {"PLOS ONE", "Public Library of Science"},
        {"Ecology Letters", "Wiley"},
        {"IEEE Transactions on Neural Networks and Learning Systems", "IEEE"},
        {"Geophysical Research Letters", "American Geophysical Union"},
        {"The Journal of Chemical Physics", "AIP Publishing"},
    };
    static const char* const kSubjects[] = {
        "Physics; Materials science",      "Computer science", "Earth sciences", "Biology", "Education",
        "Ecology; Environmental sciences", "Chemistry"};
    static const char* const kTypes[] = {"Journal", "Conference", "Book Chapter"};
    for (int i = 0; i < count; ++i) {
        Rng r(9, quint64(i));
        QString title;
        // Both are drawn before the form of the title is chosen, although two of the forms do not
        // use the context. The topic also returns in the description.
        const QString topic = str(r.pick(kTopics)), context = str(r.pick(kContexts));
        // Four equally likely forms. Case 0 gives, for example, "Graphene in urban watersheds";
        // the last one is the default branch, so that the title is set on each path.
        switch (r.range(0, 3)) {
            case 0:
                title = topic + QStringLiteral(" in ") + context;
                break;
            case 1:
                // The second topic is drawn independently and can equal the first.
                title = QStringLiteral("A study of ") + topic.toLower() + QStringLiteral(" and ") +
                        str(r.pick(kTopics)).toLower();
                break;
            case 2:
                title = topic + QStringLiteral(": evidence from ") + context;
                break;
            default:
                title = QStringLiteral("Modeling ") + topic.toLower() + QStringLiteral(" with ") +
                        str(r.pick(kMethods));
        }
        // The fixed titles replace a drawn one after the draws are made, so the other values of
        // these rows do not depend on it; the description still names the drawn topic. With a
        // single row the second assignment wins.
        if (i == 0) title = QStringLiteral("Entropy production in driven granular gases");
        if (i == count - 1)
            title = QStringLiteral("Leadership and mentoring in undergraduate research programs");
        QStringList authors;
        // One to six authors, drawn independently and joined with "; " because each name already
        // contains a comma.
        const int nAuthors = r.range(1, 6);
        for (int k = 0; k < nAuthors; ++k)
            authors << str(r.pick(kSurnames)) + QStringLiteral(", ") + str(r.pick(kGiven));
        const int journal = r.range(0, int(std::size(kJournals)) - 1);
        // Covers 2015-01-01 to 2024-12-29. The DOI and the year field below take their year from
        // this date, so the three agree.
        const QDate date = QDate(2015, 1, 1).addDays(r.range(0, 3650));
        // The two-string arg() fills %1 and %2 in one step, and the next call fills %3. The
        // percent sign behind %3 is plain text: 12 gives "a 12% change".
        const QString description =
            QStringLiteral(
                "We report on %1 using %2. The results show a %3% change relative to earlier work.")
                .arg(topic.toLower(), str(r.pick(kMethods)))
                .arg(r.range(2, 60));
        // Here the key comes last, while the other tables start with it. The page range cannot run
        // backwards, as its start is at most 900 and its end at least 901. The row number at the
        // end of the DOI keeps it unique.
        out.write({fit(title, 1024),
                   authors.join(QStringLiteral("; ")),
                   r.chance(10)
                       ? QVariant(str(r.pick(kSurnames)) + QStringLiteral(", ") + str(r.pick(kGiven)))
                       : QVariant(),
                   description,
                   str(kJournals[journal][1]),
                   QStringLiteral("National Science Foundation"),
                   date,
                   str(kJournals[journal][0]),
                   QString::number(r.range(1, 130)),
                   r.chance(80) ? QVariant(QString::number(r.range(1, 24))) : QVariant(),
                   QStringLiteral("%1-%2").arg(r.range(1, 900)).arg(r.range(901, 990)),
                   QStringLiteral("%1-%2").arg(r.range(1000, 9999)).arg(r.range(1000, 9999)),
                   QStringLiteral("10.%1/j.%2.%3").arg(r.range(1000, 9999)).arg(date.year()).arg(i + 1),
                   r.range(10000000, 10500000),
                   QStringLiteral("%1").arg(r.range(1000000, 2399999)),
                   str(r.pick(kSubjects)),
                   date.year(),
                   r.chance(50) ? QVariant(QStringLiteral("%1 KB").arg(r.range(100, 9000))) : QVariant(),
                   QStringLiteral("PDF"),
                   QString::number(r.range(1, 3)),
                   str(r.pick(kTypes)),
                   i + 1});
    }
    *lastKey = count;
}

// ------------------------------------------------------------------ max-sequence file

// Sets "Default" in each "<kind> LastPK" section; other sections and keys of an existing file stay.
void writeMaxSequence(const QString& path, const std::vector<std::pair<TDatabaseContentType, qint64>>& keys) {
    QStringList lines;
    QFile in(path);
    // A file that does not exist or cannot be opened counts as empty, and a new one is written. A
    // file ending in a line break splits into a last empty line; the loop below drops such lines,
    // so repeated runs do not make the file grow.
    if (in.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    // Closed before the same path is replaced below, which Windows would refuse for an open file.
    in.close();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    for (const auto& [kind, key] : keys) {
        // For dctParts this looks for a heading like "[dctParts LastPK]", ignoring letter case and
        // surrounding blanks.
        const QString section = QStringLiteral("[%1 LastPK]").arg(TableContentTypeName(kind));
        qsizetype at = -1;
        // Runs to the end without stopping, so if a section occurs twice the last one is updated.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].trimmed().compare(section, Qt::CaseInsensitive) == 0) at = i;
        const QString value = QStringLiteral("Default=%1").arg(key);
        // A missing section is appended, with an empty line before it unless it is the first thing
        // in the file.
        if (at < 0) {
            if (!lines.isEmpty()) lines << QString();
            lines << section << value;
            continue;
        }
        // Looks only as far as the next heading, because the other sections have a "Default" of
        // their own. With key 99, the lines "Default=5" and "Note=x" become "Default=99" and
        // "Note=x".
        qsizetype i = at + 1;
        bool set = false;
        for (; i < lines.size() && !lines[i].trimmed().startsWith(QLatin1Char('[')); ++i)
            if (lines[i].trimmed().startsWith(QLatin1String("Default="), Qt::CaseInsensitive)) {
                lines[i] = value;
                set = true;
            }
        // Inserted right below the heading; at the end of the list it could land in a later
        // section.
        if (!set) lines.insert(at + 1, value);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The old file stays intact until commit(), so a failed write does not lose the sections of
    // others.
    QSaveFile out(path);
    // Evaluated from left to right with a stop at the first failure, so commit() runs only after a
    // successful open and write. The joined lines get the one final line break that was taken off
    // above.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 || !out.commit())
        throw std::runtime_error((path + ": cannot write: " + out.errorString()).toStdString());
}

}  // namespace

// Turns a table's full row count into the one for this scale. A scale of 1 or more gives the full
// count, never more; a smaller one is rounded, with a minimum of 7 rows: 1000 at 0.001 would be 1
// and becomes 7. The exception is decided by value, so any table whose full count equals kParts is
// left unscaled as well.
int scaledCount(int full, double scale, bool multipleOfSeven) {
    if (full == kParts) return kParts;
    int n = scale >= 1.0 ? full : std::max(7, int(std::lround(full * scale)));
    // Rounds up to the next multiple of 7 by integer division: 100 gives 106 / 7 = 15 and so 105,
    // while 98 stays 98. The result can therefore be a little above the full count.
    if (multipleOfSeven) n = (n + 6) / 7 * 7;
    return n;
}

// Checks its options before touching the disk, then writes the tables one after another. An
// exception ends the run: tables finished earlier remain, but the ini file is not updated, so it
// does not name keys of a set that is incomplete.
void generate(const Options& options, const std::function<void(const QString&)>& progress) {
    if (options.root.isEmpty()) throw std::invalid_argument("no sample-data root given");
    // Written as a negated comparison so that a NaN is refused too; "scale <= 0" would let it
    // through.
    if (!(options.scale > 0.0)) throw std::invalid_argument("the scale must be above 0");
    QString root = QDir::cleanPath(QDir(options.root).absolutePath());
    // The paths below are made by plain concatenation and need the slash. cleanPath removes a
    // trailing one except from a bare root folder, hence the test.
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    if (!QDir().mkpath(root)) throw std::runtime_error((root + ": cannot create the folder").toStdString());
    const double s = options.scale;
    const QString fdmem = root + QStringLiteral("FDMem/"), csv = root + QStringLiteral("CSV/");
    // One entry per table, added only after that table's finish() has succeeded.
    std::vector<std::pair<TDatabaseContentType, qint64>> keys;
    // Shared by the blocks below; each writer function overwrites it before its value is stored.
    qint64 last = 0;
    {
        // Each table has its own block, so its writer, file and buffer are released before the
        // next table begins.
        TableOut out(TDatabaseContentType::dctParts, fdmem + "EmbDBDemos/Parts_Master.fdmem",
                     csv + "EmbDBDemos/Parts_Master.csv");
        writeParts(scaledCount(kParts, s), out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctParts, last});
    }
    {
        TableOut out(TDatabaseContentType::dctRailAccident, fdmem + "RailAccident/RailAccident_Master.fdmem",
                     csv + "RailAccident/RailAccident.csv");
        writeRailAccidents(scaledCount(kRailAccidents, s), out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctRailAccident, last});
    }
    {
        TableOut out(TDatabaseContentType::dctCityW, fdmem + "World/City_Master.fdmem",
                     csv + "FDMem/City_Master.csv");
        writeCities(scaledCount(kCities, s), out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctCityW, last});
    }
    {
        // The empty first path means no master file, so this table exists as CSV only.
        TableOut out(TDatabaseContentType::dctContentsFoodb, QString(), csv + "Foodb/Contents_Master.csv");
        writeContents(scaledCount(kContents, s), out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctContentsFoodb, last});
    }
    // A multiple of seven, so each of the seven languages gets the same number of recipes. The one
    // count goes to all three recipe writers; with different counts, texts or ingredients could
    // refer to recipes that have no base row.
    const int recipes = scaledCount(kRecipes, s, true);
    {
        TableOut out(TDatabaseContentType::dctCategory, fdmem + "Recipe/recipe-category-lingvo.fdmem",
                     QString());
        // Takes no count: the category list is complete at any scale, and the recipes refer to any
        // of its twelve numbers.
        writeCategories(out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctCategory, last});
    }
    {
        TableOut out(TDatabaseContentType::dctRecipeBase, fdmem + "Recipe/recipe-recipebase.fdmem",
                     QString());
        writeRecipeBases(recipes, out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctRecipeBase, last});
    }
    {
        TableOut out(TDatabaseContentType::dctRecipeText, fdmem + "Recipe/recipe-recipetext-lingvo.fdmem",
                     QString());
        writeRecipeTexts(recipes, out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctRecipeText, last});
    }
    {
        TableOut out(TDatabaseContentType::dctIngredient, fdmem + "Recipe/recipe-ingredient-lingvo.fdmem",
                     QString());
        // The key returned here is the number of ingredient lines, not the number of recipes
        // passed in.
        writeIngredients(recipes, out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctIngredient, last});
    }
    {
        TableOut out(TDatabaseContentType::dctPublication,
                     fdmem + "NatlScienceFoundation/Publication_Master.fdmem",
                     csv + "NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv");
        writePublications(scaledCount(kPublications, s), out, &last);
        out.finish(progress);
        keys.push_back({TDatabaseContentType::dctPublication, last});
    }
    // A file named by the caller is used as given; it is not placed under the root.
    const QString ini = options.maxSequenceFile.isEmpty() ? root + QStringLiteral("VxcMaxSequence_sample.ini")
                                                          : options.maxSequenceFile;
    // Comes last so that the nine keys describe files that are already in place.
    writeMaxSequence(ini, keys);
    progress(ini + QStringLiteral(": highest keys"));
}

}  // namespace gensample
