// `talloway due`: the schedules due by a date, read forward through MNT_MASTNDX with
// the due report's rule (due_forward), one line each or CSV, then the projected
// cost (the sum of the last costs, rounded to cents after every addition as the
// report's total is: MoneyTotal). Exit status 0 when something is due, 1 when nothing is.
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

#include "domain/due_rules.h"
#include "base/clock.h"
#include "base/date.h"
#include "base/picture.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/cp437.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"

namespace talloway {

namespace {

// Appends code page 437 text as UTF-8; printable ASCII, nearly all of it, as it is
// (looked at eight bytes at a time: no byte below 0x20 and none from 0x7f up).
void append_text(std::string& out, std::string_view cp437) {
  std::size_t i = 0;
  for (; i + 8 <= cp437.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, cp437.data() + i, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // A high bit in a byte of x - 0x20, x + 1 or x itself marks a byte outside 0x20..0x7e.
    if (((x - kOnes * 0x20) | (x + kOnes) | x) & kHigh) break;
  }
  std::size_t start = 0;
  for (; i < cp437.size(); ++i) {
    auto c = static_cast<unsigned char>(cp437[i]);
    if (c >= 0x20 && c < 0x7f) continue;
    out.append(cp437.data() + start, i - start);
    out += cp437_to_utf8(cp437.substr(i, 1));
    start = i + 1;
  }
  out.append(cp437.data() + start, cp437.size() - start);
}

}  // namespace

int batch_due(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("due", args, {{"--date", true}, {"--csv", false}, {"-q", false}}, 0, 0, parsed))
    return kBatchError;
  std::int32_t date = today();
  if (parsed.has("--date")) {
    std::string why;
    date = read_date_option(parsed.options["--date"], why);
    if (date == 0) {
      batch_error("due", "--date " + parsed.options["--date"] + ": " + why);
      return kBatchError;
    }
  }
  if (!open_batch_files("due")) return kBatchError;
  const bool quiet = parsed.has("-q");
  const bool csv = parsed.has("--csv");

  DUEDATE = date;
  std::string out;
  CsvWriter writer(out);
  if (csv) {
    for (const char* h : {"MASTNO", "NAME", "MDESC", "LAST", "DYINTERVL", "NEXT", "LASCOST"})
      writer.field(h, false);
    writer.end_record();
  }
  long due = 0;
  MoneyTotal projected;  // as the report's total keeps it
  PLXAINT.clear();
  PLXAINT.set(MNT_MASTNDX);
  // NEXT answers 33 at the end of the key, where EOF would have said so.
  while (PLXAINT.next() == 0) {
    if (!due_forward(MNT.NEXT)) continue;
    ++due;
    projected.add(MNT.LASCOST);
    if (quiet) continue;
    if (csv) {
      const FieldDecl* f = PLXAINT_DECL.fields.data();
      bool first = true;
      for (int i : {0, 2, 3, 5, 4, 6, 7}) {
        if (!first) out += ',';
        first = false;
        append_csv_field(out, f[i], &MNT);
      }
      out += "\r\n";
    } else {
      append_text(out, MNT.MASTNO.view());
      out += "  ";
      append_text(out, MNT.NAME.view());
      out += "  ";
      append_text(out, MNT.MDESC.view());
      // "  LAST  DYIN  NEXT  LASCOST\n" laid out in place.
      char tail[2 + 8 + 2 + 4 + 2 + 8 + 2 + 10 + 1];
      char* t = tail;
      *t++ = ' ';
      *t++ = ' ';
      format_date_into(MNT.LAST, t);
      t += 8;
      *t++ = ' ';
      *t++ = ' ';
      format_count_into(MNT.DYINTERVL, 4, t);
      t += 4;
      *t++ = ' ';
      *t++ = ' ';
      format_date_into(MNT.NEXT, t);
      t += 8;
      *t++ = ' ';
      *t++ = ' ';
      format_money_into(MNT.LASCOST, 10, t);
      t += 10;
      *t++ = '\n';
      out.append(tail, static_cast<std::size_t>(t - tail));
    }
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (!quiet && !csv) {
    out += "PROJECTED COST  " + format_money(projected.value(), 15) + "  (" + std::to_string(due) +
           (due == 1 ? " schedule" : " schedules") + " due by " + format_date(date) + ")\n";
  }
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    batch_error("due", "cannot write the list");
    return kBatchError;
  }
  return due > 0 ? 0 : 1;
}

}  // namespace talloway
