#pragma once
// Jet's error numbers as the database layer raises them, with their messages, and the numbers
// the Jet OLE DB provider gives for them through ADO.
#include <string>
#include <string_view>

#include "platform/text/vb_error.h"

namespace korvel::db {

// Jet / DAO numbers.
inline constexpr long kErrUpdateWithoutEdit = 3020;  // Update or CancelUpdate without AddNew or Edit
inline constexpr long kErrNoCurrentRecord = 3021;
inline constexpr long kErrDuplicateKey = 3022;
inline constexpr long kErrFileNotFound = 3024;      // could not find file
inline constexpr long kErrReadOnly = 3027;          // database or object is read-only
inline constexpr long kErrInvalidPath = 3044;       // not a valid path
inline constexpr long kErrInvalidFileName = 3055;   // not a valid file name (too long)
inline constexpr long kErrFileInUse = 3045;         // file already in use
inline constexpr long kErrCannotOpen = 3049;        // corrupt or unrecognised file
inline constexpr long kErrCannotOpenFile = 3051;    // cannot open the file (no access)
inline constexpr long kErrTooFewParameters = 3061;  // unknown name in a query
inline constexpr long kErrSyntaxInExpression = 3075;
inline constexpr long kErrTableNotFound = 3078;  // cannot find the input table or query
inline constexpr long kErrTableExists = 3010;
inline constexpr long kErrFieldTooSmall = 3163;  // value too long for the field
inline constexpr long kErrFieldNamedTwice = 3191;
inline constexpr long kErrDatabaseExists = 3204;
inline constexpr long kErrItemNotFound = 3265;        // item not found in this collection
inline constexpr long kErrFieldRequired = 3314;       // Null in a required field
inline constexpr long kErrZeroLength = 3315;          // zero-length text not allowed
inline constexpr long kErrUnrecognizedFormat = 3343;  // prefix not intact: locked or foreign file
inline constexpr long kErrTableMissing = 3376;        // DROP of a table that does not exist
inline constexpr long kErrFieldExists = 3380;         // ADD of a column the table has
inline constexpr long kErrObjectInvalid = 3420;
inline constexpr long kErrSyntaxError = 3134;       // syntax error in an INSERT/other statement
inline constexpr long kErrDiskIo = 3043;            // disk or network error
inline constexpr long kErrDiskFull = 3035;          // system resources exceeded
inline constexpr long kErrDataTypeMismatch = 3464;  // data type mismatch in criteria expression
inline constexpr long kErrFieldNotInTarget = 3127;  // INSERT INTO names an unknown field
// The Jet OLE DB provider's number (through ADO) for a column that the table already has.
inline constexpr long kErrAdoColumnExists = -2147217887;
// The provider's numbers through ADO for an unknown table and for most other Jet errors.
inline constexpr long kErrAdoTableNotFound = -2147217865;
inline constexpr long kErrAdoGeneric = -2147467259;

// VB's file errors (kErrPathNotFound, ...) and vb_error_for_errno are in platform/text/vb_error.h.
using korvel::kErrBadFileName;
using korvel::kErrDeviceIo;
using korvel::kErrDeviceUnavailable;
using korvel::kErrDiskNotReady;
using korvel::kErrPathFileAccess;
using korvel::kErrPathNotFound;
using korvel::kErrPermissionDenied;
using korvel::kErrVbDiskFull;
using korvel::kErrVbFileNotFound;
using korvel::vb_error_for_errno;

// Jet's message for `number`, with each "|" replaced by `item` (a file, table or field name).
// An unknown number gives "Error <number>".
std::string jet_message(long number, std::string_view item = {});
// A VbError with `number` and its Jet message.
VbError jet_error(long number, std::string_view item = {});
// The number the Jet OLE DB provider reports through ADO for a DAO number.
long ado_number(long jet_number);

}  // namespace korvel::db
