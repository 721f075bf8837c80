// The file manager's error code and error text: every file operation leaves the code
// of its outcome here (0 and an empty text on success). Procedures test them where
// they care. Codes 1 to 72 have texts of their own, and the two damage codes of the
// file manager's checks (80, 81) and the database's refusal of a record changed
// by another user (90); any other non-zero code reads "UNKNOWN ERROR".
#pragma once
#include <string>

namespace talloway {

enum ErrorCode : int {
  kNoError = 0,
  kFileNotFound = 2,         // "FILE NOT FOUND"
  kPathNotFound = 3,         // "PATH NOT FOUND"
  kTooManyOpenFiles = 4,     // "TOO MANY OPEN FILES"
  kAccessDenied = 5,         // "ACCESS DENIED"
  kInsufficientMemory = 8,   // "INSUFFICIENT MEMORY"
  kInvalidDrive = 15,        // "INVALID DRIVE"
  kRecordNotAvailable = 33,  // "RECORD NOT AVAILABLE"
  kRecordNotFound = 35,      // "RECORD NOT FOUND"
  kInvalidDataFile = 36,     // "INVALID DATA FILE"
  kFileNotOpen = 37,         // "FILE NOT OPEN"
  kInvalidKeyFile = 38,      // "INVALID KEY FILE"
  kDuplicateKey = 40,        // "CREATES DUPLICATE KEY"
  kInvalidFilename = 45,     // "INVALID FILENAME"
  kKeyFileMustBeRebuilt = 46,  // "KEY FILE MUST BE REBUILT"
  kInvalidDeclaration = 47,  // "INVALID RECORD DECLARATION"
  kNoCreateAttribute = 54,   // "NO CREATE ATTRIBUTE"
  kFileOpenedReadOnly = 67,  // "FILE OPENED READ-ONLY"
  kDamagedLog = 80,          // "DAMAGED LOG FILE": a committed step of TALLOWAY.WAL cannot be read
  kDamagedRecord = 81,       // "DAMAGED RECORD": a record fails its checksum
  // A record read was changed or deleted by another user since (the database engine;
  // the indexed files are held by one copy of the program at a time).
  kChangedByAnotherUser = 90,  // "CHANGED BY ANOTHER USER"
};

// Code and text of the last file operation.
int error_code();
const std::string& error_text();

// Sets the last error (0 clears it); the text follows from the code.
void set_error(int code);

// The text for any code: "" for 0, the table's text for 1..72, 80, 81 and 90, else
// "UNKNOWN ERROR".
std::string error_text_for(int code);

}  // namespace talloway
