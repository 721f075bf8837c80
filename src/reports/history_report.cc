// HSTRPT: the maintenance history printed, HISTORY by HST_MASTNDX (equipment,
// description, date done), grouped by equipment: a heading line with the equipment's
// number and name, a line per maintenance done, the equipment's total and, at the
// end, the total of all. Laid out and paged as every report (8-line heading, 55
// body lines, the 3-line footing).
#include "domain/records.h"
#include "reports/procedure.h"
#include "reports/reports.h"

namespace talloway {
namespace {

const TotalDef kTotals[] = {{TotalDef::Group, 0, src(HST.COST)}, {TotalDef::Report, 0, src(HST.COST)}};

const std::uint8_t kHeadLines[] = {0, 0, 0, 78, 0, 14, 78, 78};
const BandText kHeadTexts[] = {
    {4, 24, "* * *  MAINTENANCE HISTORY  * * *"},
    {6, 1, "EQPT#     NAME"},
    {7, 3, "NO.  DESCRIPTION           DONE      REFERENCE               COST  PROCESSED"},
    {8, 1, "=", 78},
};
const BandField kHeadFields[] = {v_date(4, 71, 0)};
const BandDef kHeading{BandDef::Heading, kHeadLines, kHeadTexts, kHeadFields};

const std::uint8_t kGroupHeadLines[] = {30};
const BandField kGroupHeadFields[] = {f_text(1, 1, HST.MASTNO), f_text(1, 11, HST.MNAME)};
const BandDef kGroupHeading{BandDef::Body, kGroupHeadLines, {}, kGroupHeadFields};

const std::uint8_t kDetailLines[] = {79};
const BandField kDetailFields[] = {f_text(1, 3, HST.DESCNO),    f_text(1, 8, HST.MDESC),
                                   f_date(1, 30, HST.DAT),      f_text(1, 40, HST.REF),
                                   f_money(1, 56, 12, HST.COST), f_date(1, 70, HST.PROCDAT)};
const BandDef kDetail{BandDef::Body, kDetailLines, {}, kDetailFields};

const std::uint8_t kGroupTotalLines[] = {79, 0};
const BandText kGroupTotalTexts[] = {{1, 28, "* * *  ITEM TOTAL"}};
const BandField kGroupTotalFields[] = {v_money(1, 53, 15, 0)};
const BandDef kGroupTotal{BandDef::Body, kGroupTotalLines, kGroupTotalTexts, kGroupTotalFields};

const std::uint8_t kTotalLines[] = {79};
const BandText kTotalTexts[] = {{1, 28, "* * *  TOTAL COST"}};
const BandField kTotalFields[] = {v_money(1, 52, 16, 0)};
const BandDef kTotal{BandDef::Body, kTotalLines, kTotalTexts, kTotalFields};

const ReportDef kReport{55, &kHeading, &kPageFooting};
const ReportProcedure kHstrpt{
    .report = &kReport, .file = &HISTORY, .key = &HST_MASTNDX, .detail = &kDetail,
    .report_total = &kTotal, .group_heading = &kGroupHeading, .group_total = &kGroupTotal,
    .group_field = HST.MASTNO.data(), .group_width = 7, .totals = kTotals, .heading_date_var = 0};

}  // namespace

void HSTRPT() { run_report(kHstrpt); }

}  // namespace talloway
