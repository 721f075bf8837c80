// PRNTENTRY and REFREPT: the maintenance entries (TRANS) listed in equipment order,
// and their costs by reference with a total per reference.
#include "domain/records.h"
#include "reports/procedure.h"
#include "reports/reports.h"

namespace talloway {
namespace {

// ---- PRNTENTRY: TRANS by TRN_TRNNDX, no groups, total of TRN.COST ----
const std::uint8_t kEntryHeadLines[] = {0, 0, 0, 78, 0, 78, 45, 78};
const BandText kEntryHeadTexts[] = {
    {4, 25, "* * *  MAINTENANCE ENTRIES  * * *"},
    {6, 1, "EQPT#    NAME                  NO.  DESCRIPTION              DATE         COST"},
    {7, 37, "REFERENCE"},
    {8, 1, "=", 78},
};
const BandField kEntryHeadFields[] = {v_date(4, 71, 0)};
const BandDef kEntryHeading{BandDef::Heading, kEntryHeadLines, kEntryHeadTexts, kEntryHeadFields};

// An entry takes two lines: the amount ends at 70 + 10 - 1 = 79 on the first, and the 15-character
// reference ends at 37 + 15 - 1 = 51 on the second.
const std::uint8_t kEntryDetailLines[] = {79, 51};
const BandField kEntryDetailFields[] = {
    f_text(1, 1, TRN.MASTNO), f_text(1, 10, TRN.MNAME), f_text(1, 32, TRN.DESCNO),
    f_text(1, 37, TRN.MDESC), f_date(1, 60, TRN.DAT),   f_money(1, 70, 10, TRN.COST),
    f_text(2, 37, TRN.REF),
};
const BandDef kEntryDetail{BandDef::Body, kEntryDetailLines, {}, kEntryDetailFields};

const std::uint8_t kEntryTotalLines[] = {0, 79};
const BandText kEntryTotalTexts[] = {{2, 45, "* * *  TOTAL"}};
// The last argument is the slot number, which must match the one in kEntryTotals. The 13 columns
// from 67 end at 79, under the 10-wide cost of the detail.
const BandField kEntryTotalFields[] = {v_money(2, 67, 13, 0)};
const BandDef kEntryTotal{BandDef::Body, kEntryTotalLines, kEntryTotalTexts, kEntryTotalFields};

const ReportDef kEntryReport{55, &kEntryHeading, &kPageFooting};
const TotalDef kEntryTotals[] = {{TotalDef::Report, 0, src(TRN.COST)}};

// Without a filter every entry is listed. heading_date_var names the same variable 0 that the
// heading's v_date prints.
const ReportProcedure kPrntentry{
    .report = &kEntryReport, .file = &TRANS, .key = &TRN_TRNNDX, .detail = &kEntryDetail,
    .report_total = &kEntryTotal, .totals = kEntryTotals, .heading_date_var = 0};

// ---- REFREPT: TRANS by TRN_REFNDX, grouped by TRN.REF ----
const std::uint8_t kRefHeadLines[] = {0, 0, 0, 78, 0, 9, 78, 78};
const BandText kRefHeadTexts[] = {
    {4, 25, "* * *  COSTS BY REFERENCE  * * *"},
    {6, 1, "REFERENCE"},
    {7, 3, "DATE      EQPT#    NAME                  DESCRIPTION                   COSTS"},
    {8, 1, "=", 78},
};
const BandField kRefHeadFields[] = {v_date(4, 71, 0)};
const BandDef kRefHeading{BandDef::Heading, kRefHeadLines, kRefHeadTexts, kRefHeadFields};

// The 15 is the width of the reference printed from column 1, the same as group_width in kRefrept;
// the two change together.
const std::uint8_t kRefGroupHeadLines[] = {15};
const BandField kRefGroupHeadFields[] = {f_text(1, 1, TRN.REF)};
const BandDef kRefGroupHeading{BandDef::Body, kRefGroupHeadLines, {}, kRefGroupHeadFields};

const std::uint8_t kRefDetailLines[] = {79};
const BandField kRefDetailFields[] = {
    f_date(1, 3, TRN.DAT),      f_text(1, 13, TRN.MASTNO), f_text(1, 22, TRN.MNAME),
    f_text(1, 44, TRN.DESCNO),  f_text(1, 49, TRN.MDESC),  f_money(1, 70, 10, TRN.COST),
};
const BandDef kRefDetail{BandDef::Body, kRefDetailLines, {}, kRefDetailFields};

// The blank line comes after the group's total here, where the total of PRNTENTRY has it before,
// so the next reference stands apart.
const std::uint8_t kRefGroupTotalLines[] = {79, 0};
const BandText kRefGroupTotalTexts[] = {{1, 44, "* * *  TOTAL"}};
const BandField kRefGroupTotalFields[] = {v_money(1, 68, 12, 0)};
const BandDef kRefGroupTotal{BandDef::Body, kRefGroupTotalLines, kRefGroupTotalTexts,
                             kRefGroupTotalFields};

const std::uint8_t kRefTotalLines[] = {79, 0};
const BandText kRefTotalTexts[] = {{1, 44, "* * *  REPORT TOTAL"}};
const BandField kRefTotalFields[] = {v_money(1, 66, 14, 0)};
const BandDef kRefTotal{BandDef::Body, kRefTotalLines, kRefTotalTexts, kRefTotalFields};

const ReportDef kRefReport{55, &kRefHeading, &kPageFooting};
// Both totals use slot 0 of the same cost. The scope keeps them apart, and each total band prints
// its own scope's slot.
const TotalDef kRefTotals[] = {{TotalDef::Group, 0, src(TRN.COST)},
                               {TotalDef::Report, 0, src(TRN.COST)}};

// The group is told by the 15 bytes at TRN.REF, reached through a pointer into the field itself.
// The key must keep equal references together, or one reference would be totalled in several
// pieces.
const ReportProcedure kRefrept{
    .report = &kRefReport, .file = &TRANS, .key = &TRN_REFNDX, .detail = &kRefDetail,
    .report_total = &kRefTotal, .group_heading = &kRefGroupHeading,
    .group_total = &kRefGroupTotal, .group_field = TRN.REF.data(), .group_width = 15,
    .totals = kRefTotals, .heading_date_var = 0};

}  // namespace

void PRNTENTRY() { run_report(kPrntentry); }
void REFREPT() { run_report(kRefrept); }

}  // namespace talloway
