// The six declarations (names, field layouts, keys, attributes), their record
// buffers, the ManagedFile objects bound to them, and the key handles. The stored
// layout of each field is fixed here; buffer_offset ties it to the C++ member.
#include "domain/records.h"

#include <cstddef>

namespace talloway {

// One buffer per file for the whole program: reading a record replaces what the previous read or a
// form left there, so a value needed across a read must be saved first.
PlxRecord PLX;
MntRecord MNT;
TrnRecord TRN;
DscRecord DSC;
LocRecord LOC;
HstRecord HST;

namespace {

using F = FieldType;

// Each row gives the stored offset and width, then the member's place in PlxRecord. Stored fields
// are packed, so each offset is the previous offset plus width: LOCATION at 7 is 10 wide, which
// puts NAME at 17.
constexpr FieldDecl kPlxFields[] = {
    {"MASTNO", F::String, 0, 7, offsetof(PlxRecord, MASTNO)},
    {"LOCATION", F::String, 7, 10, offsetof(PlxRecord, LOCATION)},
    {"NAME", F::String, 17, 20, offsetof(PlxRecord, NAME)},
    {"SERNO", F::String, 37, 15, offsetof(PlxRecord, SERNO)},
    {"PURDAT", F::DateText, 52, 8, offsetof(PlxRecord, PURDAT)},
    {"PURFM", F::String, 60, 20, offsetof(PlxRecord, PURFM)},
    {"COST", F::Real, 80, 8, offsetof(PlxRecord, COST)},
    {"DEPR", F::Real, 88, 8, offsetof(PlxRecord, DEPR)},
    {"OTHER", F::String, 96, 30, offsetof(PlxRecord, OTHER)},
};
// Key components are indexes into the field array, counted from 0, so inserting or reordering
// fields changes the keys. LOCNDX {1, 0} is LOCATION then MASTNO; the second component lets many
// machines share a location although the key is unique.
constexpr KeyDecl kPlxKeys[] = {
    {"MNTNDX", {0}, 1, true},
    {"LOCNDX", {1, 0}, 2, true},
};

// The trailing true marks the Long fields that hold day numbers; DYINTERVL is a plain number and
// goes without it.
constexpr FieldDecl kMntFields[] = {
    {"MASTNO", F::String, 0, 7, offsetof(MntRecord, MASTNO)},
    {"DESCNO", F::String, 7, 3, offsetof(MntRecord, DESCNO)},
    {"NAME", F::String, 10, 20, offsetof(MntRecord, NAME)},
    {"MDESC", F::String, 30, 20, offsetof(MntRecord, MDESC)},
    {"DYINTERVL", F::Short, 50, 2, offsetof(MntRecord, DYINTERVL)},
    {"LAST", F::Long, 52, 4, offsetof(MntRecord, LAST), true},
    {"NEXT", F::Long, 56, 4, offsetof(MntRecord, NEXT), true},
    {"LASCOST", F::Real, 60, 8, offsetof(MntRecord, LASCOST)},
    {"PERIOD", F::Real, 68, 8, offsetof(MntRecord, PERIOD)},
    {"COSTODAT", F::Real, 76, 8, offsetof(MntRecord, COSTODAT)},
};
// The same pair in both orders: MASTNDX keeps one equipment's schedules together, TYPNDX one
// description's. Either way a pair can occur only once.
constexpr KeyDecl kMntKeys[] = {
    {"MASTNDX", {0, 1}, 2, true},
    {"TYPNDX", {1, 0}, 2, true},
};

// REF ends at 54 + 15 = 69, so COST is stored unaligned there; the separate buffer offset lets the
// C++ double keep its own alignment.
constexpr FieldDecl kTrnFields[] = {
    {"MASTNO", F::String, 0, 7, offsetof(TrnRecord, MASTNO)},
    {"MNAME", F::String, 7, 20, offsetof(TrnRecord, MNAME)},
    {"DESCNO", F::String, 27, 3, offsetof(TrnRecord, DESCNO)},
    {"MDESC", F::String, 30, 20, offsetof(TrnRecord, MDESC)},
    {"DAT", F::Long, 50, 4, offsetof(TrnRecord, DAT), true},
    {"REF", F::String, 54, 15, offsetof(TrnRecord, REF)},
    {"COST", F::Real, 69, 8, offsetof(TrnRecord, COST)},
};
// Not unique, so one equipment can have several entries for the same description awaiting
// processing.
constexpr KeyDecl kTrnKeys[] = {
    {"TRNNDX", {0, 2}, 2, false},
    {"REFNDX", {5}, 1, false},
};

constexpr FieldDecl kDscFields[] = {
    {"DSCDESC", F::String, 0, 20, offsetof(DscRecord, DSCDESC)},
    {"DESCNO", F::String, 20, 3, offsetof(DscRecord, DESCNO)},
};
// Component 1 is DESCNO, so the order is by number and two descriptions may carry the same text.
constexpr KeyDecl kDscKeys[] = {
    {"DSCRNDX", {1}, 1, true},
};

constexpr FieldDecl kLocFields[] = {
    {"LOCATE", F::String, 0, 10, offsetof(LocRecord, LOCATE)},
};
constexpr KeyDecl kLocKeys[] = {
    {"LOCNDX", {0}, 1, true},
};

// The history keeps the entry's fields where TRANS keeps them, and the date processed.
constexpr FieldDecl kHstFields[] = {
    {"MASTNO", F::String, 0, 7, offsetof(HstRecord, MASTNO)},
    {"MNAME", F::String, 7, 20, offsetof(HstRecord, MNAME)},
    {"DESCNO", F::String, 27, 3, offsetof(HstRecord, DESCNO)},
    {"MDESC", F::String, 30, 20, offsetof(HstRecord, MDESC)},
    {"DAT", F::Long, 50, 4, offsetof(HstRecord, DAT), true},
    {"REF", F::String, 54, 15, offsetof(HstRecord, REF)},
    {"COST", F::Real, 69, 8, offsetof(HstRecord, COST)},
    {"PROCDAT", F::Long, 77, 4, offsetof(HstRecord, PROCDAT), true},
};
// EQDATNDX puts DAT directly after MASTNO, so one equipment's records are adjacent and in date
// order; in MASTNDX, DESCNO comes between and dates run in order only within one description.
constexpr KeyDecl kHstKeys[] = {
    {"MASTNDX", {0, 2, 4}, 3, false},
    {"DATNDX", {4}, 1, false},
    {"EQDATNDX", {0, 4}, 2, false},
};

}  // namespace

// The width must equal the last field's offset plus its width, here 96 + 30 = 126. It also sets
// the slot size, and DataFile::open ends in a fatal error when an existing file's declaration
// differs.
const FileDecl PLXAST_DECL{"PLXAST", "PLX", 126, kPlxFields, kPlxKeys, true, true};
const FileDecl PLXAINT_DECL{"PLXAINT", "MNT", 84, kMntFields, kMntKeys, true, true};
const FileDecl TRANS_DECL{"TRANS", "TRN", 77, kTrnFields, kTrnKeys, true, true};
const FileDecl DESCFIL_DECL{"DESCFIL", "DSC", 23, kDscFields, kDscKeys, true, true};
const FileDecl LOCATES_DECL{"LOCATES", "LOC", 10, kLocFields, kLocKeys, true, true};
const FileDecl HISTORY_DECL{"HISTORY", "HST", 81, kHstFields, kHstKeys, true, true};

// Defined after the buffers and declarations they are bound to, since objects in one source file
// are initialised from top to bottom.
ManagedFile PLXAST(PLXAST_DECL, &PLX);
ManagedFile PLXAINT(PLXAINT_DECL, &MNT);
ManagedFile TRANS(TRANS_DECL, &TRN);
ManagedFile DESCFIL(DESCFIL_DECL, &DSC);
ManagedFile LOCATES(LOCATES_DECL, &LOC);
ManagedFile HISTORY(HISTORY_DECL, &HST);

// The number is the key's position in its file's key array, so those arrays and these handles must
// change together.
const Key PLX_MNTNDX{&PLXAST, 0};
const Key PLX_LOCNDX{&PLXAST, 1};
const Key MNT_MASTNDX{&PLXAINT, 0};
const Key MNT_TYPNDX{&PLXAINT, 1};
const Key TRN_TRNNDX{&TRANS, 0};
const Key TRN_REFNDX{&TRANS, 1};
const Key DSC_DSCRNDX{&DESCFIL, 0};
const Key LOC_LOCNDX{&LOCATES, 0};
const Key HST_MASTNDX{&HISTORY, 0};
const Key HST_DATNDX{&HISTORY, 1};
const Key HST_EQDATNDX{&HISTORY, 2};

ManagedFile* const ALL_FILES[6] = {&PLXAST, &PLXAINT, &TRANS, &DESCFIL, &LOCATES, &HISTORY};

// Reaches buffers only through ALL_FILES; a file left out of that array would keep its old record
// into the next session.
void clear_all_buffers() {
  for (ManagedFile* f : ALL_FILES) f->clear();
}

}  // namespace talloway
