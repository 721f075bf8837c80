// The browse tables: scrolling tables of one file's records in the order of one key,
// from which records are added, changed and deleted through the file's form, and
// which serve the forms as look-ups (entered with ACTION 4: Enter returns ACTION 0
// with the picked record in the file's record buffer, any other way out ACTION 4).
#pragma once

namespace talloway {

void MASTFIL();     // equipment, PLXAST by PLX_MNTNDX
void MAINTFILE();   // maintenance schedules, PLXAINT by MNT_MASTNDX
void MAINTENTRY();  // maintenance entries, TRANS by TRN_TRNNDX
void DESCRFILE();   // descriptions, DESCFIL by DSC_DSCRNDX
void LOCTABL();     // locations, LOCATES by LOC_LOCNDX
void DSPLDUE();     // due-date prompt, then DSPTABDUE
void DSPTABDUE();   // schedules due by DUEDATE
// The maintenance history of one equipment (its 7-character number as stored),
// HISTORY by HST_EQDATNDX backwards: newest first, read-only. F2 in MASTFIL and
// MAINTFILE opens it for the highlighted row's equipment.
void HISTTABL(const unsigned char* mastno);

// Fills the forms' look-up registry (forms/lookup_tables.h) with these tables. Called
// once at start-up, before any form runs.
void register_lookup_tables();

}  // namespace talloway
