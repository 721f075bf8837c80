// The procedures of the program shell: start-up, the title screen and the three
// menus. Each opens its own window (constant screen definition in its file) and
// closes it by returning.
#pragma once

namespace talloway {

void G_OPENFILES();  // open the six files: create a missing one, rebuild missing keys
void TITLE();        // the title screen, once over the main menu; DUEDATE := today
void MAIN_MENU();    // the main menu; its return ends the program
void TRANSENTRY();   // the maintenance entries menu
void RPTMENU();      // the reports menu

}  // namespace talloway
