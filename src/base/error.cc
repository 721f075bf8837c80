// The last file operation's error code and text, and the table of texts for the
// codes 1 to 72. Codes without a text of their own in the table read "UNKNOWN ERROR"
// only above 72; every code in 1..72 has a text.
#include "base/error.h"

#include <array>

namespace talloway {
namespace {

// Keeps the outcome of the latest file operation as a code and its text, shared by the whole
// process. set_error() stores the code and derives the text through error_text_for(), so
// error_code() and error_text() only hand back what is stored. error_text_for() leaves that state
// alone and can be asked about a code that never occurred. The table is indexed by the code
// itself, so an entry must stay at the position of its number; with one too few, the last element
// would be a null pointer, which must not be turned into a std::string.
constexpr std::array<const char*, 73> kTexts = {
    "",                               // 0
    "INVALID FUNCTION",               // 1
    "FILE NOT FOUND",                 // 2
    "PATH NOT FOUND",                 // 3
    "TOO MANY OPEN FILES",            // 4
    "ACCESS DENIED",                  // 5
    "INVALID HANDLE",                 // 6
    "MEMORY CONTROL BLOCKS DESTROYED",  // 7
    "INSUFFICIENT MEMORY",            // 8
    "INVALID MEMORY BLOCK ADDRESS",   // 9
    "INVALID ENVIRONMENT",            // 10
    "INVALID FORMAT",                 // 11
    "INVALID ACCESS CODE",            // 12
    "INVALID DATA",                   // 13
    "RESERVED ERROR",                 // 14
    "INVALID DRIVE",                  // 15
    "CANNOT REMOVE CURRENT DIRECTORY",  // 16
    "NOT SAME DEVICE",                // 17
    "NO MORE FILES",                  // 18
    "DISK WRITE PROTECTED",           // 19
    "UNKNOWN UNIT",                   // 20
    "DRIVE NOT READY",                // 21
    "UNKNOWN COMMAND",                // 22
    "DATA ERROR",                     // 23
    "BAD REQUEST STRUCTURE LENGTH",   // 24
    "SEEK ERROR",                     // 25
    "UNKNOWN MEDIA TYPE",             // 26
    "SECTOR NOT FOUND",               // 27
    "PRINTER OUT OF PAPER",           // 28
    "WRITE FAULT",                    // 29
    "READ FAULT",                     // 30
    "GENERAL FAILURE",                // 31
    "SHARING VIOLATION",              // 32
    "RECORD NOT AVAILABLE",           // 33
    "INVALID DISK CHANGE",            // 34
    "RECORD NOT FOUND",               // 35
    "INVALID DATA FILE",              // 36
    "FILE NOT OPEN",                  // 37
    "INVALID KEY FILE",               // 38
    "DISK FULL",                      // 39
    "CREATES DUPLICATE KEY",          // 40
    "RECORD TOO LARGE",               // 41
    "INVALID KEY LENGTH",             // 42
    "RECORD CHANGED BY ANOTHER USER",  // 43
    "FILE ALREADY OPEN",              // 44
    "INVALID FILENAME",               // 45
    "KEY FILE MUST BE REBUILT",       // 46
    "INVALID RECORD DECLARATION",     // 47
    "FILE IS LOCKED",                 // 48
    "RECORD IS HELD",                 // 49
    "OPERATION NOT SUPPORTED",        // 50
    "DEVICE NOT AVAILABLE",           // 51
    "DUPLICATE NAME",                 // 52
    "NAME NOT FOUND",                 // 53
    "NO CREATE ATTRIBUTE",            // 54
    "DEVICE BUSY",                    // 55
    "TOO MANY FILES IN USE",          // 56
    "DEVICE ERROR",                   // 57
    "INCORRECT RESPONSE",             // 58
    "UNEXPECTED ERROR",               // 59
    "INCOMPATIBLE FILE",              // 60
    "PRINT QUEUE FULL",               // 61
    "NO SPACE FOR PRINT FILE",        // 62
    "PRINT FILE DELETED",             // 63
    "NAME DELETED",                   // 64
    "ACCESS NOT ALLOWED",             // 65
    "INCORRECT DEVICE TYPE",          // 66
    "FILE OPENED READ-ONLY",          // 67
    "TOO MANY NAMES",                 // 68
    "SESSION LIMIT EXCEEDED",         // 69
    "OPERATION PAUSED",               // 70
    "REQUEST NOT ACCEPTED",           // 71
    "REDIRECTION PAUSED",             // 72
};

// Starts at 0 with an empty text, the pair that stands for success. set_error() changes the two
// together, and its early return relies on them matching.
int g_code = 0;
std::string g_text;

}  // namespace

int error_code() { return g_code; }
// Returns a reference to the stored string, so a caller that keeps it sees the text change at the
// next set_error() with another code. Copy the text to hold on to it across further file
// operations.
const std::string& error_text() { return g_text; }

// After success, set_error(2) stores 2 and "FILE NOT FOUND", and a second set_error(2) returns at
// once. set_error(99) stores "UNKNOWN ERROR" but keeps 99, so error_code() still tells codes
// without a text apart.
void set_error(int code) {
  if (code == g_code) return;  // the text is that code's already (and nothing is allocated)
  g_code = code;
  if (code == 0) {
    g_text.clear();
  } else {
    g_text = error_text_for(code);
  }
}

std::string error_text_for(int code) {
  if (code == 0) return "";
  // Both bounds are tested before the cast, because a negative int would become a huge std::size_t
  // index. Thus 72 reads the last entry, while -1 and 73 go on to the tests below.
  if (code >= 1 && code <= 72) return kTexts[static_cast<std::size_t>(code)];
  if (code == kDamagedLog) return "DAMAGED LOG FILE";
  if (code == kDamagedRecord) return "DAMAGED RECORD";
  if (code == kChangedByAnotherUser) return "CHANGED BY ANOTHER USER";
  return "UNKNOWN ERROR";
}

}  // namespace talloway
