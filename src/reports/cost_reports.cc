// The cost reports of the maintenance schedules (PLXAINT): PRMNTCOS and TYPERPT in
// detail (a line per schedule, a total per equipment or per type), PRSUMCOS and
// SUMTYPRPT in summary. A summary prints one line per group out of three bands: the
// group heading writes the number and name and returns the carriage (0 lines), each
// schedule writes only a carriage return, and the group total writes the total
// further right on the same paper line and advances it; the printer overstrikes.
#include "domain/records.h"
#include "reports/procedure.h"
#include "reports/reports.h"

namespace talloway {
namespace {

// Defines four cost reports as constant tables and passes each to run_report; there is no report
// logic of its own here. The field tables hold addresses inside the MNT record, not values, so a
// band shows whatever record is in MNT when it is filled. MNT.COSTODAT feeds both a group total
// and a report total. Both are number 0 because variables are numbered within one band, and the
// two totals print in separate bands; the heading's date is number 0 of the heading band for the
// same reason.
const TotalDef kCostTotals[] = {{TotalDef::Group, 0, src(MNT.COSTODAT)},
                                {TotalDef::Report, 0, src(MNT.COSTODAT)}};

// ---- PRMNTCOS: by MNT_MASTNDX, grouped by MNT.MASTNO ----
const std::uint8_t kEqHeadLines[] = {0, 0, 0, 78, 0, 14, 78, 78};
const BandText kEqHeadTexts[] = {
    {4, 22, "* * *  MAINTENANCE COSTS TO DATE  * * *"},
    {6, 1, "EQPT#     NAME"},
    {7, 11, "DESCRIPTION                          LAST-COST          COST-TO-DATE"},
    {8, 1, "=", 78},
};
// A date takes 8 columns, so it fills 71 to 78 and ends exactly where the 78-column title line
// does; placed further right it would be cut.
const BandField kEqHeadFields[] = {v_date(4, 71, 0)};
// BandDef keeps spans over these arrays, not copies, so they must live as long as the definition.
// Eight line entries give two lines of column headings above the rule, and the template advances 3
// + 2 + 2 + 1 = 8 lines.
const BandDef kEqHeading{BandDef::Heading, kEqHeadLines, kEqHeadTexts, kEqHeadFields};

// The line length also limits the name: starting at column 11 of 30, NAME has 20 columns and
// anything beyond them is cut.
const std::uint8_t kEqGroupHeadLines[] = {30};
const BandField kEqGroupHeadFields[] = {f_text(1, 1, MNT.MASTNO), f_text(1, 11, MNT.NAME)};
const BandDef kEqGroupHeading{BandDef::Body, kEqGroupHeadLines, {}, kEqGroupHeadFields};

const std::uint8_t kEqDetailLines[] = {79};
// The cost to date occupies columns 65 to 79 (65 + 15 - 1), the full end of the line. The total
// bands below end on column 79 too, which keeps the amounts in one column.
const BandField kEqDetailFields[] = {f_text(1, 13, MNT.MDESC), f_money(1, 48, 10, MNT.LASCOST),
                                     f_money(1, 65, 15, MNT.COSTODAT)};
const BandDef kEqDetail{BandDef::Body, kEqDetailLines, {}, kEqDetailFields};

// The trailing 0 is a blank line after the total: the template ends CR LF, LF, CR and so counts
// two lines, separating this group from the next.
const std::uint8_t kEqGroupTotalLines[] = {79, 0};
const BandText kEqGroupTotalTexts[] = {{1, 28, "* * *  ITEM TOTAL"}};
const BandField kEqGroupTotalFields[] = {v_money(1, 65, 15, 0)};
const BandDef kEqGroupTotal{BandDef::Body, kEqGroupTotalLines, kEqGroupTotalTexts,
                            kEqGroupTotalFields};

const std::uint8_t kEqTotalLines[] = {79};
const BandText kEqTotalTexts[] = {{1, 28, "* * *  TOTAL COST"}};
// One column wider than the group total and starting one column earlier, so the larger sum gets an
// extra position while the right edge stays at 79.
const BandField kEqTotalFields[] = {v_money(1, 64, 16, 0)};
const BandDef kEqTotal{BandDef::Body, kEqTotalLines, kEqTotalTexts, kEqTotalFields};

const ReportDef kEqReport{55, &kEqHeading, &kPageFooting};
// The key, the group field and the group heading all go by MASTNO. They have to change together,
// because a group can only be totalled once if its records arrive one after another.
const ReportProcedure kPrmntcos{
    .report = &kEqReport, .file = &PLXAINT, .key = &MNT_MASTNDX, .detail = &kEqDetail,
    .report_total = &kEqTotal, .group_heading = &kEqGroupHeading,
    .group_total = &kEqGroupTotal, .group_field = MNT.MASTNO.data(), .group_width = 7,
    .totals = kCostTotals, .heading_date_var = 0};

// ---- TYPERPT: by MNT_TYPNDX, grouped by MNT.DESCNO ----
const std::uint8_t kTyHeadLines[] = {0, 0, 0, 78, 0, 18, 78, 78};
const BandText kTyHeadTexts[] = {
    {4, 22, "* * *  MAINTENANCE COSTS BY TYPE  * * *"},
    {6, 3, "NO.  DESCRIPTION"},
    {7, 21, "EQPT#     NAME                                       COSTS"},
    {8, 3, "=", 76},
};
const BandField kTyHeadFields[] = {v_date(4, 71, 0)};
const BandDef kTyHeading{BandDef::Heading, kTyHeadLines, kTyHeadTexts, kTyHeadFields};

const std::uint8_t kTyGroupHeadLines[] = {27};
const BandField kTyGroupHeadFields[] = {f_text(1, 3, MNT.DESCNO), f_text(1, 8, MNT.MDESC)};
// A Body band, unlike the summaries' group headings: it ends with a line feed, so the schedules
// start on the line below it.
const BandDef kTyGroupHeading{BandDef::Body, kTyGroupHeadLines, {}, kTyGroupHeadFields};

const std::uint8_t kTyDetailLines[] = {79};
const BandField kTyDetailFields[] = {f_text(1, 21, MNT.MASTNO), f_text(1, 31, MNT.NAME),
                                     f_money(1, 65, 15, MNT.COSTODAT)};
const BandDef kTyDetail{BandDef::Body, kTyDetailLines, {}, kTyDetailFields};

const std::uint8_t kTyGroupTotalLines[] = {79, 0};
const BandText kTyGroupTotalTexts[] = {{1, 44, "* * *  TOTAL"}};
const BandField kTyGroupTotalFields[] = {v_money(1, 65, 15, 0)};
const BandDef kTyGroupTotal{BandDef::Body, kTyGroupTotalLines, kTyGroupTotalTexts,
                            kTyGroupTotalFields};

const std::uint8_t kTyTotalLines[] = {79};
const BandText kTyTotalTexts[] = {{1, 44, "* * *  TOTAL COST"}};
// As wide as the group total, so the report's sum has no extra position. A sum too large for the
// picture prints as "*", but the variable keeps its value.
const BandField kTyTotalFields[] = {v_money(1, 65, 15, 0)};
const BandDef kTyTotal{BandDef::Body, kTyTotalLines, kTyTotalTexts, kTyTotalFields};

const ReportDef kTyReport{55, &kTyHeading, &kPageFooting};
const ReportProcedure kTyperpt{
    .report = &kTyReport, .file = &PLXAINT, .key = &MNT_TYPNDX, .detail = &kTyDetail,
    .report_total = &kTyTotal, .group_heading = &kTyGroupHeading,
    .group_total = &kTyGroupTotal, .group_field = MNT.DESCNO.data(), .group_width = 3,
    .totals = kCostTotals, .heading_date_var = 0};

// The summaries' detail band: a carriage return and nothing else.
const BandDef kSummaryDetail{BandDef::ZeroLine, {}, {}, {}};

// ---- PRSUMCOS: by MNT_MASTNDX, one line per equipment ----
const std::uint8_t kSeHeadLines[] = {0, 0, 0, 74, 0, 74, 74};
const BandText kSeHeadTexts[] = {
    {4, 28, "* * *  SUMMARY COSTS  * * *"},
    {6, 6, "EQPT#    NAME                                            COST TO DATE"},
    {7, 6, "=", 69},
};
const BandField kSeHeadFields[] = {v_date(4, 67, 0)};
const BandDef kSeHeading{BandDef::Heading, kSeHeadLines, kSeHeadTexts, kSeHeadFields};

// Text ends at column 34 and the total's amount begins at 62, so the two never strike the same
// columns. Widening this line past 61 would print the name under the amount.
const std::uint8_t kSeGroupHeadLines[] = {34};
const BandField kSeGroupHeadFields[] = {f_text(1, 6, MNT.MASTNO), f_text(1, 15, MNT.NAME)};
// ZeroLine ends in a bare CR with no line feed. As a Body band it would push the total onto the
// next paper line.
const BandDef kSeGroupHeading{BandDef::ZeroLine, kSeGroupHeadLines, {}, kSeGroupHeadFields};

// Columns 1 to 61 are sent as blanks, which leave the number and name already on the paper
// untouched.
const std::uint8_t kSeGroupTotalLines[] = {75};
const BandField kSeGroupTotalFields[] = {v_money(1, 62, 14, 0)};
const BandDef kSeGroupTotal{BandDef::Body, kSeGroupTotalLines, {}, kSeGroupTotalFields};

const std::uint8_t kSeTotalLines[] = {0, 75};
const BandText kSeTotalTexts[] = {{2, 35, "* * *  TOTAL COSTS"}};
const BandField kSeTotalFields[] = {v_money(2, 61, 15, 0)};
const BandDef kSeTotal{BandDef::Body, kSeTotalLines, kSeTotalTexts, kSeTotalFields};

const ReportDef kSeReport{56, &kSeHeading, &kPageFooting};
// A group of three schedules sends 34 columns and CR, three bare CRs, then 75 columns and CR LF
// CR: one line of paper, however many schedules there are.
const ReportProcedure kPrsumcos{
    .report = &kSeReport, .file = &PLXAINT, .key = &MNT_MASTNDX, .detail = &kSummaryDetail,
    .report_total = &kSeTotal, .group_heading = &kSeGroupHeading,
    .group_total = &kSeGroupTotal, .group_field = MNT.MASTNO.data(), .group_width = 7,
    .totals = kCostTotals, .heading_date_var = 0};

// ---- SUMTYPRPT: by MNT_TYPNDX, one line per type ----
const std::uint8_t kStHeadLines[] = {0, 0, 0, 72, 0, 72, 72};
const BandText kStHeadTexts[] = {
    {4, 23, "* * *  SUMMARY COSTS BY TYPE  * * *"},
    {6, 8, "NO.   DESCRIPTION                                          TOTALS"},
    {7, 8, "=", 65},
};
const BandField kStHeadFields[] = {v_date(4, 65, 0)};
const BandDef kStHeading{BandDef::Heading, kStHeadLines, kStHeadTexts, kStHeadFields};

// MDESC starts at column 14 of 33 and so gets 20 columns, well short of the amount at column 60.
const std::uint8_t kStGroupHeadLines[] = {33};
const BandField kStGroupHeadFields[] = {f_text(1, 8, MNT.DESCNO), f_text(1, 14, MNT.MDESC)};
const BandDef kStGroupHeading{BandDef::ZeroLine, kStGroupHeadLines, {}, kStGroupHeadFields};

const std::uint8_t kStGroupTotalLines[] = {73};
const BandField kStGroupTotalFields[] = {v_money(1, 60, 14, 0)};
const BandDef kStGroupTotal{BandDef::Body, kStGroupTotalLines, {}, kStGroupTotalFields};

const std::uint8_t kStTotalLines[] = {0, 73};
const BandText kStTotalTexts[] = {{2, 33, "* * *  TOTAL COST"}};
// Columns 59 to 73, against 60 to 73 in the group total: one position more, with the same right
// edge.
const BandField kStTotalFields[] = {v_money(2, 59, 15, 0)};
const BandDef kStTotal{BandDef::Body, kStTotalLines, kStTotalTexts, kStTotalFields};

const ReportDef kStReport{56, &kStHeading, &kPageFooting};
// Differs from the equipment summary in its key and group field, here the 3 characters of DESCNO,
// and in its columns; the detail band and the totals are shared.
const ReportProcedure kSumtyprpt{
    .report = &kStReport, .file = &PLXAINT, .key = &MNT_TYPNDX, .detail = &kSummaryDetail,
    .report_total = &kStTotal, .group_heading = &kStGroupHeading,
    .group_total = &kStGroupTotal, .group_field = MNT.DESCNO.data(), .group_width = 3,
    .totals = kCostTotals, .heading_date_var = 0};

}  // namespace

void PRMNTCOS() { run_report(kPrmntcos); }
void PRSUMCOS() { run_report(kPrsumcos); }
void TYPERPT() { run_report(kTyperpt); }
void SUMTYPRPT() { run_report(kSumtyprpt); }

}  // namespace talloway
