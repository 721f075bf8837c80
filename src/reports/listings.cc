// The file listings: MNTLIST (the maintenance schedules with their dates and costs),
// DSCLIST (the descriptions) and PRLOCTN (the locations).
#include "domain/records.h"
#include "reports/procedure.h"
#include "reports/reports.h"

namespace talloway {
namespace {

// Ends the two listings that have no total, DSCLIST and PRLOCTN; MNTLIST has a real total band.
const BandDef kBareCr{BandDef::ZeroLine, {}, {}, {}};

// ---- MNTLIST: PLXAINT by MNT_MASTNDX, total of MNT.COSTODAT ----
const std::uint8_t kMnHeadLines[] = {0, 0, 0, 79, 0, 48, 79, 79};
const BandText kMnHeadTexts[] = {
    {4, 22, "* * *  MAINTENANCE FILE LISTING  * * *"},
    {6, 1, "EQPT#    NAME                  NO.   DESCRIPTION"},
    {7, 25, "DAYS   LAST-DATE  NEXT-DATE   LAST-COST    COST-TO-DATE"},
    {8, 1, "=", 79},
};
const BandField kMnHeadFields[] = {v_date(4, 72, 0)};
const BandDef kMnHeading{BandDef::Heading, kMnHeadLines, kMnHeadTexts, kMnHeadFields};

// A schedule takes three lines. The first ends with the cost to date at 65 + 15 - 1 = 79, the
// second with the last cost at 55 + 10 - 1 = 64, and the third is blank.
const std::uint8_t kMnDetailLines[] = {79, 64, 0};
const BandField kMnDetailFields[] = {
    f_text(1, 1, MNT.MASTNO),        f_text(1, 10, MNT.NAME),  f_text(1, 32, MNT.DESCNO),
    f_text(1, 38, MNT.MDESC),        f_money(1, 65, 15, MNT.COSTODAT),
    f_count(2, 25, MNT.DYINTERVL),   f_date(2, 32, MNT.LAST),  f_date(2, 43, MNT.NEXT),
    f_money(2, 55, 10, MNT.LASCOST),
};
const BandDef kMnDetail{BandDef::Body, kMnDetailLines, {}, kMnDetailFields};

const std::uint8_t kMnTotalLines[] = {0, 79};
const BandText kMnTotalTexts[] = {{2, 38, "* * *  TOTAL COST"}};
// Only the cost to date is totalled, in slot 0. The field is one column wider than the detail's
// and ends in the same column, 79.
const BandField kMnTotalFields[] = {v_money(2, 64, 16, 0)};
const BandDef kMnTotal{BandDef::Body, kMnTotalLines, kMnTotalTexts, kMnTotalFields};

const ReportDef kMnReport{55, &kMnHeading, &kPageFooting};
const TotalDef kMnTotals[] = {{TotalDef::Report, 0, src(MNT.COSTODAT)}};
const ReportProcedure kMntlist{
    .report = &kMnReport, .file = &PLXAINT, .key = &MNT_MASTNDX, .detail = &kMnDetail,
    .report_total = &kMnTotal, .totals = kMnTotals, .heading_date_var = 0};

// ---- DSCLIST: DESCFIL by DSC_DSCRNDX ----
const std::uint8_t kDsHeadLines[] = {0, 0, 0, 55, 0, 79, 79};
const BandText kDsHeadTexts[] = {
    {4, 26, "* * *  DESCRIPTION LIST  * * *"},
    {6, 4, "NO.         DESCRIPTIONS"},
    {7, 2, "=", 78},
};
const BandField kDsHeadFields[] = {v_date(6, 72, 0)};
const BandDef kDsHeading{BandDef::Heading, kDsHeadLines, kDsHeadTexts, kDsHeadFields};

const std::uint8_t kDsDetailLines[] = {35};
const BandField kDsDetailFields[] = {f_text(1, 4, DSC.DESCNO), f_text(1, 16, DSC.DSCDESC)};
const BandDef kDsDetail{BandDef::Body, kDsDetailLines, {}, kDsDetailFields};

// The body is 56 lines because the heading is one shorter: 7 + 56 + 3 of footing gives the same
// 66-line page as 8 + 55 + 3. Adding a heading line means taking one from the body.
const ReportDef kDsReport{56, &kDsHeading, &kPageFooting};
const ReportProcedure kDsclist{
    .report = &kDsReport, .file = &DESCFIL, .key = &DSC_DSCRNDX, .detail = &kDsDetail,
    .report_total = &kBareCr, .heading_date_var = 0};

// ---- PRLOCTN: LOCATES by LOC_LOCNDX ----
const std::uint8_t kLcHeadLines[] = {0, 0, 0, 55, 0, 76, 76};
const BandText kLcHeadTexts[] = {
    {4, 26, "* * *  LOCATION LISTING  * * *"},
    {6, 4, "LOCATIONS"},
    {7, 4, "=", 73},
};
const BandField kLcHeadFields[] = {v_date(6, 69, 0)};
const BandDef kLcHeading{BandDef::Heading, kLcHeadLines, kLcHeadTexts, kLcHeadFields};

// One location to a line: 10 characters from column 4 end at 13.
const std::uint8_t kLcDetailLines[] = {13};
const BandField kLcDetailFields[] = {f_text(1, 4, LOC.LOCATE)};
const BandDef kLcDetail{BandDef::Body, kLcDetailLines, {}, kLcDetailFields};

const ReportDef kLcReport{56, &kLcHeading, &kPageFooting};
// No group, filter or totals: each record of LOCATES gives one detail line, in key order.
const ReportProcedure kPrloctn{
    .report = &kLcReport, .file = &LOCATES, .key = &LOC_LOCNDX, .detail = &kLcDetail,
    .report_total = &kBareCr, .heading_date_var = 0};

}  // namespace

void MNTLIST() { run_report(kMntlist); }
void DSCLIST() { run_report(kDsclist); }
void PRLOCTN() { run_report(kPrloctn); }

}  // namespace talloway
