// MANDUE and PRNTMANDUE: the due-date prompt window and the report of the
// maintenance schedules that fall due by DUEDATE, with their projected cost.
#include "domain/due_rules.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "reports/procedure.h"
#include "reports/reports.h"
#include "screen/accept.h"
#include "screen/keys.h"
#include "screen/screen_def.h"
#include "screen/window.h"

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
constexpr std::int16_t kFrame = 0x10;  // black on blue
const Item kMandueItems[] = {
    {.kind = ItemKind::Text, .row = 1, .col = 1, .attr = kFrame, .text = "╔══════════════════════════════════════════╗"},
    {.kind = ItemKind::Text, .row = 2, .col = 1, .attr = kFrame, .text = "║"},
    {.kind = ItemKind::Text, .row = 2, .col = 44, .attr = kFrame, .text = "║"},
    {.kind = ItemKind::Text, .row = 3, .col = 1, .attr = kFrame, .text = "╠══════════════════════════════════════════╣"},
    {.kind = ItemKind::RepeatBegin, .row = 4, .col = 1, .rows = 3, .cols = 1, .step_down = 1,
     .step_across = 1},
    {.kind = ItemKind::Text, .row = 4, .col = 1, .attr = kFrame, .text = "║"},
    {.kind = ItemKind::Text, .row = 4, .col = 44, .attr = kFrame, .text = "║"},
    {.kind = ItemKind::RepeatEnd},
    {.kind = ItemKind::Text, .row = 7, .col = 1, .attr = kFrame, .text = "╚══════════════════════════════════════════╝"},
    {.kind = ItemKind::Text, .row = 2, .col = 13, .text = "MAINTENANCE DUE DATE"},
    {.kind = ItemKind::Text, .row = 5, .col = 16, .text = "Date:"},
    {.kind = ItemKind::NoPicture, .row = 5, .col = 21},
    {.kind = ItemKind::Entry, .row = 5, .col = 23, .attr = 0x1f, .highlight = 0x70,
     .var = var(DUEDATE), .pic = pic_date(), .flags = F_REQUIRED},
    {.kind = ItemKind::NoPicture, .row = 5, .col = 31},
};
const ScreenDef kMandueScreen{.rows = 7, .cols = 44, .attr = 0x1e, .flags = 0, .items = kMandueItems};

}  // namespace

void PRNTMANDUE() { run_report(kPrntmandue); }

void MANDUE() {
  Window window(kMandueScreen);
  hide_cursor();
  display();
  for (;;) {
    clear_alerts();
    alert_key(KEY_CTRL_ENTER);
    alert_key(KEY_CTRL_ESC);
    accept();
    if (key_code() == KEY_CTRL_ESC) return;
    if (key_code() == KEY_CTRL_ENTER) {
      update();
      select(completed_field());
      start_completion_pass();
      continue;
    }
    switch (completed_field()) {
      case 1:
        if (key_code() == KEY_ESC) return;
        break;
      case 3:
        ACTION = 2;
        PRNTMANDUE();
        return;
      default:
        break;
    }
  }
}

}  // namespace talloway
