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
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <optional>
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
#include "shell/record_pipeline.h"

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

// One schedule's JSON object, after a comma unless it is the first.
void append_json_line(std::string& out, const MntRecord& m, bool first, std::int32_t now) {
  out += first ? "\n  {\"mastno\": " : ",\n  {\"mastno\": ";
  append_json_text(out, m.MASTNO);
  out += ", \"descno\": ";
  append_json_text(out, m.DESCNO);
  out += ", \"name\": ";
  append_json_text(out, m.NAME);
  out += ", \"description\": ";
  append_json_text(out, m.MDESC);
  out += ", \"interval\": " + std::to_string(m.DYINTERVL) + ", \"last\": ";
  append_json_date(out, m.LAST);
  out += ", \"next\": ";
  append_json_date(out, m.NEXT);
  bool quote;
  out += ", \"days_left\": " + std::to_string(std::int64_t{m.NEXT} - now) +
         ", \"last_cost\": " + field_to_text(PLXAINT_DECL.fields[7], &m, quote) + "}";
}

// One schedule's line of the list: MASTNO  NAME  MDESC  LAST  DYIN  NEXT  LASCOST.
void append_text_line(std::string& out, const MntRecord& m) {
  append_text(out, m.MASTNO.view());
  out += "  ";
  append_text(out, m.NAME.view());
  out += "  ";
  append_text(out, m.MDESC.view());
  // "  LAST  DYIN  NEXT  LASCOST\n" laid out in place.
  char tail[2 + 8 + 2 + 4 + 2 + 8 + 2 + 10 + 1];
  char* t = tail;
  *t++ = ' ';
  *t++ = ' ';
  format_date_into(m.LAST, t);
  t += 8;
  *t++ = ' ';
  *t++ = ' ';
  format_count_into(m.DYINTERVL, 4, t);
  t += 4;
  *t++ = ' ';
  *t++ = ' ';
  format_date_into(m.NEXT, t);
  t += 8;
  *t++ = ' ';
  *t++ = ' ';
  format_money_into(m.LASCOST, 10, t);
  t += 10;
  *t++ = '\n';
  out.append(tail, static_cast<std::size_t>(t - tail));
}

// A due schedule as the JSON lines get it.
struct JsonItem {
  MntRecord schedule;
  std::uint8_t first = 0;
};

// The list goes to standard output; 0 or the errno of a write that failed.
int write_out(std::string_view data) {
  if (data.empty()) return 0;
  return write_all(STDOUT_FILENO, data) ? 0 : (errno != 0 ? errno : EIO);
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
  read_ahead_batch_files();
  const bool quiet = parsed.has("-q");
  const bool csv = parsed.has("--csv");
  const bool json = parsed.has("--json");
  const std::int32_t now = today();

  DUEDATE = date;
  // The header first, then the lines, made beside the reading (RecordPipeline) from
  // each due schedule's record, then the end (the JSON bracket, the projected cost).
  std::string head;
  if (csv) {
    CsvWriter writer(head);
    for (const char* h : {"MASTNO", "NAME", "MDESC", "LAST", "DYINTERVL", "NEXT", "LASCOST"})
      writer.field(h, false);
    writer.end_record();
  }
  if (json && !quiet) head += "[";
  int error = write_out(head);
  long due = 0;
  MoneyTotal projected;  // as the report's total keeps it
  // The text and CSV lines show the fields up to LASCOST: only those bytes of a
  // record are handed on.
  const std::size_t listed = PLXAINT_DECL.fields[7].buffer_offset + PLXAINT_DECL.fields[7].width;
  {
    std::optional<RecordPipeline> lines;
    // JSON's first object is written without the comma before it: its record carries
    // a mark of being the first.
    JsonItem item;
    if (!quiet && error == 0) {
      const auto write = [](std::string_view block) { return write_out(block); };
      if (json) {
        lines.emplace(sizeof(JsonItem),
                      [now](const char* record, std::string& out) {
                        JsonItem j;
                        std::memcpy(&j, record, sizeof j);
                        append_json_line(out, j.schedule, j.first != 0, now);
                      },
                      write);
      } else if (csv) {
        lines.emplace(listed,
                      [](const char* record, std::string& out) {
                        static constexpr int kColumns[] = {0, 2, 3, 5, 4, 6, 7};
                        append_csv_record(out, PLXAINT_DECL.fields, record, kColumns);
                      },
                      write);
      } else {
        lines.emplace(listed,
                      [listed](const char* record, std::string& out) {
                        MntRecord m;
                        std::memcpy(static_cast<void*>(&m), record, listed);
                        append_text_line(out, m);
                      },
                      write);
      }
    }
    PLXAINT.clear();
    PLXAINT.set(MNT_MASTNDX);
    // NEXT answers 33 at the end of the key, where EOF would have said so. A write
    // that failed ends the reading: the command fails however it goes on.
    while (error == 0 && PLXAINT.next() == 0) {
      if (!due_forward(MNT.NEXT)) continue;
      ++due;
      projected.add(MNT.LASCOST);
      if (!lines) continue;
      if (json) {
        item.schedule = MNT;
        item.first = due == 1;
        lines->add(&item);
      } else {
        lines->add(&MNT);
      }
      error = lines->error();
    }
    if (lines) error = lines->finish();
  }
  if (error == 0) {
    std::string tail;
    if (json && !quiet) tail += due == 0 ? "]\n" : "\n]\n";
    if (!quiet && !csv && !json) {
      tail += "PROJECTED COST  " + format_money(projected.value(), 15) + "  (" + std::to_string(due) +
              (due == 1 ? " schedule" : " schedules") + " due by " + format_date(date) + ")\n";
    }
    error = write_out(tail);
  }
  if (error != 0) {
    raise_closed_pipe(error);
    batch_error("due", "cannot write the list");
    return kBatchError;
  }
  return due > 0 ? 0 : 1;
}

}  // namespace talloway
