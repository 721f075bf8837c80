// The inventory reports of the equipment master (PLXAST): LSTMAST, the listing in
// number order; PRMASLOC, the equipment at each location; PRVALRPT, cost,
// depreciation and current value (cost less depreciation) by location.
#include "domain/records.h"
#include "reports/procedure.h"
#include "reports/reports.h"

namespace talloway {
namespace {

// A band of 0 lines that prints nothing but a carriage return.
const BandDef kBareCr{BandDef::ZeroLine, {}, {}, {}};

// ---- LSTMAST: by PLX_MNTNDX, totals of PLX.DEPR and PLX.COST ----
const std::uint8_t kLsHeadLines[] = {0, 0, 0, 78, 0, 78, 78, 78};
const BandText kLsHeadTexts[] = {
    {4, 25, "* * *  EQUIPMENT LISTING  * * *"},
    {6, 1, "NUMBER    NAME                  SERIAL NO.        DEPRECIATION            COST"},
    {7, 1, "PUR-DATE  FROM                  OTHER                                 LOCATION"},
    {8, 1, "=", 78},
};
const BandField kLsHeadFields[] = {v_date(4, 71, 0)};
const BandDef kLsHeading{BandDef::Heading, kLsHeadLines, kLsHeadTexts, kLsHeadFields};

const std::uint8_t kLsDetailLines[] = {79, 78, 0};
// The third line of the band is blank and parts the records, so each takes 3 of the 55 body lines.
const BandField kLsDetailFields[] = {
    f_text(1, 1, PLX.MASTNO),  f_text(1, 11, PLX.NAME),     f_text(1, 33, PLX.SERNO),
    f_money(1, 52, 12, PLX.DEPR), f_money(1, 68, 12, PLX.COST),
    // The purchase date is kept as its printed text.
    f_text(2, 1, PLX.PURDAT),  f_text(2, 11, PLX.PURFM),    f_text(2, 33, PLX.OTHER),
    f_text(2, 69, PLX.LOCATION),
};
const BandDef kLsDetail{BandDef::Body, kLsDetailLines, {}, kLsDetailFields};

const std::uint8_t kLsTotalLines[] = {0, 79};
const BandText kLsTotalTexts[] = {{2, 33, "* * *  TOTALS"}};
// Slot 0 is depreciation and slot 1 cost, in the order of the columns. The right edges meet those
// of the detail: 49 + 15 - 1 = 63 = 52 + 12 - 1, and 65 + 15 - 1 = 79 = 68 + 12 - 1.
const BandField kLsTotalFields[] = {v_money(2, 49, 15, 0), v_money(2, 65, 15, 1)};
const BandDef kLsTotal{BandDef::Body, kLsTotalLines, kLsTotalTexts, kLsTotalFields};

const ReportDef kLsReport{55, &kLsHeading, &kPageFooting};
const TotalDef kLsTotals[] = {{TotalDef::Report, 0, src(PLX.DEPR)},
                              {TotalDef::Report, 1, src(PLX.COST)}};
const ReportProcedure kLstmast{
    .report = &kLsReport, .file = &PLXAST, .key = &PLX_MNTNDX, .detail = &kLsDetail,
    .report_total = &kLsTotal, .totals = kLsTotals, .heading_date_var = 0};

// ---- PRMASLOC: by PLX_LOCNDX, grouped by PLX.LOCATION, no totals ----
const std::uint8_t kMlHeadLines[] = {0, 0, 0, 58, 0, 79, 54, 79};
const BandText kMlHeadTexts[] = {
    {4, 24, "* * *  EQUIPMENT BY LOCATION  * * *"},
    {6, 1, "LOCATION"},
    {7, 4, "NUMBER   NAME                 SERIAL-NO       OTHER"},
    {8, 1, "=", 79},
};
const BandField kMlHeadFields[] = {v_date(6, 72, 0)};
const BandDef kMlHeading{BandDef::Heading, kMlHeadLines, kMlHeadTexts, kMlHeadFields};

const std::uint8_t kLocGroupHeadLines[] = {10};
// PRVALRPT uses this group heading too, so a change of its layout shows in both reports by
// location.
const BandField kLocGroupHeadFields[] = {f_text(1, 1, PLX.LOCATION)};
const BandDef kLocGroupHeading{BandDef::Body, kLocGroupHeadLines, {}, kLocGroupHeadFields};

const std::uint8_t kMlDetailLines[] = {79};
const BandField kMlDetailFields[] = {f_text(1, 4, PLX.MASTNO), f_text(1, 13, PLX.NAME),
                                     f_text(1, 34, PLX.SERNO), f_text(1, 50, PLX.OTHER)};
const BandDef kMlDetail{BandDef::Body, kMlDetailLines, {}, kMlDetailFields};

const ReportDef kMlReport{55, &kMlHeading, &kPageFooting};
// With no totals to print, the bare carriage return stands in for both the group total and the
// report total, and the totals table is left out.
const ReportProcedure kPrmasloc{
    .report = &kMlReport, .file = &PLXAST, .key = &PLX_LOCNDX, .detail = &kMlDetail,
    .report_total = &kBareCr, .group_heading = &kLocGroupHeading, .group_total = &kBareCr,
    .group_field = PLX.LOCATION.data(), .group_width = 10, .heading_date_var = 0};

// ---- PRVALRPT: by PLX_LOCNDX, grouped by PLX.LOCATION, three totals ----
const std::uint8_t kVlHeadLines[] = {0, 0, 0, 78, 0, 8, 78, 78};
const BandText kVlHeadTexts[] = {
    {4, 23, "* * *  INVENTORY BY LOCATION  * * *"},
    {6, 1, "LOCATION"},
    {7, 3, "NUMBER   NAME                           COST   DEPRECIATION    CURRENT VALUE"},
    {8, 1, "=", 78},
};
const BandField kVlHeadFields[] = {v_date(4, 71, 0)};
const BandDef kVlHeading{BandDef::Heading, kVlHeadLines, kVlHeadTexts, kVlHeadFields};

const std::uint8_t kVlDetailLines[] = {79};
// The current value is no field of the record: it is the band's variable 0, which current_value
// sets. For a cost of 1000 and a depreciation of 400 it prints 600.
const BandField kVlDetailFields[] = {
    f_text(1, 3, PLX.MASTNO),     f_text(1, 12, PLX.NAME), f_money(1, 36, 12, PLX.COST),
    f_money(1, 51, 12, PLX.DEPR), v_money(1, 65, 15, 0),   // the current value
};
const BandDef kVlDetail{BandDef::Body, kVlDetailLines, {}, kVlDetailFields};

const std::uint8_t kVlGroupTotalLines[] = {79, 0};
const BandText kVlGroupTotalTexts[] = {{1, 12, "***  LOCATION TOTALS"}};
// One set of fields serves the location totals and the report totals, so slots 0, 1 and 2 must
// mean cost, depreciation and current value in both scopes. Each sum is wider than its detail
// column but ends in the same place: 34 + 14 - 1 = 47 = 36 + 12 - 1 for cost.
const BandField kVlSums[] = {v_money(1, 34, 14, 0), v_money(1, 49, 14, 1),
                             v_money(1, 65, 15, 2)};
const BandDef kVlGroupTotal{BandDef::Body, kVlGroupTotalLines, kVlGroupTotalTexts, kVlSums};

// Unlike the location total, this band has no blank line after it, since nothing of the report's
// body follows.
const std::uint8_t kVlTotalLines[] = {79};
const BandText kVlTotalTexts[] = {{1, 12, "***  REPORT TOTALS"}};
const BandDef kVlTotal{BandDef::Body, kVlTotalLines, kVlTotalTexts, kVlSums};

const ReportDef kVlReport{55, &kVlHeading, &kPageFooting};
// band_var(0) takes the detail band's variable rather than a record field, so the current value
// has to be computed before a record is added to the totals. Slot 2 then agrees with slot 0 less
// slot 1 in either scope.
const TotalDef kVlTotals[] = {
    {TotalDef::Group, 0, src(PLX.COST)},  {TotalDef::Group, 1, src(PLX.DEPR)},
    {TotalDef::Group, 2, band_var(0)},    {TotalDef::Report, 0, src(PLX.COST)},
    {TotalDef::Report, 1, src(PLX.DEPR)}, {TotalDef::Report, 2, band_var(0)},
};

// The current value, computed as each record is read.
void current_value(Band& detail) { detail.set_var(0, PLX.COST - PLX.DEPR); }

// The key and the group field must go together: grouping looks at the 10 bytes of PLX.LOCATION,
// and reading in another order would print the same location's heading and total more than once.
const ReportProcedure kPrvalrpt{
    .report = &kVlReport, .file = &PLXAST, .key = &PLX_LOCNDX, .detail = &kVlDetail,
    .report_total = &kVlTotal, .group_heading = &kLocGroupHeading,
    .group_total = &kVlGroupTotal, .group_field = PLX.LOCATION.data(), .group_width = 10,
    .totals = kVlTotals, .heading_date_var = 0, .computed = current_value};

}  // namespace

void LSTMAST() { run_report(kLstmast); }
void PRMASLOC() { run_report(kPrmasloc); }
void PRVALRPT() { run_report(kPrvalrpt); }

}  // namespace talloway
