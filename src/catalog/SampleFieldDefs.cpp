/*
 * Builds the column list of a sample table to suit the server type and the wanted kind of key.
 * SharedFieldDefs turns its arguments into a key type, a text type for multilingual columns and a
 * narrow flag, then hands each table's add function just those it needs. The add functions put in
 * their columns in a fixed order. Nothing here empties the list first, so the caller passes an
 * empty one to get the columns of a single table.
 */
#include "catalog/SampleFieldDefs.h"

#include "support/CSLog.h"

namespace {

using dac::FieldType;
using dct = TDatabaseContentType;

// Only the type of partno depends on the caller. The description is ftString for every server
// type, so no wide type is passed in.
void addParts(dac::FieldDefs& d, FieldType key) {
    d.add(QStringLiteral("partno"), key, 0, true);
    d.add(QStringLiteral("vendorno"), FieldType::ftInteger);
    d.add(QStringLiteral("description"), FieldType::ftString, 30);
    d.add(QStringLiteral("onhand"), FieldType::ftInteger);
    d.add(QStringLiteral("onorder"), FieldType::ftInteger);
    d.add(QStringLiteral("cost"), FieldType::ftFloat);
    d.add(QStringLiteral("listprice"), FieldType::ftFloat);
}

// Adds 69 columns: the key, 51 from the table below, 15 narrative parts and two coordinates. A
// change to any group also changes the count that SharedFieldDefs logs.
void addRailAccident(dac::FieldDefs& d, FieldType key) {
    // Name and size; size 0 is a float column.
    struct Column {
        const char* name;
        int size;
    };
    // Array order is column order. The names go through fromLatin1, so they have to stay within
    // Latin-1.
    static const Column kBeforeNarratives[] = {
        {"IYR", 2},       {"IMO", 2},        {"RAILROAD", 4}, {"INCDTNO", 10}, {"ACCYEAR", 2},
        {"ACCMONTH", 2},  {"ACCDAY", 2},     {"TIMEHR", 0},   {"TIMEMIN", 0},  {"AMPM", 2},
        {"ACCTYPE", 2},   {"CARS", 0},       {"CARSDMG", 0},  {"CARSHZD", 0},  {"EVACUATE", 0},
        {"DIVISION", 20}, {"STATION", 20},   {"MILEPOST", 6}, {"ACCSTATE", 2}, {"TEMP", 0},
        {"VISIBLTY", 1},  {"WEATHER", 1},    {"TRNDIR", 1},   {"TONS", 0},     {"TRKNAME", 20},
        {"CAUSE", 4},     {"CAUSE2", 4},     {"ACCAUSE", 4},  {"ACCTRK", 1},   {"HIGHSPD", 3},
        {"ACCDMG", 0},    {"TOTINJ", 0},     {"TOTKLD", 0},   {"ENGRS", 1},    {"FIREMEN", 1},
        {"CONDUCTR", 1},  {"BRAKEMEN", 1},   {"ENGHR", 2},    {"ENGMIN", 2},   {"CDTRHR", 2},
        {"RRDIV", 6},     {"ACCMETHOD", 20}, {"NARRLEN", 0},  {"YEAR4", 4},    {"PASSKLD", 0},
        {"PASSINJ", 0},   {"OTHERKLD", 0},   {"OTHERINJ", 0}, {"COUNTY", 20},  {"ALCOHOL", 2},
        {"DRUG", 2},
    };
    d.add(QStringLiteral("ACCIDENTID"), key, 0, true);
    for (const Column& c : kBeforeNarratives) {
        // The size alone picks the type: {"IYR", 2} becomes an ftString of 2, {"CARS", 0} an
        // ftFloat of size 0. A column of another type, or text without a size, cannot be expressed
        // in the array and needs its own add call.
        d.add(QString::fromLatin1(c.name), c.size ? FieldType::ftString : FieldType::ftFloat, c.size);
    }
    // Both ends are included, giving NARR1 to NARR15 with room for 15 x 110 = 1650 characters in
    // all.
    for (int i = 1; i <= 15; ++i) d.add(QStringLiteral("NARR%1").arg(i), FieldType::ftString, 110);
    d.add(QStringLiteral("LATITUDE"), FieldType::ftFloat);
    d.add(QStringLiteral("LONGITUD"), FieldType::ftFloat);
}

// Only the city name and district follow the server's text type; the three-character country code
// is ftString everywhere.
void addCity(dac::FieldDefs& d, FieldType key, FieldType wide) {
    d.add(QStringLiteral("CityNo"), key, 0, true);
    d.add(QStringLiteral("CityName"), wide, 35);
    d.add(QStringLiteral("CountryCode"), FieldType::ftString, 3, true);
    d.add(QStringLiteral("District"), wide, 20);
}

// Takes no wide type, so all text here is ftString or ftMemo whatever the server.
void addContents(dac::FieldDefs& d, FieldType key) {
    const FieldType s = FieldType::ftString;
    const FieldType i = FieldType::ftInteger;
    const FieldType f = FieldType::ftFloat;
    d.add(QStringLiteral("id"), key, 0, true);
    d.add(QStringLiteral("source_id"), i);
    d.add(QStringLiteral("source_type"), s, 255);
    d.add(QStringLiteral("food_id"), i, 0, true);
    d.add(QStringLiteral("orig_food_id"), s, 255);
    d.add(QStringLiteral("orig_food_common_name"), s, 255);
    d.add(QStringLiteral("orig_food_scientific_name"), s, 255);
    d.add(QStringLiteral("orig_food_part"), s, 255);
    d.add(QStringLiteral("orig_source_id"), s, 255);
    d.add(QStringLiteral("orig_source_name"), s, 255);
    d.add(QStringLiteral("orig_content"), f);
    d.add(QStringLiteral("orig_min"), f);
    d.add(QStringLiteral("orig_max"), f);
    d.add(QStringLiteral("orig_unit"), s, 255);
    d.add(QStringLiteral("citation"), FieldType::ftMemo, 0, true);
    d.add(QStringLiteral("citation_type"), s, 255, true);
    d.add(QStringLiteral("creator_id"), i);
    d.add(QStringLiteral("updater_id"), i);
    // Both time stamps are text of up to 90 characters, unlike CreatedOnAt in addRecipeBase, so
    // code reading them gets strings and not date values.
    d.add(QStringLiteral("created_at"), s, 90);
    d.add(QStringLiteral("updated_at"), s, 90);
    d.add(QStringLiteral("orig_method"), s, 255);
    d.add(QStringLiteral("orig_unit_expression"), s, 255);
    d.add(QStringLiteral("standard_content"), f);
}

// The column list is the same for all server types. The three durations are text, while the three
// dates are real ftDateTime columns.
void addRecipeBase(dac::FieldDefs& d, FieldType key) {
    const FieldType s = FieldType::ftString;
    d.add(QStringLiteral("RecipeBaseNo"), key, 0, true);
    d.add(QStringLiteral("RB_OID"), s, 24);
    d.add(QStringLiteral("RB_CategoryIdxNo"), FieldType::ftInteger);
    d.add(QStringLiteral("RB_URL"), s, 128);
    d.add(QStringLiteral("RB_Source"), s, 25);
    d.add(QStringLiteral("RB_Yield"), s, 45);
    d.add(QStringLiteral("RB_PrepTime"), s, 20);
    d.add(QStringLiteral("RB_CookTime"), s, 20);
    d.add(QStringLiteral("RB_TotalTime"), s, 20);
    d.add(QStringLiteral("RB_Image"), s, 150);
    d.add(QStringLiteral("RB_Creator"), s, 45);
    d.add(QStringLiteral("RB_DatePublished"), FieldType::ftDateTime);
    d.add(QStringLiteral("RB_DateModified"), FieldType::ftDateTime);
    d.add(QStringLiteral("CreatedOnAt"), FieldType::ftDateTime);
}

// Gets the narrow flag instead of a ready text type, because more than one type changes with it:
// the title switches between ftString and ftWideString, the description between ftMemo and
// ftWideMemo.
void addRecipeText(dac::FieldDefs& d, FieldType key, bool narrow) {
    d.add(QStringLiteral("RecipeTextNo"), key, 0, true);
    // Stays ftInteger even when the key is ftAutoInc; only the table's own number column follows
    // the caller's choice.
    d.add(QStringLiteral("RT_RecipeBaseNo"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("RT_Lingvo"), FieldType::ftString, 2);
    if (narrow) {
        // The title's size differs as well as its type: 80 here against 65 in the wide form.
        d.add(QStringLiteral("RT_Title"), FieldType::ftString, 80);
        d.add(QStringLiteral("RT_Description"), FieldType::ftMemo, 35);
        d.add(QStringLiteral("RT_Instructions"), FieldType::ftString, 35);
    } else {
        d.add(QStringLiteral("RT_Title"), FieldType::ftWideString, 65);
        d.add(QStringLiteral("RT_Description"), FieldType::ftWideMemo, 35);
        d.add(QStringLiteral("RT_Instructions"), FieldType::ftWideMemo, 35);
    }
}

// CategoryNo is the key that may count by itself, while CategoryIdxNo is an ordinary integer that
// the row has to bring along.
void addCategory(dac::FieldDefs& d, FieldType key, FieldType wide) {
    d.add(QStringLiteral("CategoryNo"), key, 0, true);
    d.add(QStringLiteral("CategoryIdxNo"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("C_Text"), wide, 45);
    d.add(QStringLiteral("C_Lingvo"), FieldType::ftString, 2);
}

void addIngredient(dac::FieldDefs& d, FieldType key, FieldType wide) {
    d.add(QStringLiteral("IngredientNo"), key, 0, true);
    d.add(QStringLiteral("I_RecipeBaseNo"), FieldType::ftInteger);
    d.add(QStringLiteral("I_Lingvo"), FieldType::ftString, 2);
    d.add(QStringLiteral("I_LineNo"), FieldType::ftInteger, 0, true);
    // The size is 2048 in both forms; unlike the recipe title, only the type changes for the
    // narrow servers.
    d.add(QStringLiteral("I_Text"), wide, 2048);
}

void addPublication(dac::FieldDefs& d, FieldType key) {
    const FieldType s = FieldType::ftString;
    d.add(QStringLiteral("PUB_Title"), s, 1024, true);
    d.add(QStringLiteral("PUB_Authors"), FieldType::ftMemo, 35);
    d.add(QStringLiteral("PUB_Editors"), s, 150);
    d.add(QStringLiteral("PUB_Description"), FieldType::ftMemo, 64);
    d.add(QStringLiteral("PUB_Publisher"), s, 64);
    d.add(QStringLiteral("PUB_SponsoringOrg"), s, 30);
    d.add(QStringLiteral("PUB_PublicationDate"), FieldType::ftDate);
    d.add(QStringLiteral("PUB_JournalName"), s, 256);
    d.add(QStringLiteral("PUB_JournalVolume"), s, 64);
    d.add(QStringLiteral("PUB_JournalIssue"), s, 80);
    d.add(QStringLiteral("PUB_PageRangeOrELocation"), s, 64);
    d.add(QStringLiteral("PUB_ISSN"), s, 10);
    d.add(QStringLiteral("PUB_DOI"), s, 256);
    d.add(QStringLiteral("PUB_NSF_PAR_ID"), FieldType::ftInteger);
    d.add(QStringLiteral("PUB_Award_IDS"), s, 256);
    d.add(QStringLiteral("PUB_Subjects"), s, 128);
    d.add(QStringLiteral("PUB_Year"), FieldType::ftInteger);
    d.add(QStringLiteral("PUB_Size"), s, 64);
    d.add(QStringLiteral("PUB_Format"), s, 12);
    d.add(QStringLiteral("PUB_Version"), s, 12);
    d.add(QStringLiteral("PUB_ResourceType"), s, 12);
    // The key comes last here, whereas the other tables open with it. Code that takes the first
    // field as the key would get PUB_Title.
    d.add(QStringLiteral("PublicationNo"), key);
}

}  // namespace

void SharedFieldDefs(dac::FieldDefs& defs, TDatabaseServerType serverType, TDatabaseContentType kind,
                     bool autoIncKey) {
    // With autoIncKey false the key is a plain integer, so rows have to supply their own numbers.
    const FieldType key = autoIncKey ? FieldType::ftAutoInc : FieldType::ftInteger;
    // Two older Oracle versions get the multilingual columns as single-byte text.
    const bool narrow =
        serverType == TDatabaseServerType::dstORA_11 || serverType == TDatabaseServerType::dstORA_18;
    // Passed to the city, category and ingredient tables; addRecipeText gets the flag itself.
    const FieldType wide = narrow ? FieldType::ftString : FieldType::ftWideString;
    switch (kind) {
        // A known kind without fixed columns: it returns with the list untouched and does not
        // count as the error below.
        case dct::dctCustom:
            return;
        case dct::dctParts:
            addParts(defs, key);
            return;
        case dct::dctRailAccident:
            addRailAccident(defs, key);
            // Logs the total held by the list, which is 69 only if it was empty on entry.
            CSSend(QStringLiteral("DS.FieldCount"), CSIntText(defs.count()));
            return;
        case dct::dctCityW:
            addCity(defs, key, wide);
            return;
        case dct::dctContentsFoodb:
            addContents(defs, key);
            return;
        case dct::dctRecipeBase:
            addRecipeBase(defs, key);
            return;
        case dct::dctRecipeText:
            addRecipeText(defs, key, narrow);
            return;
        case dct::dctCategory:
            addCategory(defs, key, wide);
            return;
        case dct::dctIngredient:
            addIngredient(defs, key, wide);
            return;
        case dct::dctPublication:
            addPublication(defs, key);
            return;
        // With a default branch, compilers do not normally warn about an enumerator that has no
        // case, so a newly added kind shows up only at run time, through the message below.
        default:
            break;
    }
    // Every case above returns, so only a kind without a case gets here. The list is left as it
    // came in and the caller gets no return value to tell it so.
    CSProgrammerError(QStringLiteral("TO-DO: add FireDAC FieldDefs for ") + TableContentTypeName(kind));
}
