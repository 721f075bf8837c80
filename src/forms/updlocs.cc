// UPDLOCS: the location form (LOCATES): a duplicate test on the location, then the
// write. The location keeps the letter case typed (its key compares without regard
// to case); nothing that names the location is touched.
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/window_items.h"
#include "forms/form_protocol.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr int kWin = 0x4e;      // yellow on red
constexpr int kFrame = 0x40;    // black on red
constexpr int kField = 0x4f;    // white on red
constexpr int kMessage = 0x4b;  // light cyan on red

using R = Rows<36>;

constexpr Item kItems[] = {
    frame_item(1, text_of(R::top), kFrame),
    frame_item(2, text_of(R::inner), kFrame),
    frame_item(3, text_of(R::inner), kFrame),
    frame_item(4, text_of(R::double_separator), kFrame),
    frame_item(5, text_of(R::inner), kFrame),
    frame_item(6, text_of(R::inner), kFrame),
    frame_item(7, text_of(R::bottom), kFrame),
    label(2, 15, "LOCATIONS"),
    label(5, 7, "Description:"),
    display_item(3, 4, var(MESSAGE), pic_text(30), kMessage),
    control(3, 34),                                                                // 1
    entry(5, 21, var(LOC.LOCATE), pic_text(10), kField, F_REQUIRED | F_LEFT),      // 2
    control(5, 31),                                                                // 3
    confirmation(5, 31, kWin),                                                     // 4
};

constexpr ScreenDef kScreen{7, 36, kWin, 0, kItems};

const DuplicateTest kDuplicates[] = {{2, &LOC_LOCNDX}};

const FormDef kForm{
    .screen = &kScreen,
    .file = &LOCATES,
    .last_field = 3,
    .duplicate_tests = kDuplicates,
};

}  // namespace

void UPDLOCS() { run_form(kForm); }

}  // namespace talloway
