// `talloway due`: the schedules due by a date, read forward through MNT_MASTNDX with
// the due report's rule (due_forward), one line each, CSV or JSON, then the
// projected cost (the sum of the last costs, rounded to cents after every addition
// as the report's total is: MoneyTotal). The date is --date, today plus --days N, or
// for --overdue yesterday (due before today). Exit status 0 when something is due,
// 1 when nothing is.
// JSON: an array with one object per schedule, in equipment order:
//   {"mastno": text, "descno": text, "name": text, "description": text,
//    "interval": days, "last": "YYYY-MM-DD" or null, "next": "YYYY-MM-DD",
//    "days_left": next minus today (negative when overdue), "last_cost": number}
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

// A JSON string of code page 437 text without its trailing blanks.
template <std::size_t N>
void append_json_text(std::string& out, const Str<N>& s) {
  std::string utf8;
  append_text(utf8, s.trimmed());
  out += '"';
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

void append_json_date(std::string& out, std::int32_t day) {
  std::string d = iso_date(day);
  out += d.empty() ? "null" : "\"" + d + "\"";
}

}  // namespace

int batch_due(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("due", args,
                  {{"--date", true}, {"--days", true}, {"--overdue", false}, {"--csv", false},
                   {"--json", false}, {"-q", false}},
                  0, 0, parsed))
    return kBatchError;
  if (parsed.has("--date") + parsed.has("--days") + parsed.has("--overdue") > 1) {
    batch_error("due", "give only one of --date, --days and --overdue");
    return kBatchError;
  }
  if (parsed.has("--csv") && parsed.has("--json")) {
    batch_error("due", "give only one of --csv and --json");
    return kBatchError;
  }
  std::int32_t date = today();
  if (parsed.has("--days")) {
    const std::string& n = parsed.options["--days"];
    bool digits = !n.empty() && n.size() <= 5;
    for (char c : n) digits = digits && c >= '0' && c <= '9';
    if (!digits || !valid_day_number(date + std::stoi(n))) {
      batch_error("due", "--days " + n + ": not a number of days from 0 up to a date before 2100");
      return kBatchError;
    }
    date += std::stoi(n);
  }
  if (parsed.has("--overdue")) date = today() - 1;
  if (parsed.has("--date") && !date_option("due", parsed, date)) return kBatchError;
  if (!open_batch_files_for_reading("due")) return kBatchError;
  const bool quiet = parsed.has("-q");
  const bool csv = parsed.has("--csv");
  const bool json = parsed.has("--json");
  const std::int32_t now = today();

  DUEDATE = date;
  std::string out;
  CsvWriter writer(out);
  if (csv) {
    for (const char* h : {"MASTNO", "NAME", "MDESC", "LAST", "DYINTERVL", "NEXT", "LASCOST"})
      writer.field(h, false);
    writer.end_record();
  }
  if (json && !quiet) out += "[";
  std::string record(csv_record_room(PLXAINT_DECL.fields), '\0');  // a CSV line laid out in one piece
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
    if (json) {
      out += due == 1 ? "\n  {\"mastno\": " : ",\n  {\"mastno\": ";
      append_json_text(out, MNT.MASTNO);
      out += ", \"descno\": ";
      append_json_text(out, MNT.DESCNO);
      out += ", \"name\": ";
      append_json_text(out, MNT.NAME);
      out += ", \"description\": ";
      append_json_text(out, MNT.MDESC);
      out += ", \"interval\": " + std::to_string(MNT.DYINTERVL) + ", \"last\": ";
      append_json_date(out, MNT.LAST);
      out += ", \"next\": ";
      append_json_date(out, MNT.NEXT);
      bool quote;
      out += ", \"days_left\": " + std::to_string(std::int64_t{MNT.NEXT} - now) +
             ", \"last_cost\": " + field_to_text(PLXAINT_DECL.fields[7], &MNT, quote) + "}";
    } else if (csv) {
      char* e = record.data();
      for (int i : {0, 2, 3, 5, 4, 6, 7}) {
        if (e != record.data()) *e++ = ',';
        e = put_csv_field(e, PLXAINT_DECL.fields[static_cast<std::size_t>(i)], &MNT);
      }
      *e++ = '\r';
      *e++ = '\n';
      out.append(record.data(), static_cast<std::size_t>(e - record.data()));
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
  if (json && !quiet) out += due == 0 ? "]\n" : "\n]\n";
  if (!quiet && !csv && !json) {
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
