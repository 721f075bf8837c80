// `talloway history [EQPT [DESCNO]] [--since DATE] [--until DATE] [--csv]`: the
// maintenance history, newest first (date done, then the later posting first), one
// line each or CSV, then the total cost. The records are read backwards through the
// key that starts with what was given, from the last record of the range on:
//   EQPT DESCNO  HST_MASTNDX  (equipment, description, date done)
//   EQPT         HST_EQDATNDX (equipment, date done)
//   nothing      HST_DATNDX   (date done)
// so the records read are the records listed plus one, however long the history is.
// Equipment and description numbers match as the keys do (a-z as A-Z). Exit status
// 0 when something is listed, 1 when nothing is, 2 on an error.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "base/date.h"
#include "base/picture.h"
#include "domain/records.h"
#include "screen/cp437.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"

namespace talloway {

namespace {

template <std::size_t N>
bool same_folded(const Str<N>& a, const Str<N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    auto x = static_cast<unsigned char>(a.bytes[i]), y = static_cast<unsigned char>(b.bytes[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The text of a field as UTF-8, padded to its width.
template <std::size_t N>
std::string shown(const Str<N>& s) {
  return cp437_to_utf8(std::string(s.view()));
}

}  // namespace

int batch_history(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("history", args, {{"--since", true}, {"--until", true}, {"--csv", false}}, 0, 2,
                  parsed))
    return kBatchError;
  std::int32_t since = std::numeric_limits<std::int32_t>::min();
  std::int32_t until = std::numeric_limits<std::int32_t>::max();
  for (const char* opt : {"--since", "--until"}) {
    if (!parsed.has(opt)) continue;
    std::string why;
    std::int32_t day = read_date_option(parsed.options[opt], why);
    if (day == 0) {
      batch_error("history", std::string(opt) + " " + parsed.options[opt] + ": " + why);
      return kBatchError;
    }
    (opt[2] == 's' ? since : until) = day;
  }
  const bool by_eqpt = !parsed.positional.empty();
  const bool by_desc = parsed.positional.size() == 2;
  Str<7> eqpt;
  Str<3> desc;
  if (by_eqpt && parsed.positional[0].size() > 7) {
    batch_error("history", "equipment number '" + parsed.positional[0] + "' is longer than 7 characters");
    return kBatchError;
  }
  if (by_desc && parsed.positional[1].size() > 3) {
    batch_error("history", "description number '" + parsed.positional[1] + "' is longer than 3 characters");
    return kBatchError;
  }
  if (by_eqpt) eqpt = parsed.positional[0];
  if (by_desc) desc = parsed.positional[1];
  if (!open_batch_files("history")) return kBatchError;

  const bool csv = parsed.has("--csv");
  std::string out;
  CsvWriter writer(out);
  if (csv) {
    for (const FieldDecl& f : HISTORY_DECL.fields) writer.field(f.name, false);
    writer.end_record();
  }
  const Key& key = by_desc ? HST_MASTNDX : by_eqpt ? HST_EQDATNDX : HST_DATNDX;
  HISTORY.clear();
  HST.MASTNO = eqpt;
  HST.DESCNO = desc;
  HST.DAT = until;
  HISTORY.set_from_buffer(key, std::numeric_limits<std::int32_t>::max());
  long listed = 0;
  MoneyTotal total;
  // PREVIOUS answers 33 at the start of the key, where BOF would have said so.
  while (HISTORY.previous() == 0) {
    if (by_eqpt && !same_folded(HST.MASTNO, eqpt)) break;
    if (by_desc && !same_folded(HST.DESCNO, desc)) break;
    if (HST.DAT < since) break;
    ++listed;
    total.add(HST.COST);
    if (csv) {
      for (const FieldDecl& f : HISTORY_DECL.fields) {
        bool quote;
        std::string v = field_to_text(f, &HST, quote);
        writer.field(v, quote);
      }
      writer.end_record();
    } else {
      out += format_date(HST.DAT) + "  " + shown(HST.MASTNO) + "  " + shown(HST.MNAME) + "  " +
             shown(HST.DESCNO) + "  " + shown(HST.MDESC) + "  " + shown(HST.REF) + "  " +
             format_money(HST.COST, 10) + "  " + format_date(HST.PROCDAT) + "\n";
    }
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (!csv) {
    out += "TOTAL COST  " + format_money(total.value(), 15) + "  (" + std::to_string(listed) +
           (listed == 1 ? " record" : " records") + ")\n";
  }
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    batch_error("history", "cannot write the list");
    return kBatchError;
  }
  return listed > 0 ? 0 : 1;
}

}  // namespace talloway
