// `talloway calendar [FILE] [--until DATE]`: the maintenance schedules as an
// iCalendar file (RFC 5545) for a calendar program to subscribe to or import.
//  - one all-day VEVENT per schedule with a next date, on that date, repeating every
//    interval days (RRULE:FREQ=DAILY;INTERVAL=n); with --until the repetition stops
//    at DATE (UNTIL) and a schedule next due after DATE gives no event;
//  - UID made from the equipment and description numbers as the key knows them (a-z
//    as A-Z; every other character than A-Z and 0-9 written %XX), so that importing
//    the file again updates the same events instead of adding new ones;
//  - SUMMARY "A100 Lathe: Oil change", DESCRIPTION the last date, the last cost and
//    the equipment's location; text escaped (\\ \; \, \n), lines ended CRLF and
//    folded at 75 octets without cutting a UTF-8 character;
//  - FILE is written under a temporary name in its directory, synced and renamed, so
//    a subscriber never reads half a file; without FILE it goes to standard output.
// Exit status 0, or 2 on an error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/date.h"
#include "base/picture.h"
#include "domain/records.h"
#include "screen/cp437.h"
#include "shell/batch_commands.h"
#include "shell/batch_fields.h"

namespace talloway {

namespace {

template <std::size_t N>
std::string trimmed_utf8(const Str<N>& s) {
  return cp437_to_utf8(s.trimmed());
}

// TEXT value escaping (RFC 5545 3.3.11).
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// A UID part: A-Z and 0-9 as they are, a-z as A-Z, anything else %XX.
template <std::size_t N>
std::string uid_part(const Str<N>& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s.trimmed()) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ical_date(std::int32_t day) {
  int y, m, d;
  calendar_date(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// Appends one content line, folded so that no line is longer than 75 octets: a
// continuation line starts with one blank, and a fold never falls inside a UTF-8
// character.
void content_line(std::string& out, const std::string& line) {
  std::size_t at = 0, room = 75;
  while (line.size() - at > room) {
    std::size_t cut = at + room;
    while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line, at, cut - at);
    out += "\r\n ";
    at = cut;
    room = 74;  // the leading blank counts
  }
  out.append(line, at, std::string::npos);
  out += "\r\n";
}

}  // namespace

int batch_calendar(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("calendar", args, {{"--until", true}}, 0, 1, parsed)) return kBatchError;
  std::int32_t until = 0;
  if (parsed.has("--until")) {
    std::string why;
    until = read_date_option(parsed.options["--until"], why);
    if (until == 0) {
      batch_error("calendar", "--until " + parsed.options["--until"] + ": " + why);
      return kBatchError;
    }
  }
  if (!open_batch_files("calendar")) return kBatchError;

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);

  std::string out;
  content_line(out, "BEGIN:VCALENDAR");
  content_line(out, "VERSION:2.0");
  content_line(out, "PRODID:-//TALLOWAY//Maintenance schedules//EN");
  content_line(out, "CALSCALE:GREGORIAN");
  content_line(out, "METHOD:PUBLISH");
  content_line(out, "X-WR-CALNAME:Maintenance due");
  long events = 0;
  PLXAINT.clear();
  PLXAINT.set(MNT_MASTNDX);
  while (PLXAINT.next() == 0) {
    if (!valid_day_number(MNT.NEXT)) continue;
    if (until != 0 && MNT.NEXT > until) continue;
    ++events;
    // The equipment's location, when the equipment is there.
    std::string location;
    PLX.MASTNO = MNT.MASTNO;
    if (PLXAST.get(PLX_MNTNDX) == 0) location = trimmed_utf8(PLX.LOCATION);
    std::string last = valid_day_number(MNT.LAST) ? iso_date(MNT.LAST) : "never";
    bool quote;
    std::string description = "Last date: " + last +
                              "\nLast cost: " + field_to_text(PLXAINT_DECL.fields[7], &MNT, quote) +
                              "\nLocation: " + (location.empty() ? "none" : location);

    content_line(out, "BEGIN:VEVENT");
    content_line(out, "UID:" + uid_part(MNT.MASTNO) + "-" + uid_part(MNT.DESCNO) + "@talloway.maintenance");
    content_line(out, std::string("DTSTAMP:") + stamp);
    content_line(out, "DTSTART;VALUE=DATE:" + ical_date(MNT.NEXT));
    content_line(out, "DTEND;VALUE=DATE:" + ical_date(MNT.NEXT + 1));
    if (MNT.DYINTERVL > 0) {
      std::string rule = "RRULE:FREQ=DAILY;INTERVAL=" + std::to_string(MNT.DYINTERVL);
      if (until != 0) rule += ";UNTIL=" + ical_date(until);
      content_line(out, rule);
    }
    content_line(out, "SUMMARY:" + escaped(trimmed_utf8(MNT.MASTNO) + " " + trimmed_utf8(MNT.NAME) + ": " +
                                           trimmed_utf8(MNT.MDESC)));
    content_line(out, "DESCRIPTION:" + escaped(description));
    if (!location.empty()) content_line(out, "LOCATION:" + escaped(location));
    content_line(out, "TRANSP:TRANSPARENT");
    content_line(out, "END:VEVENT");
  }
  content_line(out, "END:VCALENDAR");

  if (parsed.positional.empty()) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
      batch_error("calendar", "cannot write the calendar");
      return kBatchError;
    }
    return 0;
  }
  const std::filesystem::path file = parsed.positional[0];
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const std::string tmp = (dir / ("." + file.filename().string() + ".tmp" + std::to_string(::getpid()))).string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    batch_error("calendar", tmp + ": " + std::strerror(errno));
    return kBatchError;
  }
  bool ok = write_all(fd, out) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    batch_error("calendar", file.string() + ": " + std::strerror(err));
    return kBatchError;
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  std::printf("%s: %ld events\n", file.c_str(), events);
  return 0;
}

}  // namespace talloway
