/*
 * Turns the layer's error numbers into messages and VbErrors, and into the numbers ADO callers
 * see. jet_message looks first in VB's own table, then in the Jet table below, and puts the item
 * into the text. jet_error pairs that text with the number. ado_number maps a DAO number through a
 * short table and otherwise falls back to the provider's generic number.
 */
#include "platform/db/errors.h"

#include <cerrno>
#include <string>

#include "platform/text/vb_error.h"

namespace korvel::db {
namespace {

// One entry of the Jet message table. The table is searched in order and the first entry with a
// matching number is used.
struct Message {
    long number;
    const char* text;  // "|" stands for the file, table or field concerned
};

// Jet's texts for the numbers the layer raises; VB's own numbers take VB's texts.
constexpr Message kMessages[] = {
    {3010, "Table '|' already exists."},
    {3020, "Update or CancelUpdate without AddNew or Edit."},
    {3021, "No current record."},
    {3022,
     "The changes you requested to the table were not successful because they would create "
     "duplicate values in the index, primary key, or relationship."},
    {3024, "Could not find file '|'."},
    {3027, "Cannot update. Database or object is read-only."},
    {3035, "System resource exceeded."},
    {3043, "Disk or network error."},
    {3044, "'|' is not a valid path."},
    {3045, "Could not use '|'; file already in use."},
    {3049,
     "Cannot open database '|'. It may not be a database that your application recognizes, "
     "or the file may be corrupt."},
    {3051,
     "The database engine cannot open the file '|'. It is already opened exclusively by "
     "another user, or you need permission to view its data."},
    {3055, "Not a valid file name."},
    {3061, "Too few parameters. Expected |."},
    {3065, "Cannot execute a select query."},
    {3075, "Syntax error (missing operator) in query expression '|'."},
    {3078,
     "The database engine cannot find the input table or query '|'. Make sure it exists and "
     "that its name is spelled correctly."},
    {3127,
     "The INSERT INTO statement contains the following unknown field name: '|'. Make sure "
     "you have typed the name correctly, and try the operation again."},
    {3134, "Syntax error in statement '|'."},
    {3142, "Characters found after end of SQL statement."},
    {3163,
     "The field is too small to accept the amount of data you attempted to add. Try "
     "inserting or pasting less data."},
    {3191, "Cannot define field more than once."},
    {3204, "Database already exists."},
    {3265, "Item not found in this collection."},
    {3290, "Syntax error in CREATE TABLE statement."},
    {3314,
     "The field '|' cannot contain a Null value because the Required property for this "
     "field is set to True. Enter a value in this field."},
    {3315, "Field '|' cannot be a zero-length string."},
    {3343, "Unrecognized database format '|'."},
    {3349, "Numeric field overflow."},
    {3376, "Table '|' does not exist."},
    {3380, "Field '|' already exists in table."},
    {3420, "Object invalid or no longer set."},
    {3464, "Data type mismatch in criteria expression."},
};

// The provider's numbers through ADO; every other Jet error comes through as E_FAIL.
struct AdoNumber {
    long jet;
    long ado;
};
// Only these two DAO numbers have an ADO number of their own; for example, 3380 (field exists)
// becomes -2147217887.
constexpr AdoNumber kAdoNumbers[] = {
    {kErrFieldExists, kErrAdoColumnExists},
    {kErrTableNotFound, kErrAdoTableNotFound},
};

}  // namespace

std::string jet_message(long number, std::string_view item) {
    // VB's table is checked before the Jet table, so a number known to VB never reaches kMessages,
    // and `item` is ignored for it.
    if (vb_error_known(number)) return vb_error_text(number);  // VB's numbers name no item
    for (const auto& m : kMessages) {
        if (m.number != number) continue;
        std::string out(m.text);
        // Only the first "|" is replaced, and every text here has at most one. For example, 3010
        // with "Clientes" gives "Table 'Clientes' already exists."; an empty item leaves "Table ''
        // already exists."
        std::size_t at = out.find('|');
        if (at != std::string::npos) out.replace(at, 1, item.data(), item.size());
        return out;
    }
    // A number in neither table, such as 9999, gives "Error 9999".
    return "Error " + std::to_string(number);
}

VbError jet_error(long number, std::string_view item) { return VbError(number, jet_message(number, item)); }

long ado_number(long jet_number) {
    for (const auto& a : kAdoNumbers)
        if (a.jet == jet_number) return a.ado;
    // A negative number is taken to be an ADO number already and passes through unchanged. Any
    // other unmapped number, such as 3021, becomes -2147467259.
    return jet_number < 0 ? jet_number : kErrAdoGeneric;
}

}  // namespace korvel::db
