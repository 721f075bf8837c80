// Record seeding (seed.h).
#include "support/seed.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "domain/records.h"

namespace talloway::testing {
namespace {

// Expects the caller to have filled the record buffer of f; key serves only to name the record in
// the failure message.
std::int32_t added(ManagedFile& f, const std::string& key, Refusal refusal) {
  int code = f.add();
  if (code == 0) return f.pointer();
  // With Refusal::Expected every nonzero code is passed over, not just a duplicate key, and the
  // caller sees only the 0.
  if (refusal == Refusal::Fails)
    ADD_FAILURE() << f.decl().name << " refused the record " << key << ": code " << code << " "
                  << error_text_for(code);
  return 0;
}

}  // namespace

std::int32_t add_record(const Equipment& r, Refusal refusal) {
  // Clearing has to come before the fields are set, as it would blank them afterwards. The other
  // overloads keep the same order.
  PLXAST.clear();
  PLX.MASTNO = r.mastno;
  PLX.LOCATION = r.location;
  PLX.NAME = r.name;
  PLX.SERNO = r.serno;
  PLX.PURDAT = r.purdat;
  PLX.PURFM = r.purfm;
  PLX.COST = r.cost;
  PLX.DEPR = r.depr;
  PLX.OTHER = r.other;
  return added(PLXAST, r.mastno, refusal);
}

std::int32_t add_record(const Schedule& r, Refusal refusal) {
  PLXAINT.clear();
  MNT.MASTNO = r.mastno;
  MNT.DESCNO = r.descno;
  MNT.NAME = r.name;
  MNT.MDESC = r.mdesc;
  // The field holds 16 bits: an interval above 32767 wraps, so 40000 would be stored as -25536.
  MNT.DYINTERVL = static_cast<std::int16_t>(r.interval);
  MNT.LAST = r.last;
  MNT.NEXT = r.next;
  MNT.LASCOST = r.lascost;
  MNT.PERIOD = r.period;
  MNT.COSTODAT = r.costodat;
  return added(PLXAINT, r.mastno + "/" + r.descno, refusal);
}

std::int32_t add_record(const Entry& r, Refusal refusal) {
  TRANS.clear();
  TRN.MASTNO = r.mastno;
  TRN.MNAME = r.mname;
  TRN.DESCNO = r.descno;
  TRN.MDESC = r.mdesc;
  TRN.DAT = r.dat;
  TRN.REF = r.ref;
  TRN.COST = r.cost;
  // The label for mastno M1, descno D2 and ref R7 reads "M1/D2 R7".
  return added(TRANS, r.mastno + "/" + r.descno + " " + r.ref, refusal);
}

std::int32_t add_record(const Description& r, Refusal refusal) {
  DESCFIL.clear();
  DSC.DESCNO = r.descno;
  DSC.DSCDESC = r.text;
  return added(DESCFIL, r.descno, refusal);
}

std::int32_t add_record(const Location& r, Refusal refusal) {
  LOCATES.clear();
  LOC.LOCATE = r.locate;
  return added(LOCATES, r.locate, refusal);
}

std::int32_t add_record(const History& r, Refusal refusal) {
  // Takes the same fields as an Entry plus procdat, but fills HST, the buffer of HISTORY, and
  // leaves TRANS alone.
  HISTORY.clear();
  HST.MASTNO = r.mastno;
  HST.MNAME = r.mname;
  HST.DESCNO = r.descno;
  HST.MDESC = r.mdesc;
  HST.DAT = r.dat;
  HST.REF = r.ref;
  HST.COST = r.cost;
  HST.PROCDAT = r.procdat;
  return added(HISTORY, r.mastno + " " + r.descno, refusal);
}

}  // namespace talloway::testing
