// UPDDESC: the description form (DESCFIL), the plainest kind of update form: a
// duplicate test on the description number, then the write. Nothing is looked up or
// computed, and nothing that names the description is touched.
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/window_items.h"
#include "forms/form_protocol.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr int kWin = 0x4b;      // light cyan on red
constexpr int kFrame = 0x40;    // black on red
constexpr int kField = 0x4f;    // white on red
constexpr int kMessage = 0x4a;  // light green on red

using R = Rows<38>;

constexpr Item kItems[] = {
    frame_item(1, text_of(R::top), kFrame),
    frame_item(2, text_of(R::inner), kFrame),
    frame_item(3, text_of(R::inner), kFrame),
    frame_item(4, text_of(R::double_separator), kFrame),
    frame_item(5, text_of(R::inner), kFrame),
    frame_item(6, text_of(R::inner), kFrame),
    frame_item(7, text_of(R::bottom), kFrame),
    label(2, 11, "DESCRIPTION RECORD"),
    label(5, 3, "Number:"),
    label(6, 3, "Description:"),
    display_item(3, 5, var(MESSAGE), pic_text(30), kMessage),
    control(3, 35),                                                                  // 1
    entry(5, 17, var(DSC.DESCNO), pic_text(3), kField, F_REQUIRED | F_UPPER | F_LEFT),  // 2
    entry(6, 17, var(DSC.DSCDESC), pic_text(20), kField, F_REQUIRED | F_LEFT),       // 3
    control(6, 37),                                                                  // 4
    confirmation(6, 37, kWin),                                                       // 5
};

constexpr ScreenDef kScreen{7, 38, kWin, 0, kItems};

const DuplicateTest kDuplicates[] = {{2, &DSC_DSCRNDX}};

const FormDef kForm{
    .screen = &kScreen,
    .file = &DESCFIL,
    .last_field = 4,
    .duplicate_tests = kDuplicates,
};

}  // namespace

void UPDDESC() { run_form(kForm); }

}  // namespace talloway
