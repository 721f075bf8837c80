// The maintenance-due display: the date prompt and the table of the schedules due by
// DUEDATE, with the forward and backward due rules, the automatic add when nothing is
// due, and a change that makes a schedule no longer due.
#include "domain/due_rules.h"
#include "browse/tables.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

// DSPTABDUE (23 by 78) opens from the prompt's last field and is centred at row 2,
// column 2: its list from screen row 6, column 4; equipment numbers at column 5.
constexpr ListView kDue{6, 4, 18, 5, 7};

using Names = std::vector<std::string>;

class Due : public Session {
 protected:
  // Today is 1 March 1990. In equipment order: no next date, 1975, mid-1979, the
  // first day of 1980, yesterday, today, tomorrow.
  void SetUp() override {
    Session::SetUp();
    struct S {
      const char* no;
      std::int32_t next;
    };
    for (S s : {S{"A0", 0}, S{"A1", day(1975, 1, 1)}, S{"A2", day(1979, 6, 1)}, S{"A3", day(1980, 1, 1)},
                S{"B1", day(1990, 2, 28)}, S{"B2", day(1990, 3, 1)}, S{"B3", day(1990, 3, 2)}}) {
      add_equipment(s.no, std::string("EQUIPMENT ") + s.no);
      add_schedule(s.no, "001", "SERVICE", s.next, 30, s.next - 30);
    }
    add_description("001", "SERVICE");
  }
};

TEST_F(Due, ForwardAndBackwardRulesByDueDate) {
  struct Case {
    const char* what;
    std::int32_t duedate;
    Names forward;   // the first page
    Names backward;  // after Ctrl+PgDn
  };
  const Case cases[] = {
      {"today", day(1990, 3, 1), {"A3", "B1", "B2"}, {"A0", "A1", "A2", "A3", "B1", "B2"}},
      {"yesterday", day(1990, 2, 28), {"A3", "B1"}, {"A0", "A1", "A2", "A3", "B1"}},
      {"01/01/79", day(1979, 1, 1), {"A0", "A1", "A3", "B1", "B2", "B3"}, {"A0", "A1"}},
      {"12/31/79", day(1979, 12, 31), {"A0", "A1", "A2", "A3", "B1", "B2", "B3"}, {"A0", "A1", "A2"}},
      {"01/01/80", day(1980, 1, 1), {"A3"}, {"A0", "A1", "A2", "A3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DUEDATE = c.duedate;
    ACTION = 0;
    set_current_position(1, 1, 80);
    con.screens.clear();
    con.type({KEY_ENTER, KEY_CTRL_PGDN, KEY_ESC});
    DSPLDUE();
    ASSERT_EQ(con.keys_left(), 0u);
    ASSERT_EQ(con.screens.size(), 3u);
    EXPECT_EQ(kDue.names(con.screens[1]), c.forward);
    EXPECT_EQ(kDue.bar(con.screens[1]), 1);
    EXPECT_EQ(kDue.names(con.screens[2]), c.backward);
    EXPECT_EQ(kDue.bar(con.screens[2]), static_cast<int>(c.backward.size()));
    EXPECT_EQ(ACTION, 2);
    EXPECT_EQ(DUEDATE, c.duedate);
    EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));  // both windows closed
  }
}

TEST_F(Due, RuleAgreesWithTheCases) {
  DUEDATE = day(1990, 3, 1);
  EXPECT_FALSE(due_forward(0));
  EXPECT_FALSE(due_forward(LOWDATE));
  EXPECT_TRUE(due_forward(LOWDATE + 1));
  EXPECT_TRUE(due_forward(DUEDATE));
  EXPECT_FALSE(due_forward(DUEDATE + 1));
  EXPECT_TRUE(due_backward(0));
  EXPECT_FALSE(due_backward(DUEDATE + 1));
  DUEDATE = LOWDATE;  // on or before the last day of 1979: both sides count
  EXPECT_TRUE(due_forward(0));
  EXPECT_TRUE(due_forward(LOWDATE));
  EXPECT_TRUE(due_forward(LOWDATE + 1));
}

TEST_F(Due, SchedulesBefore1980ShowOnlyReadingBackward) {
  con.type({KEY_ENTER, KEY_PGDN, KEY_UP, KEY_UP, KEY_CTRL_PGUP, KEY_PGUP, KEY_ESC});
  run(DSPLDUE);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 7u);
  EXPECT_EQ(screen_bytes(sh[1], 3, 31, 21), "SCHEDULED MAINTENANCE");
  EXPECT_EQ(screen_bytes(sh[1], 4, 5, 70),
            "EQPT#   NAME                 DESCRIPTION          DAYS   LAST      DUE");
  EXPECT_EQ(kDue.names(sh[1]), (Names{"A3", "B1", "B2"}));
  EXPECT_EQ(kDue.names(sh[2]), (Names{"A3", "B1", "B2"}));  // PgDn: nothing more forward
  EXPECT_EQ(kDue.names(sh[3]), (Names{"A2", "A3", "B1", "B2"}));  // Up on the top row
  EXPECT_EQ(kDue.names(sh[4]), (Names{"A1", "A2", "A3", "B1", "B2"}));
  EXPECT_EQ(kDue.bar(sh[4]), 1);
  EXPECT_EQ(kDue.names(sh[5]), (Names{"A3", "B1", "B2"}));  // Ctrl+PgUp reads forward again
  EXPECT_EQ(kDue.names(sh[6]), (Names{"A0", "A1", "A2", "A3", "B1", "B2"}));  // PgUp
  EXPECT_FALSE(sh[1].cursor_visible);
}

TEST_F(Due, ChangeThatMakesAScheduleNoLongerDue) {
  // B1 (row 2): a new interval of 999 days moves its next date past the due date.
  con.type({KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER, '9', '9', '9', KEY_CTRL_ENTER, KEY_ESC});
  run(DSPLDUE);
  const CellScreen& after = con.screens.back();
  EXPECT_TRUE(screen_has(con.screens[3], "Record will be Changed"));
  EXPECT_EQ(kDue.names(after), (Names{"A0", "A1", "A2", "A3", "B2"}));
  MNT.MASTNO = "B1";
  MNT.DESCNO = "001";
  ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
  EXPECT_EQ(MNT.DYINTERVL, 999);
  EXPECT_EQ(MNT.NEXT, day(1990, 2, 28) - 30 + 999);
}

TEST_F(Due, NothingDueOpensTheAddFormAndAbandoningItLeavesBothWindows) {
  DUEDATE = day(1979, 12, 30);
  PLXAINT.empty();
  add_schedule("B1", "001", "SERVICE", day(1979, 12, 31));  // not due, either way
  ACTION = 0;
  con.type({KEY_ENTER, KEY_ESC});
  run(DSPLDUE);
  ASSERT_EQ(con.screens.size(), 2u);
  EXPECT_TRUE(screen_has(con.screens[1], "Record will be Added"));
  EXPECT_EQ(PLXAINT.record_count(), 1);
  EXPECT_EQ(ACTION, 2);
  EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));
}

TEST_F(Due, EscAndCtrlEscOnThePromptShowNoTable) {
  for (int key : {KEY_ESC, KEY_CTRL_ESC}) {
    SCOPED_TRACE(key);
    ACTION = 0;
    set_current_position(1, 1, 80);
    con.screens.clear();
    con.type(key);
    DSPLDUE();
    ASSERT_EQ(con.keys_left(), 0u);
    ASSERT_EQ(con.screens.size(), 1u);
    // The prompt (7 by 44 at row 2, column 19) shows the date.
    EXPECT_EQ(screen_bytes(con.screens[0], 3, 31, 20), "MAINTENANCE DUE DATE");
    EXPECT_EQ(screen_bytes(con.screens[0], 6, 33, 5), "Date:");
    EXPECT_EQ(screen_bytes(con.screens[0], 6, 40, 8), " 3/01/90");
    EXPECT_EQ(ACTION, 0);
    EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));
  }
}

TEST_F(Due, CtrlEnterOnThePromptGoesStraightToTheTable) {
  con.type({KEY_CTRL_ENTER, KEY_ESC});
  run(DSPLDUE);
  ASSERT_EQ(con.screens.size(), 2u);
  EXPECT_EQ(kDue.names(con.screens[1]), (Names{"A3", "B1", "B2"}));
}


TEST_F(Due, TheDateTypedIsKeptAndEscOnAChangedDateRestoresIt) {
  con.type_text("010179");
  con.type({KEY_ENTER, KEY_ESC});
  run(DSPLDUE);
  EXPECT_EQ(DUEDATE, day(1979, 1, 1));
  EXPECT_EQ(kDue.names(con.screens[7]), (Names{"A0", "A1", "A3", "B1", "B2", "B3"}));

  // The next prompt starts with the date kept; Esc on a changed date brings it back,
  // a second Esc leaves without the table.
  con.screens.clear();
  set_current_position(1, 1, 80);
  con.type_text("1231");
  con.type({KEY_ESC, KEY_ESC});
  run(DSPLDUE);
  ASSERT_EQ(con.screens.size(), 6u);
  EXPECT_EQ(screen_bytes(con.screens[0], 6, 40, 8), " 1/01/79");
  EXPECT_EQ(screen_bytes(con.screens[5], 6, 40, 8), " 1/01/79");
  EXPECT_EQ(DUEDATE, day(1979, 1, 1));
}


TEST_F(Due, InsAndDelThroughTheScheduleForm) {
  add_equipment("B4", "EQUIPMENT B4");
  con.type({KEY_ENTER, KEY_INS});
  con.type_text("B4");
  con.type(KEY_ENTER);
  con.type_text("001");
  con.type(KEY_ENTER);
  con.type_text("1");  // every day, last done 02/27/90: due on 02/28/90
  con.type(KEY_ENTER);
  con.type_text("022790");
  con.type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
  con.type({KEY_CTRL_PGUP, KEY_DEL, KEY_ENTER, KEY_ESC});
  run(DSPLDUE);
  const auto& sh = con.screens;
  ASSERT_GE(sh.size(), 4u);
  const CellScreen& added = sh[sh.size() - 4];
  EXPECT_EQ(kDue.names(added), (Names{"A0", "A1", "A2", "A3", "B1", "B2", "B4"}));
  EXPECT_EQ(kDue.bar(added), 7);
  EXPECT_EQ(kDue.names(sh[sh.size() - 3]), (Names{"A3", "B1", "B2", "B4"}));  // Ctrl+PgUp
  // A3 deleted: fewer than a page follow, so the last page is read backward, where
  // the schedules before 1980 count.
  EXPECT_EQ(kDue.names(sh.back()), (Names{"A0", "A1", "A2", "B1", "B2", "B4"}));
  EXPECT_EQ(kDue.bar(sh.back()), 1);
  EXPECT_EQ(PLXAINT.record_count(), 7);
}

}  // namespace
}  // namespace talloway::browse_test
