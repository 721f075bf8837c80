// The printed reports (the twelve of the menus and the history). Each is a procedure without arguments or result that
// reads one file in the order of one key, prints its bands to the printer
// (printer.h) and returns to its caller; Ctrl+Esc stops it between bands.
#pragma once

namespace talloway {

// Maintenance entries (TRANS)
void PRNTENTRY();   // entries in equipment order, TRN_TRNNDX
void REFREPT();     // costs by reference, TRN_REFNDX, grouped by TRN.REF

// Maintenance due
void MANDUE();      // due-date prompt window, then PRNTMANDUE
void PRNTMANDUE();  // schedules due by DUEDATE, MNT_MASTNDX

// Costs (PLXAINT)
void PRMNTCOS();    // detailed costs by equipment
void PRSUMCOS();    // summary costs by equipment
void TYPERPT();     // detailed costs by type (description number)
void SUMTYPRPT();   // summary costs by type

// Inventory (PLXAST)
void LSTMAST();     // equipment listing
void PRMASLOC();    // equipment by location
void PRVALRPT();    // inventory values by location

// File listings
void MNTLIST();     // maintenance schedules
void DSCLIST();     // descriptions
void PRLOCTN();     // locations

// Maintenance history (HISTORY; printed by `talloway report history`, not on a menu)
void HSTRPT();      // grouped by equipment, HST_MASTNDX

}  // namespace talloway
