// The six files of the system, their record buffers and their keys. Each file has
// exactly one record buffer, shared by the whole program: PLX for PLXAST, MNT for
// PLXAINT, TRN for TRANS, DSC for DESCFIL, LOC for LOCATES, HST for HISTORY. Field
// members carry the files' own names (PLX.MASTNO is the field MASTNO of prefix PLX).
// Stored layouts (offsets, widths, record widths 126, 84, 77, 23, 10, 81) are in the
// declarations. HISTORY only grows: processing entries adds one record per entry it
// posts, in the same step as the schedule's PUT and the entry's DELETE.
#pragma once
#include <cstdint>

#include "files/declaration.h"
#include "files/file_engine.h"
#include "base/text.h"

namespace talloway {

struct PlxRecord {              // PLXAST, the equipment master
  Str<7> MASTNO;
  Str<10> LOCATION;
  Str<20> NAME;
  Str<15> SERNO;
  Str<8> PURDAT;                // date text, mm/dd/yy
  Str<20> PURFM;
  double COST = 0;
  double DEPR = 0;
  Str<30> OTHER;
};

struct MntRecord {              // PLXAINT, the maintenance schedules
  Str<7> MASTNO;
  Str<3> DESCNO;
  Str<20> NAME;
  Str<20> MDESC;
  std::int16_t DYINTERVL = 0;
  std::int32_t LAST = 0;        // day number
  std::int32_t NEXT = 0;        // day number
  double LASCOST = 0;
  double PERIOD = 0;
  double COSTODAT = 0;
};

struct TrnRecord {              // TRANS, the maintenance entries
  Str<7> MASTNO;
  Str<20> MNAME;
  Str<3> DESCNO;
  Str<20> MDESC;
  std::int32_t DAT = 0;         // day number
  Str<15> REF;
  double COST = 0;
};

struct DscRecord {              // DESCFIL, the maintenance descriptions
  Str<20> DSCDESC;
  Str<3> DESCNO;
};

struct LocRecord {              // LOCATES, the locations
  Str<10> LOCATE;
};

struct HstRecord {              // HISTORY, the maintenance done: one record per posted entry
  Str<7> MASTNO;
  Str<20> MNAME;
  Str<3> DESCNO;
  Str<20> MDESC;
  std::int32_t DAT = 0;         // day number: the date the maintenance was done
  Str<15> REF;
  double COST = 0;
  std::int32_t PROCDAT = 0;     // day number: the date the entry was processed
};

extern PlxRecord PLX;
extern MntRecord MNT;
extern TrnRecord TRN;
extern DscRecord DSC;
extern LocRecord LOC;
extern HstRecord HST;

extern const FileDecl PLXAST_DECL, PLXAINT_DECL, TRANS_DECL, DESCFIL_DECL, LOCATES_DECL,
    HISTORY_DECL;

extern ManagedFile PLXAST;
extern ManagedFile PLXAINT;
extern ManagedFile TRANS;
extern ManagedFile DESCFIL;
extern ManagedFile LOCATES;
extern ManagedFile HISTORY;

extern const Key PLX_MNTNDX;   // PLX:MASTNO, unique
extern const Key PLX_LOCNDX;   // PLX:LOCATION + PLX:MASTNO, unique
extern const Key MNT_MASTNDX;  // MNT:MASTNO + MNT:DESCNO, unique
extern const Key MNT_TYPNDX;   // MNT:DESCNO + MNT:MASTNO, unique
extern const Key TRN_TRNNDX;   // TRN:MASTNO + TRN:DESCNO, duplicates allowed
extern const Key TRN_REFNDX;   // TRN:REF, duplicates allowed
extern const Key DSC_DSCRNDX;  // DSC:DESCNO, unique
extern const Key LOC_LOCNDX;   // LOC:LOCATE, unique
extern const Key HST_MASTNDX;  // HST:MASTNO + HST:DESCNO + HST:DAT, duplicates allowed
extern const Key HST_DATNDX;   // HST:DAT, duplicates allowed
extern const Key HST_EQDATNDX; // HST:MASTNO + HST:DAT, duplicates allowed (one equipment's
                               // history by date, read backwards for newest first)

// The six files in the order start-up opens them.
extern ManagedFile* const ALL_FILES[6];

// Blanks all six record buffers (between in-process sessions).
void clear_all_buffers();

}  // namespace talloway
