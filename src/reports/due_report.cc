// MANDUE and PRNTMANDUE: the due-date prompt window and the report of the
// maintenance schedules that fall due by DUEDATE, with their projected cost.
#include "domain/due_rules.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "reports/procedure.h"
#include "reports/reports.h"
#include "screen/accept_loop.h"
#include "screen/window_items.h"

namespace talloway {
namespace {

// ---- PRNTMANDUE: PLXAINT by MNT_MASTNDX, schedules due by DUEDATE ----
const std::uint8_t kDueHeadLines[] = {0, 0, 0, 66, 0, 42, 78, 78};
const BandText kDueHeadTexts[] = {
    {4, 14, "* * *  SCHEDULED MAINTENANCE DUE THRU"},
    {4, 62, "* * *"},
    {6, 1, "EQPT#    NAME                  DESCRIPTION"},
    {7, 34, "LAST-DATE     DAYS     DUE-DATE     LAST-COST"},
    {8, 1, "=", 78},
};
const BandField kDueHeadFields[] = {f_date(4, 52, DUEDATE)};
const BandDef kDueHeading{BandDef::Heading, kDueHeadLines, kDueHeadTexts, kDueHeadFields};

const std::uint8_t kDueDetailLines[] = {51, 79, 0};
const BandField kDueDetailFields[] = {
    f_text(1, 1, MNT.MASTNO), f_text(1, 10, MNT.NAME),     f_text(1, 32, MNT.MDESC),
    f_date(2, 34, MNT.LAST),  f_count(2, 48, MNT.DYINTERVL), f_date(2, 57, MNT.NEXT),
    f_money(2, 70, 10, MNT.LASCOST),
};
const BandDef kDueDetail{BandDef::Body, kDueDetailLines, {}, kDueDetailFields};

const std::uint8_t kDueTotalLines[] = {0, 79};
const BandText kDueTotalTexts[] = {{2, 32, "* * *  PROJECTED COST"}};
const BandField kDueTotalFields[] = {v_money(2, 65, 15, 0)};
const BandDef kDueTotal{BandDef::Body, kDueTotalLines, kDueTotalTexts, kDueTotalFields};

const ReportDef kDueReport{55, &kDueHeading, &kPageFooting};
const TotalDef kDueTotals[] = {{TotalDef::Report, 0, src(MNT.LASCOST)}};

// The report prints the schedules the due display finds reading forward.
bool is_due() { return due_forward(MNT.NEXT); }

const ReportProcedure kPrntmandue{
    .report = &kDueReport, .file = &PLXAINT, .key = &MNT_MASTNDX, .detail = &kDueDetail,
    .report_total = &kDueTotal, .totals = kDueTotals, .filter = is_due};

// ---- MANDUE's window: 7 rows by 44 columns, yellow on blue ----
using namespace window_items;
constexpr auto kMandueItems =
    date_prompt_items("MAINTENANCE DUE DATE", 16, var(DUEDATE), 0x1f, 0x10);  // frame black on blue
const ScreenDef kMandueScreen{.rows = 7, .cols = 44, .attr = 0x1e, .flags = 0, .items = kMandueItems.span()};

void print_due_report() {
  ACTION = 2;
  PRNTMANDUE();
}

}  // namespace

void PRNTMANDUE() { run_report(kPrntmandue); }

void MANDUE() { run_prompt({kMandueScreen, print_due_report}); }

}  // namespace talloway
